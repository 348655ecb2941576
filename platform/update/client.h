// The update client: what an earlier run downloaded, the check of the feed and the download of a
// release's package into the installation's packages folder. Calls block; the host runs them on
// its "update" thread. Transfers use libcurl (HTTPS only, see https_get.h); packages count only
// after VerifyPackage with the update keys of the trust table this executable links.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/signature/trust.h"
#include "platform/update/installation.h"
#include "platform/update/release.h"

namespace zupdate {

struct ClientOptions {
  // A transfer slower than `low_speed_limit` bytes/s for `low_speed_time` fails; there is no
  // total time-out, since a large package on a slow line may rightly take long.
  long low_speed_limit = 1024;
  std::chrono::seconds low_speed_time{30};
  std::chrono::seconds connect_timeout{30};
  // None: zsig::BuiltInTrust(). Tests pass tables of their own.
  const zsig::TrustTable* trust = nullptr;
};

class Client {
 public:
  // `feed_address`: the prefix of the feed's and the packages' addresses (see FeedAddress()).
  Client(Installation installation, std::string feed_address, ClientOptions options = {});

  const Installation& installation() const { return installation_; }
  const std::string& feed_address() const { return feed_address_; }

  // The newest package an earlier run downloaded for a version above the installed one, checked
  // again; the packages folder is tidied on the way: failing packages, packages without record,
  // records without package and leftover partial files are deleted.
  std::optional<Release> ExistingDownload();

  // The newest release of the feed above the installed version; none when there is none.
  [[nodiscard]] zb::Result<std::optional<Release>> Check();

  // Downloads the release's package into packages/ (as the partial file first), calling
  // `progress` with the whole percentage each time it changes, checks it, gives it its name and
  // writes its record `<file>.json` beside it. On failure nothing of it is left behind.
  [[nodiscard]] zb::Status Download(const Release& release,
                                    const std::function<void(int pct)>& progress);

 private:
  const zsig::TrustTable& trust() const;
  std::string FeedUrl() const;

  Installation installation_;
  std::string feed_address_;
  ClientOptions options_;
};

// The name a package has while it downloads: its file name with the last extension replaced by
// "partial" ("game-1.1.0.tar.partial" for "game-1.1.0.tar.xz").
std::string PartialName(const std::string& file);

// The record's name beside its package: "<file>.json".
std::string RecordName(const std::string& file);

}  // namespace zupdate
