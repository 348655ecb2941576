// Verified load of a 64 MiB library (copy into a memfd while hashing, signature check, dlopen)
// against a plain read of the same file with OpenSSL's SHA-256, in one run. Target: within 1.3x.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "platform/signature/sha256.h"
#include "platform/signature/signing.h"
#include "platform/signature/statement.h"
#include "platform/vendor/vendor_library.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The baseline: reads in 1 MiB pieces and hashes them as they come, never holding the whole file.
// The digest is dropped, since only the time counts.
void PlainReadAndHash(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<unsigned char> buf(size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
  }
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  ::close(fd);
}

}  // namespace

int main() {
  // The process id keeps the folders of concurrent runs apart.
  const fs::path dir = fs::temp_directory_path() / ("vendor-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path lib = dir / "libxess.so";
  fs::copy_file(fs::path(ZANTREL_STANDIN_DIR) / "full" / "libxess.so", lib);
  {
    // Bytes after the last section do not disturb the dynamic loader.
    std::ofstream out(lib, std::ios::binary | std::ios::app);
    // A fixed seed pads the library with the same bytes on every run.
    std::mt19937_64 rng(1);
    // 131072 words of 8 bytes make 1 MiB per write.
    std::vector<uint64_t> block(1 << 17);
    while (fs::file_size(lib) < (size_t{64} << 20)) {
      for (auto& word : block) word = rng();
      out.write(reinterpret_cast<const char*>(block.data()), block.size() * sizeof(uint64_t));
      out.flush();
    }
  }
  auto key = zsig::GenerateKeyPair();
  {
    // The digest is taken after the padding because the signature covers the final bytes.
    std::ifstream in(lib, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto digest = zsig::Sha256Of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    // The name signed here must equal the file name the loader takes from the path, or
    // verification fails.
    auto record = zsig::SignStatement(key->private_key, zsig::VendorStatement("libxess.so", digest));
    const auto sig = zsig::SerializeSignatureRecord(*record);
    std::ofstream(dir / "libxess.so.sig", std::ios::binary)
        .write(reinterpret_cast<const char*>(sig.data()), sig.size());
  }
  const zsig::TrustedKey keys[] = {{zsig::Purpose::kVendor, key->public_key}};
  const zsig::TrustTable trust{keys, {}};

  // Every verified load keeps its 64 MiB copy for the life of the process: few runs.
  constexpr int kRuns = 5;
  std::vector<double> plain, verified;
  PlainReadAndHash(lib);  // warm the page cache
  for (int i = 0; i < kRuns; ++i) {
    // The two measurements alternate within each round, so a slow spell of the machine tends to
    // touch both series. t1 ends the first and starts the second.
    auto t0 = Clock::now();
    PlainReadAndHash(lib);
    auto t1 = Clock::now();
    auto loaded = zvendor::LoadVendorLibrary(zvendor::kXessRow, dir, trust);
    auto t2 = Clock::now();
    if (!loaded.ok()) {
      std::fprintf(stderr, "load failed: %s\n", loaded.error().message.c_str());
      return 1;
    }
    plain.push_back(Ms(t1 - t0));
    verified.push_back(Ms(t2 - t1));
  }
  std::sort(plain.begin(), plain.end());
  std::sort(verified.begin(), verified.end());
  // Index 2 of five sorted times is the median, so one or two slow runs do not move it.
  const double p = plain[kRuns / 2], v = verified[kRuns / 2];
  std::printf("plain read + SHA-256 of 64 MiB: %.2f ms (median of %d)\n", p, kRuns);
  std::printf("verified load of 64 MiB:        %.2f ms (median of %d)\n", v, kRuns);
  // The target is printed, not enforced: the exit status is 0 whatever the ratio.
  std::printf("ratio verified/plain: %.2fx (target <= 1.30x)\n", v / p);
  fs::remove_all(dir);
  return 0;
}
