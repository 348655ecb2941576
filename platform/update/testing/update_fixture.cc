/*
 * Builds a throwaway installation and a served folder behind a running HttpsServer, then fills
 * that folder with signed packages and a feed. AddRelease writes a package and returns its signed
 * Release, but the feed changes only with WriteFeed or WriteFeedText, so a test can alter or
 * re-sign releases in between. Setup steps that fail throw, which stops the test at the cause. The
 * snapshot and the name list let a test compare the folders before and after an update.
 */
#include "platform/update/testing/update_fixture.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/signature/sha256.h"
#include "base/base64.h"
#include "platform/update/package_check.h"

namespace zupdate::testing {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushed before the check, so that an error in writing buffered text shows here and is not lost
  // in the destructor.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

zsig::PrivateKey TestUpdateKey() {
  const std::string path = std::string(ZANTREL_TESTKEYS_KEY_DIR) + "/update.key";
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot read " + path);
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  zsig::PrivateKey out{};
  size_t len = out.size();
  // `len` goes in as the room available and comes back as the key's length; a key that does not
  // fill the array exactly is refused. A null key ends the test before it is used.
  const bool ok = key != nullptr && EVP_PKEY_get_raw_private_key(key, out.data(), &len) == 1 &&
                  len == out.size();
  // Runs before the throw so that neither path leaks; a null key is allowed.
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("not an Ed25519 key: " + path);
  return out;
}

void UnsetProxyVariables() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy"}) {
    ::unsetenv(name);
  }
}

UpdateFixture::UpdateFixture(const std::string& installed) : installed_(installed) {
  // Comes before this fixture's server starts its threads, because changing the environment while
  // other threads read it is a data race. With a proxy set, a client could send its loopback
  // requests there.
  UnsetProxyVariables();
  static int counter = 0;
  // The process id separates test programs running side by side, and the counter separates
  // fixtures within one: the second in process 4242 gets "update-4242-1". An earlier process may
  // have had the same id, so leftovers are removed first.
  base_ = fs::temp_directory_path() /
          ("update-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(base_);
  root_ = base_ / "root";
  served_ = base_ / "served";
  packages_ = root_ / "packages";
  fs::create_directories(root_ / installed_);
  fs::create_directories(packages_);
  fs::create_directories(served_);
  // The link target is relative, just the version's folder name, so it resolves within root_.
  fs::create_directory_symlink(installed_, root_ / "current");
  WriteFile(root_ / "update.json", R"({"id": "zantrel", "channel": "stable"})");
  WriteFile(exe(), "not really an executable");
  auto server = HttpsServer::Start(served_, {ZANTREL_UPDATE_SERVER_CERT, ZANTREL_UPDATE_SERVER_KEY});
  if (!server.ok()) throw std::runtime_error(server.error().message);
  server_ = std::move(server).value();
}

UpdateFixture::~UpdateFixture() {
  // Stopped first, so that no worker is still reading served files when they are deleted. The
  // error code keeps a failed removal from throwing out of the destructor.
  server_.reset();
  std::error_code ec;
  fs::remove_all(base_, ec);
}

Installation UpdateFixture::installation() const {
  auto found = FindInstallation(exe());
  if (!found.ok()) throw std::runtime_error(found.error().message);
  return *found;
}

fs::path UpdateFixture::InstallExecutable(const fs::path& built) const {
  const fs::path target = root_ / installed_ / built.filename();
  fs::copy_file(built, target, fs::copy_options::overwrite_existing);
  return target;
}

Release UpdateFixture::AddRelease(const std::string& version, size_t bytes,
                                  const zsig::PrivateKey* key) {
  std::string data(bytes, '\0');
  // Repeatable bytes that depend only on position and the version's length: "1.0.0" starts with 5,
  // then (7919 + 5) % 256 = 244. Two versions of equal length and size therefore get the same data
  // and the same sha256.
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 7919 + version.size()) % 256);
  Release release;
  release.version = version;
  release.notes = "Release " + version;
  release.full.file = "zantrel-" + version + ".tar.xz";
  std::replace(release.full.file.begin(), release.full.file.end(), '+', '_');
  release.full.size = bytes;
  release.full.sha256 =
      zsig::HexLower(zsig::Sha256Of({reinterpret_cast<const uint8_t*>(data.data()), bytes}));
  WriteFile(served_ / release.full.file, data);
  // Signed last, because the statement is built from the release and needs its members set. A null
  // `key` means the test key.
  Sign(release, key != nullptr ? *key : TestUpdateKey());
  return release;
}

// Replaces any earlier signature. Another key, id or channel gives a record that is well formed
// but made for something else.
void UpdateFixture::Sign(Release& release, const zsig::PrivateKey& key, const std::string& id,
                         const std::string& channel) {
  auto record = zsig::SignStatement(key, PackageStatement(release, id, channel));
  if (!record.ok()) throw std::runtime_error(record.error().message);
  release.full.sig = zb::Base64Encode(zsig::SerializeSignatureRecord(*record));
}

void UpdateFixture::WriteFeed(const std::vector<Release>& releases) {
  std::string text = "{\"releases\": [";
  for (size_t i = 0; i < releases.size(); ++i) {
    // RecordJson checks nothing, so a release with bad members reaches the feed as it is. An empty
    // list gives {"releases": []}.
    text += (i == 0 ? "" : ", ") + RecordJson(releases[i]);
  }
  WriteFeedText(text + "]}");
}

void UpdateFixture::WriteFeedText(const std::string& text) {
  // "stable" matches the channel that the constructor writes to update.json.
  WriteFile(served_ / "releases.stable.json", text);
}

std::map<std::string, std::string> UpdateFixture::SnapshotOutsidePackages() const {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(base_); it != fs::recursive_directory_iterator();
       ++it) {
    // Leaves out the folder itself as well as its contents. The call must come before the iterator
    // advances, which is why the loop handles the iterator by hand.
    if (it->path() == packages_) {
      it.disable_recursion_pending();
      continue;
    }
    // Does not follow links, so "current" is recorded as a link. Regular files add size and
    // modification time but not their contents, so a rewrite that keeps both goes unnoticed.
    const auto status = it->symlink_status();
    std::string what = std::to_string(static_cast<int>(status.type()));
    if (fs::is_regular_file(status)) {
      what += " " + std::to_string(it->file_size()) + " " +
              std::to_string(it->last_write_time().time_since_epoch().count());
    }
    out[fs::relative(it->path(), base_).string()] = what;
  }
  return out;
}

std::vector<std::string> UpdateFixture::PackageNames() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(packages_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted to let tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zupdate::testing
