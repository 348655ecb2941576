/*
 * Turns a fatal signal or a panic into a JSON report and a minidump in the configured crash
 * folder. The failing thread doesn't write them itself: it hands over to one detached watcher
 * thread, which loops between WaitForCrash and FinishCrash and picks the signal or the panic path
 * by the captured signal number. A panic's message and return addresses travel through
 * g_pending_panic, which has to be filled before the handover. Installing trims the folder first,
 * then sets the config, the signal handlers, the watcher and the panic hook in that order; without
 * a config no dump is written.
 */
#include "host/src/product/crash_reporter.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <mutex>
#include <cstring>
#include <system_error>

#include "base/utf8.h"
#include "platform/crash/crash_signals.h"
#include "platform/crash/minidump_writer.h"
#include "platform/crash/proc_maps.h"
#include "platform/crash/stack_walk.h"
#include "platform/thread/thread_name.h"
#include "host/src/process/panic.h"
#include "host/src/product/stderr_capture.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr size_t kKeepDumps = 5;
constexpr size_t kKeepReports = 20;
constexpr size_t kWatcherStack = 1024 * 1024;

constexpr int kMaxFrames = 64;

// The exchange in InstallCrashReporter lets a single caller go on to start the thread and set the
// hook, even if two get past the config check together.
std::atomic<bool> g_installed{false};
// The hook that was in place before OnPanic. OnPanic calls it last, so the panic is still handled
// as before once the report is done.
PanicHook g_previous_hook = nullptr;

// Filled by the panicking thread, taken by "host-crash".
struct PendingPanic {
  std::mutex mutex;
  // Tells a waiting panic from an empty slot. If it is false, ReportPanic still writes a report,
  // with an empty message and no frames.
  bool full = false;
  std::string message;
  std::vector<uint64_t> frames;
};
PendingPanic g_pending_panic;

// Ids begin with the UTC time, so the sorted listing runs from oldest to newest and the files to
// delete are at the front. With 7 files and keep = 5, the loop removes indexes 0 and 1.
void KeepNewest(const fs::path& folder, std::string_view extension, size_t keep) {
  const std::vector<fs::path> files = ListCrashFiles(folder, extension);
  if (files.size() <= keep) return;
  std::error_code ignored;
  for (size_t i = 0; i + keep < files.size(); ++i) fs::remove(files[i], ignored);
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Padded to eight digits, unlike Hex: 5 gives "0x00000005" here and "0x5" there.
std::string Code(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", code);
  return text;
}

// The dump goes to "{id}.dmp.tmp" and is renamed only when complete: a dump cut short would
// otherwise stay under the final name.
bool WriteDump(const std::string& id, const zplatform::MinidumpInput& input, const zplatform::ProcessMaps& maps) {
  const CrashConfig* config = CurrentCrashConfig();
  if (config == nullptr) return false;
  const fs::path path = config->crash_folder / (id + ".dmp");
  fs::path temporary = path;
  temporary += ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The data is synced before the rename, so the final name doesn't come to stand for contents
  // that haven't reached the disk.
  const bool written = zplatform::WriteMinidump(fd, input, maps) && ::fsync(fd) == 0;
  // Closed even after a failed write, so the descriptor isn't leaked. A failing close counts as a
  // failed dump.
  const bool closed = ::close(fd) == 0;
  std::error_code error;
  if (written && closed) {
    fs::rename(temporary, path, error);
    if (!error) return true;
  }
  // Reached when the write, the close or the rename failed. The half-written file goes, and the
  // result of the removal is ignored.
  fs::remove(temporary, error);
  return false;
}

std::optional<std::string> ModuleName(const std::optional<zplatform::Module>& module) {
  if (!module) return std::nullopt;
  return zb::Utf8Lossy(module->name);
}

Json StackTexts(const std::vector<uint64_t>& frames, const zplatform::ProcessMaps& maps) {
  Json stack = Json::array();
  for (uint64_t frame : frames) {
    const auto module = maps.ModuleAt(frame);
    stack.push_back(FrameText(frame, ModuleName(module), module ? module->base : 0));
  }
  return stack;
}

// Writes the report twice under one id: first with what is known at once, then with the stack
// added. The walk reads the memory of a thread that has already failed, so if it stalls or throws,
// the first version is already on disk.
void ReportSignal(const zplatform::CrashCapture& capture) {
  const zplatform::ProcessMaps maps = zplatform::ProcessMaps::Read();
  CrashReportBase base = MakeCrashReportBase("seh");
  Json& report = base.report;
  const uint32_t code = zplatform::CrashCode(capture);
  const uint64_t address = zplatform::CrashAddress(capture);
  const char* access = zplatform::CrashAccess(capture);

  zplatform::MinidumpInput input;
  input.tid = capture.tid;
  // Borrowed, not copied: the capture has to stay unchanged until WriteDump returns.
  input.context = &capture.context;
  zplatform::MinidumpException exception{code, address, {}};
  if (access != nullptr) {
    // These are the access kinds of a Windows exception record: 0 read, 1 write, 8 execute. A
    // write to address 0x10 gives the parameters {1, 0x10}.
    const uint64_t kind = std::string_view(access) == "write" ? 1 : std::string_view(access) == "execute" ? 8 : 0;
    exception.parameters = {kind, zplatform::CrashAccessAddress(capture)};
  }
  input.exception = exception;
  // The dump comes before the report, so "dmp" is set only once the complete file stands under its
  // final name.
  if (WriteDump(base.id, input, maps)) report["dmp"] = base.id + ".dmp";

  report["code"] = Code(code);
  report["codeName"] = std::string(CrashCodeName(code));
  report["address"] = Hex(address);
  const std::optional<zplatform::Module> module = maps.ModuleAt(address);
  if (module) {
    report["module"] = zb::Utf8Lossy(module->name);
    report["offset"] = Hex(address - module->base);
  }
  if (code == 0xC0000005 && access != nullptr) {
    report["access"] = std::string(access) + " " + Hex(zplatform::CrashAccessAddress(capture));
  }
  WriteCrashReport(base.id, report);

  report["stack"] = StackTexts(zplatform::WalkCrashStack(capture, maps), maps);
  WriteCrashReport(base.id, report);
}

void ReportPanic(const zplatform::CrashCapture& capture) {
  std::string message;
  std::vector<uint64_t> frames;
  {
    // Held just long enough to move the text and frames out. Clearing the flag keeps a later panic
    // report from taking the emptied strings for a new message.
    std::lock_guard lock(g_pending_panic.mutex);
    if (g_pending_panic.full) {
      message = std::move(g_pending_panic.message);
      frames = std::move(g_pending_panic.frames);
      g_pending_panic.full = false;
    }
  }
  const zplatform::ProcessMaps maps = zplatform::ProcessMaps::Read();
  CrashReportBase base = MakeCrashReportBase("panic");
  Json& report = base.report;
  report["panic"] = ScrubUserProfile(zb::Utf8Lossy(message), ProcessEnv());
  Json stack = StackTexts(frames, maps);
  // Without captured frames the report has neither "module" nor "offset".
  if (!stack.empty()) {
    const std::string first = stack[0];
    const size_t plus = first.find('+');
    report["module"] = first.substr(0, plus);
    report["offset"] = plus == std::string::npos ? std::string() : first.substr(plus + 1);
  }
  report["stack"] = std::move(stack);
  // No exception is set, as a panic has no fault code or address; the dump carries the thread and
  // its registers.
  zplatform::MinidumpInput input;
  input.tid = capture.tid;
  input.context = &capture.context;
  if (WriteDump(base.id, input, maps)) report["dmp"] = base.id + ".dmp";
  WriteCrashReport(base.id, report);
}

// "main" for the unnamed main thread, "?" for another thread still carrying the process name.
std::string ThreadText() {
  char name[32] = {};
  char process[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::FILE* comm = std::fopen("/proc/self/comm", "r");
  if (comm != nullptr) {
    // fgets keeps the newline that ends the line in /proc, while the pthread name has none. It is
    // cut off below, or the two names would never compare equal.
    if (std::fgets(process, sizeof process, comm) == nullptr) process[0] = '\0';
    std::fclose(comm);
    process[std::strcspn(process, "\n")] = '\0';
  }
  if (std::strcmp(name, process) != 0 && name[0] != '\0') return zb::Utf8Lossy(name);
  // On Linux the main thread's id equals the process id, which tells it from an unnamed thread
  // that inherited the name.
  return ::syscall(SYS_gettid) == ::getpid() ? "main" : "?";
}

// Runs on the panicking thread. The frames and the thread's name are taken here because the
// watcher would see its own stack and name.
void OnPanic(std::string_view what, std::string_view location) {
  std::vector<uint64_t> frames = zplatform::CaptureReturnAddresses(kMaxFrames);
  {
    std::lock_guard lock(g_pending_panic.mutex);
    g_pending_panic.message = std::string(what) + std::string(location) + " (thread " + ThreadText() + ")";
    g_pending_panic.frames = std::move(frames);
    g_pending_panic.full = true;
  }
  // The lock is released by now. ReportPanic takes the same mutex on the watcher thread, so
  // handing over while holding it would block the report.
  zplatform::HandOverPanic();
  if (g_previous_hook != nullptr) g_previous_hook(what, location);
}

void* WatcherMain(void*) {
  zplatform::SetCurrentThreadName("host-crash");
  zplatform::SetCrashWatcherThread();
  for (;;) {
    const zplatform::CrashCapture* capture = zplatform::WaitForCrash();
    if (capture == nullptr) return nullptr;
    try {
      // Signal number 0 marks a capture handed over by OnPanic; a real signal has a positive
      // number.
      if (capture->signal == 0) {
        ReportPanic(*capture);
      } else {
        ReportSignal(*capture);
      }
    } catch (...) {
      // What could not be written is missing; the failing thread must still be let go.
    }
    zplatform::FinishCrash();
  }
}

void EndHook() { RestoreStderr(); }

}  // namespace

// ".tmp" is the last extension of both "x.dmp.tmp" and "x.json.tmp", so one listing finds either
// kind. Dumps and reports are counted apart, so an old report can outlast its dump.
void ApplyCrashRetention(const fs::path& folder) {
  std::error_code ignored;
  for (const char* extension : {"tmp"}) {
    for (const fs::path& file : ListCrashFiles(folder, extension)) fs::remove(file, ignored);
  }
  KeepNewest(folder, "dmp", kKeepDumps);
  KeepNewest(folder, "json", kKeepReports);
}

void InstallCrashReporter(CrashConfig config) {
  std::error_code ignored;
  fs::create_directories(config.crash_folder, ignored);
  ApplyCrashRetention(config.crash_folder);
  // A second call has by now created and trimmed its own folder, but its config is dropped and the
  // first one stays in force.
  if (CurrentCrashConfig() != nullptr) return;
  SetCrashConfig(std::move(config));
  if (g_installed.exchange(true)) return;
  if (!zplatform::InstallCrashSignals(EndHook)) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWatcherStack);
  // The watcher is detached because nothing joins it.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  pthread_create(&thread, &attr, WatcherMain, nullptr);
  pthread_attr_destroy(&attr);
  g_previous_hook = SetPanicHook(OnPanic);
}

void ReinstallCrashHandlers() {
  if (CurrentCrashConfig() != nullptr && g_installed.load()) zplatform::InstallCrashSignals(EndHook);
}

}  // namespace zantrel_host
