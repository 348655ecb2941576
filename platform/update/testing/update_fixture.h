// An installation in a temporary folder and a folder of releases served over loopback HTTPS,
// with packages signed by the test update key (or any other key a test makes).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/signature/signing.h"
#include "platform/update/installation.h"
#include "platform/update/release.h"
#include "platform/update/testing/https_server.h"

namespace zupdate::testing {

// The private half of the test update key (build/testkeys/keys/update.key).
zsig::PrivateKey TestUpdateKey();

// Removes the proxy variables from this process's environment, so that neither the client nor a
// child process sends loopback requests elsewhere.
void UnsetProxyVariables();

class UpdateFixture {
 public:
  // `<tmp>/root` holds update.json (id "zantrel", channel "stable"), `<installed>/` and
  // packages/; `<tmp>/served` is served.
  explicit UpdateFixture(const std::string& installed = "1.0.0");
  ~UpdateFixture();

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& served() const { return served_; }
  const std::filesystem::path& packages() const { return packages_; }
  std::filesystem::path exe() const { return root_ / installed_ / "zantrel-host"; }
  Installation installation() const;
  HttpsServer& server() const { return *server_; }

  // Copies a built executable into the installed version's folder (in place of the stand-in
  // file the fixture puts there) and returns its path there.
  std::filesystem::path InstallExecutable(const std::filesystem::path& built) const;

  // Writes a package of `bytes` bytes for `version` into the served folder and returns its
  // entry, signed for the fixture's id and channel with `key` (default: the test update key).
  Release AddRelease(const std::string& version, size_t bytes,
                     const zsig::PrivateKey* key = nullptr);
  // Signs `release` as it stands (after a test changed it).
  static void Sign(Release& release, const zsig::PrivateKey& key, const std::string& id = "zantrel",
                   const std::string& channel = "stable");
  void WriteFeed(const std::vector<Release>& releases);
  void WriteFeedText(const std::string& text);

  // Every file and folder under the root outside packages/, with sizes and modification times.
  std::map<std::string, std::string> SnapshotOutsidePackages() const;
  // The names in packages/.
  std::vector<std::string> PackageNames() const;

 private:
  std::string installed_;
  std::filesystem::path base_, root_, served_, packages_;
  std::unique_ptr<HttpsServer> server_;
};

}  // namespace zupdate::testing
