// Checking a 256 MiB package (size, SHA-256, signature) against a plain read of the same file
// hashed with OpenSSL's SHA-256: the check should cost at most 1.2x the plain read. Both run on
// a file in the page cache, best of three, so the figure is the hashing and reading, not the disk.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/signature/sha256.h"
#include "platform/signature/signing.h"
#include "base/base64.h"
#include "platform/update/package_check.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kSize = size_t{256} << 20;
constexpr double kAim = 1.2;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The yardstick: read() in 1 MiB pieces into EVP SHA-256.
double PlainRead(const fs::path& path) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<unsigned char> buf(1 << 20);
  ssize_t n = 0;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  ::close(fd);
  return Seconds(start);
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("update-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "zantrel-2.0.0.tar.xz";
  std::vector<uint8_t> data(kSize);
  for (size_t i = 0; i < kSize; i += 8) data[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(kSize));
  }

  auto key = zsig::GenerateKeyPair();
  zupdate::Release release;
  release.version = "2.0.0";
  release.full.file = path.filename().string();
  release.full.size = kSize;
  release.full.sha256 = zsig::HexLower(zsig::Sha256Of(data));
  data = {};
  auto record =
      zsig::SignStatement(key->private_key, zupdate::PackageStatement(release, "zantrel", "stable"));
  release.full.sig = zb::Base64Encode(zsig::SerializeSignatureRecord(*record));
  const zsig::TrustedKey keys[] = {{zsig::Purpose::kUpdate, key->public_key}};
  const zsig::TrustTable trust{keys, {}};

  double plain = 1e9, check = 1e9;
  bool ok = true;
  PlainRead(path);  // into the page cache
  for (int round = 0; round < 3; ++round) {
    plain = std::min(plain, PlainRead(path));
    const auto start = Clock::now();
    ok = ok && zupdate::VerifyPackage(path, release, "zantrel", "stable", trust).ok();
    check = std::min(check, Seconds(start));
  }
  fs::remove_all(dir);

  const double ratio = check / plain;
  std::printf("plain read + OpenSSL SHA-256 of 256 MiB: %.1f ms (%.0f MiB/s)\n", plain * 1e3,
              256 / plain);
  std::printf("package check of 256 MiB (size, SHA-256, signature)%s: %.1f ms (%.0f MiB/s)\n",
              ok ? "" : " FAILED", check * 1e3, 256 / check);
  std::printf("ratio %.2fx (aim at most %.1fx: %s)\n", ratio, kAim,
              ok && ratio <= kAim ? "met" : "MISSED");
  return ok ? 0 : 1;
}
