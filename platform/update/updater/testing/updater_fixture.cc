/*
 * Builds a throwaway installation on disk, signs packages into it and runs the updater as a child
 * process. The constructor lays out the root, AddPackage writes a package with its record, and
 * Start or StartWithLiveHost hands the updater a pidfd through Spawn. Spawn notes the updater in
 * runs_ with its stderr file; AwaitOutput polls that file, and Finish reaps the process and drops
 * the entry, so the destructor kills only updaters nobody finished. Setup failures surface as
 * exceptions from Check or std::filesystem.
 */
#include "platform/update/updater/testing/updater_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/update/release.h"

extern char** environ;

namespace zupdater::kit {
namespace fs = std::filesystem;
namespace {

// A file that can't be opened reads as empty, which lets AwaitOutput and StubStarts poll before
// there is anything to read.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Runs a program and returns its standard output; throws on a failure.
std::string Capture(const std::vector<std::string>& args) {
  int out[2];
  // Both ends are close-on-exec; the copy that dup2 puts on descriptor 1 is not, so the child
  // keeps just that one.
  Check(::pipe2(out, O_CLOEXEC) == 0, "pipe");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, out[1], 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  ::close(out[1]);
  Check(error == 0, "spawn " + args[0]);
  // Read to the end before waitpid: a child with more output than the pipe holds would block on
  // its write and never exit.
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The message is built even on success, so `args` needs at least two strings.
  Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, args[0] + " " + args[1] + " failed");
  return text;
}

int PidfdOf(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

UpdaterFixture::UpdaterFixture(const std::string& installed) {
  std::string pattern = (fs::temp_directory_path() / "updater-XXXXXX").string();
  Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  // The stub finds the root through its own resolved path, so the root has no link in it.
  base_ = fs::canonical(pattern);
  root_ = base_ / "root";
  fs::create_directories(root_ / "packages");
  std::ofstream(root_ / "update.json") << R"({"id": "zantrel", "channel": "stable"})";
  InstallFolder(installed, ReleaseEntries(installed));
  SetCurrent(installed);
}

UpdaterFixture::~UpdaterFixture() {
  EndHost();
  for (const auto& [pid, err] : runs_) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // Throwing from a destructor would end the program, so a failed removal is dropped.
  std::error_code ignored;
  fs::remove_all(base_, ignored);
}

std::vector<PackageEntry> UpdaterFixture::ReleaseEntries(const std::string& version,
                                                         const char* hook) {
  // InstallFolder creates entries in this order, so the folder "data" has to precede the file in
  // it.
  std::vector<PackageEntry> entries = {
      File(kExe, ReadFile(ZANTREL_UPDATE_STUB), 0755),
      Folder("data"),
      File("data/version.txt", version + "\n"),
      Symlink("version.txt", "data/version.txt"),
  };
  if (hook != nullptr) entries.push_back(File("stub-hook", hook));
  return entries;
}

void UpdaterFixture::InstallFolder(const std::string& version,
                                   const std::vector<PackageEntry>& entries) {
  const fs::path folder = root_ / version;
  fs::create_directories(folder);
  for (const auto& e : entries) {
    const fs::path path = folder / e.path;
    switch (e.kind) {
      case PackageEntry::Kind::kFolder:
        fs::create_directories(path);
        break;
      case PackageEntry::Kind::kSymlink:
        fs::create_symlink(e.data, path);
        break;
      default:
        std::ofstream(path, std::ios::binary) << e.data;
        fs::permissions(path, static_cast<fs::perms>(e.perm));
        break;
    }
  }
}

void UpdaterFixture::SetCurrent(const std::string& version) {
  std::error_code ignored;
  // create_symlink fails on an existing name. remove takes away the link itself, and the version
  // folder it points to stays.
  fs::remove(root_ / "current", ignored);
  fs::create_symlink(version, root_ / "current");
}

std::optional<std::string> UpdaterFixture::Current() const {
  std::error_code error;
  const fs::path target = fs::read_symlink(root_ / "current", error);
  if (error) return std::nullopt;
  return target.string();
}

fs::path UpdaterFixture::AddPackage(const std::string& version,
                                    const std::vector<PackageEntry>& entries,
                                    const std::string& key_pem, int xz_level) {
  const std::string file = "game-" + version + ".tar.xz";
  const fs::path package = packages() / file;
  const auto written = WritePackage(package, entries, xz_level);
  Check(written.ok(), written.ok() ? "" : written.error().message);
  const std::string key =
      key_pem.empty() ? std::string(ZANTREL_TESTKEYS_KEY_DIR) + "/update.key" : key_pem;
  // The signing tool is given the finished package, so this comes after WritePackage; its JSON
  // output supplies the name, size, hash and signature.
  const std::string full_text =
      Capture({ZANTREL_SIGN_EXE, "package", "--key", key, "--id", "zantrel", "--channel", "stable",
               "--version", version, package.string()});
  const auto full = nlohmann::json::parse(full_text);
  zupdate::Release release;
  release.version = version;
  release.notes = "test release " + version;
  release.full.file = full.at("file").get<std::string>();
  release.full.size = full.at("size").get<uint64_t>();
  release.full.sha256 = full.at("sha256").get<std::string>();
  release.full.sig = full.at("sig").get<std::string>();
  // RecheckPackage looks for the record under this name: version 1.1.0 gives
  // game-1.1.0.tar.xz.json.
  std::ofstream(package.string() + ".json") << zupdate::RecordJson(release);
  return package;
}

// Takes over `pidfd` and closes the parent's copy whether or not the spawn succeeds.
pid_t UpdaterFixture::Spawn(const fs::path& package, bool restart, int pidfd) {
  const fs::path err = base_ / ("updater-" + std::to_string(runs_.size()) + ".err");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The order matters: with pidfd 7, 7 is first copied to 3, then everything from 4 up is closed
  // in the child. The other way round there would be nothing left to copy.
  posix_spawn_file_actions_adddup2(&files, pidfd, 3);
  posix_spawn_file_actions_addclosefrom_np(&files, 4);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<std::string> args = {ZANTREL_UPDATER_EXE, "--root", root_.string(), "--package",
                                   package.string(),    "--exe",  kExe,          "--wait-fd",
                                   "3"};
  if (restart) args.emplace_back("--restart");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  ::close(pidfd);
  Check(error == 0, "spawn the updater");
  runs_.emplace_back(pid, err);
  return pid;
}

pid_t UpdaterFixture::Start(const fs::path& package, bool restart) {
  // Until waitpid reaps the child its pid can't be reused, so PidfdOf opens this process and no
  // other, even if it has already exited.
  const pid_t host = ::fork();
  if (host == 0) ::_exit(0);
  const int pidfd = PidfdOf(host);  // a zombie still has its pidfd, readable
  Check(pidfd >= 0, "pidfd_open");
  const pid_t updater = Spawn(package, restart, pidfd);
  ::waitpid(host, nullptr, 0);
  return updater;
}

pid_t UpdaterFixture::StartWithLiveHost(const fs::path& package, bool restart) {
  int go[2];
  Check(::pipe2(go, O_CLOEXEC) == 0, "pipe");
  live_host_ = ::fork();
  // The host must close its own write end, or its read would never see the end of the pipe when
  // EndHost closes the parent's.
  if (live_host_ == 0) {
    ::close(go[1]);
    char byte;
    (void)!::read(go[0], &byte, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  live_host_pipe_ = go[1];
  const int pidfd = PidfdOf(live_host_);
  Check(pidfd >= 0, "pidfd_open");
  return Spawn(package, restart, pidfd);
}

void UpdaterFixture::EndHost() {
  // Makes a second call harmless, such as the destructor's after a test has ended the host itself.
  if (live_host_ < 0) return;
  ::close(live_host_pipe_);
  ::waitpid(live_host_, nullptr, 0);
  live_host_ = -1;
}

UpdaterRun UpdaterFixture::Finish(pid_t updater) {
  UpdaterRun run;
  int status = 0;
  while (::waitpid(updater, &status, 0) < 0 && errno == EINTR) {
  }
  // WEXITSTATUS means something only after a normal exit; an updater killed by a signal gives -1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (auto it = runs_.begin(); it != runs_.end(); ++it) {
    if (it->first != updater) continue;
    run.err = ReadFile(it->second);
    // The pid is reaped and may be reused, so the destructor must not find it here and kill a
    // stranger.
    runs_.erase(it);
    break;
  }
  return run;
}

bool UpdaterFixture::AwaitOutput(pid_t updater, const std::string& text) const {
  for (const auto& [pid, err] : runs_) {
    if (pid != updater) continue;
    // 3000 tries with a 10 ms pause make the 30 s limit. An updater no longer in runs_ gives false
    // at once, so this goes before Finish.
    for (int i = 0; i < 3000; ++i) {
      if (ReadFile(err).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return false;
}

std::vector<std::string> UpdaterFixture::StubStarts(size_t count,
                                                    std::chrono::milliseconds wait) const {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::vector<std::string> lines;
  for (;;) {
    lines.clear();
    std::istringstream in(ReadFile(root_ / "stub-started"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Tested after each read, so even a zero `wait` reads the file once. On a timeout the lines
    // found so far come back, fewer than `count`.
    if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> UpdaterFixture::RootNames() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_)) {
    const std::string name = entry.path().filename().string();
    if (name == "update.json" || name == "packages" || name == "current" ||
        name == ".update.lock" || name == "stub-started") {
      continue;
    }
    names.push_back(name);
  }
  // Directory order is unspecified; sorting gives callers a list they can compare directly.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zupdater::kit
