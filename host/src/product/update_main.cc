#include "host/src/product/update_main.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/src/process/executable_path.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/product/messages.h"
#include "host/src/product/update_progress.h"
#include "platform/clock/clock.h"
#include "platform/thread/thread_name.h"
#include "platform/update/feed_address.h"
#include "platform/update/installation.h"

namespace zantrel_host {
namespace {

// ZANTREL_UPDATE set to this stops the check; a download of an earlier run still counts.
constexpr std::string_view kChecksOff = "0";

// Starts `body` on a thread named `name`; false when the system refuses a thread.
template <typename Body>
bool StartNamedThread(std::string_view name, std::jthread& thread, Body body) {
  try {
    thread = std::jthread([name, body = std::move(body)]() mutable {
      zplatform::SetCurrentThreadName(name);
      body();
    });
  } catch (const std::system_error&) {
    return false;
  }
  zplatform::SetThreadName(thread, name);
  return true;
}

}  // namespace

std::unique_ptr<zupdate::Client> update_manager(const std::optional<std::filesystem::path>& exe,
                                                const zupdate::ClientOptions& options) {
  if (!exe) return nullptr;
  zb::Result<zupdate::Installation> installation = zupdate::FindInstallation(*exe);
  if (!installation.ok()) return nullptr;
  return std::make_unique<zupdate::Client>(std::move(installation).value(), zupdate::FeedAddress(),
                                           options);
}

std::optional<std::filesystem::path> update_packages_dir(
    const std::optional<std::filesystem::path>& exe) {
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  const std::filesystem::path version_dir = exe->parent_path();
  // The file system's root is its own parent, not a folder above it.
  if (!version_dir.has_parent_path() || version_dir.parent_path() == version_dir) {
    return std::nullopt;
  }
  return version_dir.parent_path() / "packages";
}

void update_start(UpdateState& state, const std::optional<std::filesystem::path>& exe,
                  const EnvLookup& env, const zupdate::ClientOptions& options) {
  std::unique_ptr<zupdate::Client> manager = update_manager(exe, options);
  if (!manager) return;
  // Checked again before it counts: file work, so outside the lock.
  std::optional<zupdate::Release> earlier = manager->ExistingDownload();
  {
    UpdateState::Locked record = state.Lock();
    record->installed = true;
    record->current = manager->installation().version;
    record->available = earlier ? std::optional<std::string>(earlier->version) : std::nullopt;
    record->downloaded = std::move(earlier);
  }
  if (env("ZANTREL_UPDATE") == kChecksOff) return;

  state.Lock()->checking = true;
  // The process may end while the thread still downloads: it ends with the process (whose exit
  // runs no destructors), and the next start deletes the partial file.
  std::jthread thread;
  const bool started =
      StartNamedThread(msg::kUpdateThread, thread,
                       [manager = std::move(manager), &state,
                        packages_dir = update_packages_dir(exe)]() mutable {
                         update_main(std::move(manager), state, packages_dir);
                       });
  if (!started) {
    state.Lock()->checking = false;
    return;
  }
  thread.detach();
}

void UpdateStart() {
  SetUpdateStarter(UpdateStart);
  update_start(GlobalUpdateState(), ExecutablePath(), ProcessEnv(), zupdate::ClientOptions{});
}

void update_main(std::unique_ptr<zupdate::Client> manager, UpdateState& state,
                 const std::optional<std::filesystem::path>& packages_dir) {
  zb::Result<std::optional<zupdate::Release>> checked = manager->Check();
  zb::Status result = zb::Ok();
  std::optional<zupdate::Release> target;
  if (!checked.ok()) {
    result = std::move(checked).error();
  } else if (!checked.value()) {
    state.Lock()->checking = false;
    return;
  } else {
    target = std::move(checked).value();
    // No delta packages here: the download is always the full package.
    const UpdatePackage full{target->full.file, target->full.size};
    {
      UpdateState::Locked record = state.Lock();
      record->available = target->version;
      record->total = full.size;
      record->got = 0;
      record->rate = 0;
      record->pct = 0;
    }
    ProgressChannel channel;
    std::jthread progress;
    // Without the progress thread the download still runs; only its figures stay at 0.
    StartNamedThread(msg::kUpdateProgressThread, progress, [&] {
      update_progress_main(channel, {full}, full, packages_dir, state, zplatform::SystemClock());
    });
    result = manager->Download(*target, [&channel](int pct) { channel.Send(pct); });
    channel.Close();
    if (progress.joinable()) progress.join();
  }

  UpdateState::Locked record = state.Lock();
  record->checking = false;
  if (result.ok()) {
    WriteStderrLine(msg::UpdateDownloaded(target->version));
    record->downloaded = std::move(target);
  } else {
    const std::string text = result.error().message;
    WriteStderrLine(msg::UpdateCheckFailed(text));
    record->error = text;
  }
}

}  // namespace zantrel_host
