// zantrel-sign: makes Ed25519 key pairs, signs files for a purpose, writing `<file>.sig` beside
// each file, and signs update packages, printing the feed's "full" entry of each.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/signature/sha256.h"
#include "platform/signature/signature_record.h"
#include "platform/signature/signing.h"
#include "platform/signature/statement.h"
#include "base/base64.h"
#include "platform/update/package_check.h"
#include "platform/update/release.h"
#include "platform/update/validation.h"
#include "tools/sign/messages.h"
#include "tools/sign/pem_keys.h"

namespace {

// Returns the exit code 1, so a caller can print and leave in one statement. The length is passed
// to printf because a string_view need not end in a null byte.
int Fail(std::string_view text) {
  std::fprintf(stderr, "zantrel-sign: %.*s\n", static_cast<int>(text.size()), text.data());
  return 1;
}

// Exit code 2 marks a command line of the wrong shape, apart from the 1 that Fail returns for a
// refused value or a failed operation.
int Usage() {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(zsign::msg::kSignUsage.size()),
               zsign::msg::kSignUsage.data());
  return 2;
}

int Keygen(const std::string& prefix) {
  auto pair = zsig::GenerateKeyPair();
  if (!pair.ok()) return Fail(pair.error().message);
  if (auto status = zsign::WriteKeyPairPem(prefix, *pair); !status.ok()) {
    return Fail(status.error().message);
  }
  std::printf("%s\n",
              zsign::msg::KeyWritten(prefix, zsig::HexLower(zsig::KeyIdOf(pair->public_key)))
                  .c_str());
  return 0;
}

// The size is counted from the same reads that feed the hash, so both describe the same bytes.
struct FileDigest {
  zsig::Digest sha256{};
  uint64_t size = 0;
};

// Hashes in chunks of 1 MiB (1 << 20 bytes), so memory use does not grow with the file. Gives
// nullopt if the file cannot be opened or a read fails.
std::optional<FileDigest> HashFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  zsig::Sha256 hasher;
  FileDigest out;
  std::vector<char> chunk(1 << 20);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The last read usually comes up short and ends the loop, but gcount still tells how much
    // arrived. A file of 5000 bytes takes one pass; one of exactly 1 MiB takes a second pass that
    // adds 0 bytes.
    hasher.Update({reinterpret_cast<const uint8_t*>(chunk.data()),
                   static_cast<size_t>(in.gcount())});
    out.size += static_cast<uint64_t>(in.gcount());
  }
  // Reaching the end sets the eof and fail bits, which is normal here; the bad bit alone means a
  // read error.
  if (in.bad()) return std::nullopt;
  out.sha256 = hasher.Finish();
  return out;
}

// The statement holds the file's name without its directory, so a signed file can be moved but not
// renamed.
int SignFile(const zsig::PrivateKey& key, const std::filesystem::path& path) {
  const auto digest = HashFile(path);
  if (!digest) return Fail(zsign::msg::CannotRead(path.string()));
  const std::string statement = zsig::VendorStatement(path.filename().string(), digest->sha256);
  auto record = zsig::SignStatement(key, statement);
  if (!record.ok()) return Fail(record.error().message);
  const auto bytes = zsig::SerializeSignatureRecord(*record);
  const std::string sig_path = path.string() + ".sig";
  std::ofstream out(sig_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Flushing brings out a write error that buffering would hide, before the success line is
  // printed.
  if (!out.flush()) return Fail(zsign::msg::CannotWrite(sig_path));
  std::printf("%s\n", zsign::msg::Signed(sig_path).c_str());
  return 0;
}

// Prints the "full" entry of an update package, its signature made for the installation's id and
// channel and the release's version.
int SignPackage(const std::vector<std::string>& args) {
  std::string key_path, id, channel, version;
  std::vector<std::string> files;
  // Starts at 1 because args[0] is the word "package". An option takes the next argument as its
  // value whatever it looks like, and a repeated option keeps the last value. An option at the
  // very end has no value, falls through to the "--" branch and gives the usage text.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--key" && has_value) {
      key_path = args[++i];
    } else if (arg == "--id" && has_value) {
      id = args[++i];
    } else if (arg == "--channel" && has_value) {
      channel = args[++i];
    } else if (arg == "--version" && has_value) {
      version = args[++i];
    } else if (arg.starts_with("--")) {
      return Usage();
    } else {
      files.push_back(arg);
    }
  }
  // Only the key and the single file are checked as usage. A missing id, channel or version stays
  // empty and goes to its validity check below.
  if (key_path.empty() || files.size() != 1) return Usage();
  if (!zupdate::IsValidId(id)) return Fail(zsign::msg::NotValid("id", id));
  if (!zupdate::IsValidChannel(channel)) return Fail(zsign::msg::NotValid("channel", channel));
  if (!zupdate::IsValidVersion(version)) return Fail(zsign::msg::NotValid("version", version));
  const std::filesystem::path path = files[0];
  const std::string name = path.filename().string();
  if (!zupdate::IsValidPackageFileName(name)) return Fail(zsign::msg::NotValid("file name", name));
  auto key = zsign::ReadPrivateKeyPem(key_path);
  if (!key.ok()) return Fail(key.error().message);
  const auto digest = HashFile(path);
  if (!digest) return Fail(zsign::msg::CannotRead(path.string()));

  // The signature starts empty because the statement is built from the other three fields; it is
  // filled in once they are signed.
  zupdate::FullPackage full{name, digest->size, zsig::HexLower(digest->sha256), ""};
  auto record = zsig::SignStatement(
      *key, zupdate::PackageStatement(id, channel, version, full.file, full.size, full.sha256));
  if (!record.ok()) return Fail(record.error().message);
  // Base64, since the record goes into JSON text here, while SignFile writes the raw bytes to a
  // file.
  full.sig = zb::Base64Encode(zsig::SerializeSignatureRecord(*record));
  std::printf("%s\n", zupdate::FullPackageJson(full).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "keygen") return Keygen(args[1]);
  if (!args.empty() && args[0] == "package") return SignPackage(args);
  // The shortest valid call, `sign --purpose vendor --key k f`, has exactly six arguments. Testing
  // the count first makes the fixed positions valid to index: 2 is the purpose, 4 the key path,
  // and files start at 5. A keygen call with a wrong count also ends up here.
  if (args.size() < 6 || args[0] != "sign" || args[1] != "--purpose" || args[3] != "--key") {
    return Usage();
  }
  if (args[2] != "vendor") return Fail(zsign::msg::UnknownPurpose(args[2]));
  auto key = zsign::ReadPrivateKeyPem(args[4]);
  if (!key.ok()) return Fail(key.error().message);
  for (size_t i = 5; i < args.size(); ++i) {
    // Stops at the first failure; the `.sig` files written before it stay on disk.
    if (int rc = SignFile(*key, args[i]); rc != 0) return rc;
  }
  return 0;
}
