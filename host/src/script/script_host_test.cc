// Scripts run through the built zantrel-host, headless (no DISPLAY): the global scope, the host
// object, exit codes and the messages a user reads.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/src/script/script_messages.h"

// Starts the built host as a child process, feeds it small scripts and compares its stdout, stderr
// and exit status with what a user should see. A test hands its script to the fixture, which
// writes it as main.js into a folder of its own; the process helpers then start the host there,
// read both pipes to their end, collect the exit status and return it all in one result. Scripts
// with many checks do the comparing in JavaScript and report a single "ok". The folder is the one
// thing the runs of a test share, so files that one run leaves behind are there for the next.
extern char** environ;

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The result of one child process. The default exit code of -1 also stays when the process could
// not be started, and it cannot be mistaken for a real status, which lies between 0 and 255.
struct HostRun {
  int exit_code = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
  std::vector<std::string> lines;  // stderr split at line feeds
};

// The test's environment without a display and without ZANTREL_ settings.
std::vector<std::string> ChildEnv() {
  std::vector<std::string> env;
  // The array has no length; a null pointer marks its end.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    // The "=" limits the second test to the variable with exactly that name, while the first drops
    // a whole family of names by prefix.
    if (var.starts_with("ZANTREL_") || var.starts_with("DISPLAY=")) continue;
    env.emplace_back(var);
  }
  return env;
}

// Reads both pipes until the child closes them, so neither can fill up and block it.
void Drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  // Counts the pipes that still have a writer; the loop ends when both have reached their end.
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A pipe without an event must be skipped, because its read would block while the child may
      // be waiting for room in the other one. A slot already set to -1 is skipped too.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // An event can also be a plain hang-up without data; read then returns 0, so the same call
      // handles data and end.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the finished pipe causes no more wake-ups, and the
        // other one keeps its index, which decides between `out` and `err`.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Runs `argv` (argv[0] is the program) in `cwd`.
HostRun Spawn(std::vector<std::string> argv, const fs::path& cwd) {
  int out_pipe[2];
  int err_pipe[2];
  // The original pipe descriptors close at exec. The copies that dup2 puts on 1 and 2 do not
  // inherit the flag, so they are what the child keeps.
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // The folder changes in the child alone; the test's own current directory stays as it is.
  // Relative paths in the arguments, such as "main.js", are therefore looked up in `cwd`.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // exec wants arrays of mutable char pointers that end with null. The pointers lead into the
  // strings of `argv`, taken by value for this reason, so `argv` must not change between here and
  // the spawn.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // This needs a name of its own: `envp` points into these strings, and they must live until the
  // spawn has returned.
  std::vector<std::string> env = ChildEnv();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // There is no PATH search, so argv[0] has to be a path. The result is the error number itself,
  // with 0 for success; errno is not the place to look.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  // The write ends in this process must be closed before Drain is called. While one stays open
  // here, the pipes never reach their end and Drain would wait forever, even after the child is
  // gone.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  HostRun run;
  EXPECT_EQ(rc, 0) << argv[0];
  // Without a child there is nothing to read or to wait for. Drain normally closes the read ends,
  // so this path has to do it, and the caller gets -1 with empty output.
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return run;
  }
  // The pipes are read before waiting. The other way round, a child that writes more than a pipe
  // holds would block in its write while this process waits for it to exit.
  Drain(out_pipe[0], err_pipe[0], run.out, run.err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and keeps the -1. A real status carries eight
  // bits, which is why a script's exit code of -1 arrives here as 255.
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  std::istringstream lines(run.err);
  // getline drops the line feed, and a final one adds no empty entry: "a\nb\n" gives "a" and "b".
  // A last line without a line feed still counts.
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  return run;
}

// Checks and reports of the test scripts: each check that fails adds a line; done() prints "ok"
// when none did.
constexpr std::string_view kCheckJs = R"js(
const failures = [];
function expect(label, actual, expected) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) failures.push(`${label}: got ${a}, want ${e}`);
}
function thrown(fn) {
  try {
    fn();
    return "no throw";
  } catch (e) {
    return `${e?.constructor?.name}/${e?.name}: ${e?.message}`;
  }
}
async function rejected(promise) {
  try {
    await promise;
    return "resolved";
  } catch (e) {
    return `${e?.constructor?.name}/${e?.name}: ${e?.message}`;
  }
}
function done() {
  console.log(failures.length === 0 ? "ok" : failures.join("\n"));
}
)js";

// Gives each test an empty folder and the means to run scripts in it. Several runs in one test are
// fine: main.js is overwritten each time, while other files stay until the test ends.
class ScriptHostTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart, and the test name
    // separates the tests within one process.
    dir_ =
        fs::temp_directory_path() / ("zantrel_script_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder from an earlier run that was cut short may still be
    // here. A missing folder is no error for remove_all.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, std::string_view text) {
    const fs::path path = dir_ / name;
    // `name` may contain subfolders, which are created on the way.
    fs::create_directories(path.parent_path());
    // Binary mode keeps the bytes exactly as given. The stream is a temporary, destroyed at the
    // end of this statement, so the file is flushed and closed before the host is started on it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Writes `source` as main.js (with the check helpers when `checks` is set) and runs it.
  HostRun RunScript(std::string_view source, std::vector<std::string> args = {},
                    bool checks = false) {
    // The helpers go in front of the source in the same module. A script with checks therefore
    // cannot declare names such as `expect` or `done` again, and the line numbers in its errors
    // are shifted by the length of the helpers.
    std::string text = checks ? std::string(kCheckJs) : std::string();
    text += source;
    Write("main.js", text);
    std::vector<std::string> argv = {ZANTREL_HOST_EXE, "main.js"};
    // These follow the script's name on the command line. Host options come first, and whatever
    // follows "--" reaches the script as host.args.
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(std::move(argv), dir_);
  }

  // A script of checks that ends with done(): it must print "ok" and exit with 0.
  void ExpectChecksPass(std::string_view source, std::vector<std::string> args = {}) {
    const HostRun run = RunScript(source, std::move(args), /*checks=*/true);
    // When checks fail, stdout holds their "got ..., want ..." lines. A script that throws before
    // done() prints no "ok" at all, so leaving early cannot pass, and the added stderr then shows
    // the reason.
    EXPECT_EQ(run.out, "ok\n") << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.err;
  }

  // Set in SetUp and used as the current directory of the runs, so scripts can name their files
  // without a path.
  fs::path dir_;
};

// ErrorLine("Uncaught Error: boom") gives "[host] error: Uncaught Error: boom". Tests use it as a
// prefix or a part, since a stack may follow the message.
std::string ErrorLine(std::string_view text) { return msg::ScriptErrorLine(text); }

// The last line that begins with "[host] " (an error's rendering may continue on more lines).
// The own swapchain's exit summary, which headless runs print after everything else (their canvas
// presents through it), is not counted.
std::string LastHostLine(const HostRun& run) {
  // Searches from the end, so the first match is the last line.
  for (auto it = run.lines.rbegin(); it != run.lines.rend(); ++it) {
    if (it->starts_with("[host] own swapchain: ") || it->starts_with("[host] present pacing: ")) {
      continue;
    }
    if (it->starts_with("[host] ")) return *it;
  }
  // No such line was found. The empty text then fails any comparison with a prefix that is not
  // empty.
  return "";
}

// ---- exit codes and messages ----------------------------------------------------------------

struct ExitCase {
  std::string name;
  std::string source;
  int exit_code;
  std::string out;          // exact stdout
  std::string last_prefix;  // the last "[host] " line starts with this ("" for no check)
};

TEST_F(ScriptHostTest, ExitCodesAndLastLines) {
  // The exit codes show the conversion to a 32-bit integer: 3.7 is cut to 3, '3' becomes 3, and
  // 2^32 + 5 wraps to 5. A call of host.exit does not stop the script on the spot, which is why a
  // second call can still replace 2 with 9.
  const std::vector<ExitCase> cases = {
      {"idle after the module ran", "console.log('hi');", 0, "hi\n", ""},
      {"exit with a fraction", "host.exit(3.7);", 3, "", ""},
      {"exit without a code", "host.exit();", 0, "", ""},
      {"exit with -1", "host.exit(-1);", 255, "", ""},
      {"exit with 2^32 + 5", "host.exit(2 ** 32 + 5);", 5, "", ""},
      {"exit with a numeric string", "host.exit('3');", 3, "", ""},
      {"the second exit wins", "host.exit(2); host.exit(9);", 9, "", ""},
      {"a pending timer keeps the run alive", "setTimeout(() => host.exit(7), 30);", 7, "", ""},
      {"top-level await on a timer", "await new Promise((r) => setTimeout(r, 20)); host.exit(4);",
       4, "", ""},
      {"a throw at top level", "console.log('before'); throw new Error('boom');", 1, "before\n",
       ErrorLine("Uncaught Error: boom")},
      {"an unhandled rejection", "Promise.reject(new Error('nope'));", 1, "",
       ErrorLine("Uncaught (in promise) Error: nope")},
      {"a throw in a timer", "setTimeout(() => { throw new Error('late'); }, 5);", 1, "",
       ErrorLine("Uncaught Error: late")},
      {"a top-level await that can never settle", "await new Promise(() => {});", 1, "",
       ErrorLine("Top-level await")},
      {"top-level awaits on animation frames",
       "for (let i = 0; i < 3; i++) await new Promise(requestAnimationFrame);\nhost.exit(6);", 6,
       "", ""},
      {"an exit request beats an error of the same frame",
       "requestAnimationFrame(() => { host.exit(7); Promise.reject(new Error('x')); });", 7, "",
       ""},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = RunScript(c.source);
    // stderr is added to the message because a wrong code usually has its explanation there.
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (!c.last_prefix.empty()) {
      EXPECT_THAT(LastHostLine(run), StartsWith(c.last_prefix));
    } else {
      // An empty prefix still checks something: the run must not have reported a script error.
      // This matters for the case where an exit request and a rejection meet in one frame.
      EXPECT_THAT(run.err, Not(HasSubstr("[host] error:")));
    }
  }
}

TEST_F(ScriptHostTest, ErrorsNameTheirPlace) {
  const HostRun run = RunScript("\n\nthrow new TypeError('where');");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr(ErrorLine("Uncaught TypeError: where")));
  EXPECT_THAT(run.err, HasSubstr("main.js:3:7"));
}

TEST_F(ScriptHostTest, ScriptsThatFailToLoadEndBeforeAnyFrame) {
  struct Case {
    std::string name;
    std::string source;
    std::string text;  // in the last line, which begins with "[host] "
  };
  // Both scripts ask for a frame, yet neither gets to run: the first does not parse, and the
  // second fails while its import is loaded, before any of its statements is evaluated.
  const std::vector<Case> cases = {
      {"syntax error", "requestAnimationFrame(() => {});\nlet x = ;", "SyntaxError"},
      {"failed import", "import './missing.js';\nrequestAnimationFrame(() => {});", "missing.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = RunScript(c.source, {"--frames", "1"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(LastHostLine(run), HasSubstr(c.text));
    // With --frames, a run that reaches its frames ends with a summary line; its absence shows
    // that none were started.
    EXPECT_THAT(run.err, Not(HasSubstr("[host] frames")));
    // A failure to load is printed as "[host] " plus the text, without the "error:" that marks
    // exceptions of a script that did run.
    EXPECT_THAT(run.err, Not(HasSubstr("[host] error:")));
  }

  // Here the main script itself is missing, so the host is started directly; RunScript would write
  // one.
  const HostRun missing = Spawn({ZANTREL_HOST_EXE, "nothing-here.js"}, dir_);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(LastHostLine(missing), HasSubstr("nothing-here.js"));
}

TEST_F(ScriptHostTest, AnUnreadableCurrentDirectoryFailsSetUp) {
  // The path is absolute because the host starts in a folder that no longer exists, where a
  // relative name could not be found. The script's exit code of 3 would show up if it ran after
  // all.
  const fs::path script = Write("main.js", "host.exit(3);");
  const fs::path gone = dir_ / "gone";
  fs::create_directories(gone);
  // The shell enters the folder, removes it and becomes the host, whose cwd then has no name.
  const HostRun run = Spawn({"/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\" \"$3\"",
                             "sh", gone.string(), ZANTREL_HOST_EXE, script.string()},
                            dir_);
  EXPECT_EQ(run.exit_code, 1);
  // The whole line is compared, not a prefix: set-up failures carry no stack.
  EXPECT_EQ(LastHostLine(run), msg::SetupFailedLine("No such file or directory"));
}

// ---- frames ---------------------------------------------------------------------------------

TEST_F(ScriptHostTest, PresentStatisticsComeFromTheOwnSwapchain) {
  // The callback asks for itself again, so the run goes on until --frames ends it after the fourth
  // frame. The statistics are read once, in the third, and so give a single line of output.
  const std::string script =
      "let n = 0;\n"
      "requestAnimationFrame(function f() {\n"
      "  if (++n === 3) console.log(JSON.stringify(host.present.stats()));\n"
      "  requestAnimationFrame(f);\n"
      "});\n";
  // Headless, the canvas presents through the own swapchain whatever --swapchain asked for: the
  // statistics are the swapchain's own (nothing presented yet), and the exit summary names it.
  HostRun run = RunScript(script, {"--frames", "4"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, R"({"available":false})" "\n");
  EXPECT_THAT(run.lines, Contains(StartsWith("[host] own swapchain: presents 0")));

  run = RunScript(script, {"--frames", "4", "--swapchain", "own"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, R"({"available":false})" "\n");
  EXPECT_THAT(run.lines, Contains(StartsWith("[host] own swapchain: presents 0")));
  // This line must match as a whole; it repeats the JSON that the script got from
  // host.present.stats().
  EXPECT_THAT(run.lines, Contains(R"([host] present pacing: {"available":false})"));
}

TEST_F(ScriptHostTest, FramesCountOnlyFramesWithCallbacks) {
  // Each callback asks for the next frame from a timer, so frames without callbacks come between.
  const HostRun run = RunScript(
      "let n = 0;\n"
      "function frame() { console.log(++n); setTimeout(() => requestAnimationFrame(frame), 12); }\n"
      "requestAnimationFrame(frame);",
      {"--frames", "3"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // If frames without callbacks counted, the limit of 3 would be used up during the 12 ms pauses
  // and fewer numbers would appear.
  EXPECT_EQ(run.out, "1\n2\n3\n");
  EXPECT_THAT(run.lines, Contains(StartsWith("[host] frames 3 in ")));
}

TEST_F(ScriptHostTest, AnimationFrameOrderAndCancellation) {
  // The first frame runs "a", skips "b", which "a" has just cancelled, then runs "d" and resolves
  // the first promise. "c" was requested during that frame and waits for the second one, hence a,
  // d, c. The second await is needed because "c" has not run yet when the first one returns.
  ExpectChecksPass(R"js(
const log = [];
let idB = 0;
let times = [];
expect("first id", requestAnimationFrame((t) => {
  times.push(t);
  log.push("a");
  requestAnimationFrame(() => log.push("c"));  // waits for the next frame
  cancelAnimationFrame(idB);                   // queued in this frame: never runs
}), 1);
idB = requestAnimationFrame(() => log.push("b"));
requestAnimationFrame((t) => { times.push(t); log.push("d"); });
expect("ids increase", idB, 2);
cancelAnimationFrame(12345);  // not queued: ignored
expect("non-function", thrown(() => requestAnimationFrame(1)),
       "TypeError/TypeError: callback is not a function");
await new Promise((resolve) => requestAnimationFrame(resolve));
// Requested after "c" (which "a" requested in the same frame), so it runs right after it.
await new Promise((resolve) => requestAnimationFrame(resolve));
expect("order", log, ["a", "d", "c"]);
expect("one clock reading per frame", times[0] === times[1] && typeof times[0] === "number",
       true);
done();
)js");
}

TEST_F(ScriptHostTest, AThrowingCallbackIsLoggedAndTheOthersRun) {
  const HostRun run = RunScript(
      "requestAnimationFrame(() => { throw new Error('cb'); });\n"
      "requestAnimationFrame(() => console.log('second'));");
  // An exception in an animation frame callback does not end the run, unlike one in a timer, which
  // gives exit code 1.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "second\n");
  EXPECT_THAT(run.err, HasSubstr("Uncaught (in requestAnimationFrame)"));
  EXPECT_THAT(run.err, HasSubstr("Error: cb"));
  // That prefix belongs to exceptions of the host's own hooks; a callback's error is caught and
  // logged before it gets that far.
  EXPECT_THAT(run.err, Not(HasSubstr("[host] uncaught:")));
}

TEST_F(ScriptHostTest, AnExceptionInAHookIsPrintedAndTheRunGoesOn) {
  // The frame hook reads the clock through the global performance object; a script that breaks
  // it makes the hook itself throw.
  const HostRun run = RunScript(
      "performance.now = () => { throw new Error('clock'); };\n"
      "requestAnimationFrame(() => {});\n"
      "setTimeout(() => host.exit(5), 40);");
  // The code comes from a timer 40 ms later, so reaching it shows that the event loop outlived the
  // failing hook.
  EXPECT_EQ(run.exit_code, 5) << run.err;
  EXPECT_THAT(run.err, HasSubstr(msg::UncaughtLine("Error: clock")));
}

// ---- the global scope -----------------------------------------------------------------------

TEST_F(ScriptHostTest, GlobalDescriptors) {
  // `kinds` turns a property descriptor into text: "value" with writable, enumerable and
  // configurable, or "getter" with whether a setter exists, enumerable and configurable. "value
  // false true false" for `host` thus means it can be listed but neither replaced nor deleted. The
  // setter of `navigator` matters because modules are strict: without one, the assignment near the
  // end would throw instead of being ignored.
  ExpectChecksPass(R"js(
const kinds = (name) => {
  const d = Object.getOwnPropertyDescriptor(globalThis, name);
  if (d === undefined) return "absent";
  if ("get" in d) {
    return `getter ${typeof d.set === "function"} ${d.enumerable} ${d.configurable}`;
  }
  return `value ${d.writable} ${d.enumerable} ${d.configurable}`;
};
const gpu = [
  "GPU", "GPUAdapter", "GPUAdapterInfo", "GPUSupportedLimits", "GPUSupportedFeatures",
  "GPUDeviceLostInfo", "GPUDevice", "GPUQueue", "GPUBuffer", "GPUBufferUsage", "GPUMapMode",
  "GPUTextureUsage", "GPUTexture", "GPUTextureView", "GPUExternalTexture", "GPUSampler",
  "GPUBindGroupLayout", "GPUPipelineError", "GPUPipelineLayout", "GPUBindGroup", "GPUBlas",
  "GPUTlas", "GPUAccelerationStructureFlags", "GPUAccelerationStructureGeometryFlags",
  "GPUCompilationInfo", "GPUCompilationMessage", "GPUShaderModule", "GPUShaderStage",
  "GPUComputePipeline", "GPURenderPipeline", "GPUColorWrite", "GPUCommandEncoder",
  "GPURenderPassEncoder", "GPUComputePassEncoder", "GPUCommandBuffer", "GPURenderBundleEncoder",
  "GPURenderBundle", "GPUQuerySet", "GPUError", "GPUInternalError", "GPUValidationError",
  "GPUOutOfMemoryError", "GPUUncapturedErrorEvent",
];
const table = {
  "value true false true": [
    "CloseEvent", "CustomEvent", "ErrorEvent", "Event", "EventTarget", "MessageEvent",
    "DOMException", "Performance", "PerformanceEntry", "PerformanceMark", "PerformanceMeasure",
    "TextDecoder", "TextEncoder", "ImageData", "URL", "URLSearchParams", "Navigator", "console",
    "Window", ...gpu,
  ],
  "value true true true": [
    "atob", "btoa", "setInterval", "setTimeout", "clearInterval", "clearTimeout", "performance",
    "reportError", "requestAnimationFrame", "cancelAnimationFrame",
  ],
  "getter true true true": ["navigator"],
  "value false true false": ["window", "self", "host"],
  "absent": [
    "AbortController", "AbortSignal", "ReadableStream", "WritableStream", "TransformStream",
    "Blob", "File", "FileReader", "MessageChannel", "MessagePort", "BroadcastChannel",
    "CompressionStream", "DecompressionStream", "location", "Location", "URLPattern",
    "structuredClone", "queueMicrotask", "bootstrap", "__bootstrap", "WGSLLanguageFeatures",
    "GPUCanvasContext", "UnsafeWindowSurface", "fetch", "Deno",
  ],
};
for (const [kind, names] of Object.entries(table)) {
  for (const name of names) expect(name, kinds(name), kind);
}
expect("window", [window === globalThis, self === globalThis], [true, true]);
expect("prototype", Object.getPrototypeOf(globalThis) === Window.prototype, true);
expect("event target", globalThis instanceof EventTarget, true);
expect("no __proto__ accessor", ({}).__proto__, undefined);
navigator = 1;
expect("navigator ignores writes", navigator instanceof Navigator, true);
done();
)js");
}

TEST_F(ScriptHostTest, EachGlobalWorks) {
  // Some expected values follow from the encodings: U+00E9 is the two UTF-8 bytes 195 and 169, the
  // invalid byte 0xff decodes to U+FFFD, and a 2 by 2 image has 2 * 2 * 4 = 16 bytes. The timeout
  // of 0 ms has to come before the 1 ms interval, whose second tick stops it and lets the script
  // go on. The "error" listener must be added before reportError is called, and its preventDefault
  // marks the error as handled.
  ExpectChecksPass(R"js(
expect("base64", [btoa("hi"), atob("aGk=")], ["aGk=", "hi"]);
const order = [];
const cancelled = setTimeout(() => order.push("cancelled"), 0);
clearTimeout(cancelled);
setTimeout(() => order.push("timeout"), 0);
await new Promise((resolve) => {
  let n = 0;
  const id = setInterval(() => {
    order.push(`interval ${++n}`);
    if (n === 2) { clearInterval(id); resolve(); }
  }, 1);
});
expect("timers", order, ["timeout", "interval 1", "interval 2"]);
expect("TextEncoder", [...new TextEncoder().encode("\u00e9")], [195, 169]);
expect("TextDecoder", new TextDecoder().decode(new Uint8Array([104, 0xff])), "h\ufffd");
expect("URL", new URL("../b?x=1", "file:///a/c/d").href, "file:///a/b?x=1");
expect("URLSearchParams", new URLSearchParams("a=1&b=2").get("b"), "2");
expect("performance.now", typeof performance.now(), "number");
expect("performance", performance instanceof Performance, true);
const mark = performance.mark("m");
expect("marks", [mark instanceof PerformanceMark, mark instanceof PerformanceEntry], [true, true]);
expect("measure", performance.measure("x", "m") instanceof PerformanceMeasure, true);
const target = new EventTarget();
let detail = null;
target.addEventListener("e", (e) => { detail = e.detail; });
target.dispatchEvent(new CustomEvent("e", { detail: 5 }));
expect("events", [detail, new Event("x").type], [5, "x"]);
expect("event classes", [new ErrorEvent("error").type, new CloseEvent("close").type,
                         new MessageEvent("message", { data: 1 }).data],
       ["error", "close", 1]);
const dom = new DOMException("m", "AbortError");
expect("DOMException", [dom.name, dom.message, dom.code, dom instanceof Error],
       ["AbortError", "m", 20, true]);
expect("ImageData", new ImageData(2, 2).data.length, 16);
let reported = null;
addEventListener("error", (e) => { e.preventDefault(); reported = e.error.message; });
reportError(new Error("r"));
expect("reportError", reported, "r");
expect("Navigator", thrown(() => new Navigator()), "TypeError/TypeError: Illegal constructor");
const gpuGetter = Object.getOwnPropertyDescriptor(Navigator.prototype, "gpu").get;
expect("gpu brand", thrown(() => gpuGetter.call({})), "TypeError/TypeError: Illegal invocation");
expect("navigator.gpu", [navigator.gpu instanceof GPU, navigator.gpu === navigator.gpu],
       [true, true]);
expect("WebGPU constants", [GPUBufferUsage.COPY_DST, GPUTextureUsage.RENDER_ATTACHMENT,
                            GPUShaderStage.COMPUTE, GPUMapMode.READ, GPUColorWrite.ALL],
       [8, 16, 4, 1, 15]);
expect("WebGPU classes", thrown(() => new GPUDevice()), "TypeError/TypeError: Illegal constructor");
expect("Window", thrown(() => new Window()), "TypeError/TypeError: Illegal constructor");
done();
)js");
}

TEST_F(ScriptHostTest, ConsoleWritesLogToStdoutAndErrorToStderr) {
  const HostRun run = RunScript(
      "console.log('out', { a: 1 }, [2]);\n"
      "console.error('err', new Error('e').message);\n"
      "console.warn('warn');");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "out { a: 1 } [ 2 ]\n");
  // `lines` holds the host's own "[host] " output as well, so these look for one matching line
  // instead of comparing all of stderr.
  EXPECT_THAT(run.lines, Contains("err e"));
  EXPECT_THAT(run.lines, Contains("warn"));
}

// ---- the host object ------------------------------------------------------------------------

TEST_F(ScriptHostTest, HostObject) {
  // The expectations depend on the arguments at the end: --size gives the canvas its 320 by 200,
  // and "one" and "--two" after the separator become host.args. Setting c.width to 10 changes that
  // property alone; clientWidth keeps the real 320. None of the upscaler options is given, which
  // is why those calls throw the no-backend error while the query and the statistics still answer.
  ExpectChecksPass(R"js(
const d = Object.getOwnPropertyDescriptor(globalThis, "host");
expect("descriptor", [d.writable, d.enumerable, d.configurable], [false, true, false]);
expect("read-only", thrown(() => { globalThis.host = 1; }).startsWith("TypeError"), true);
host.extra = 1;
expect("the object stays mutable", host.extra, 1);
expect("args", host.args, ["one", "--two"]);
expect("cwd", typeof host.cwd === "string" && host.cwd.length > 0, true);
expect("vendor flags", [host.streamline, host.fidelityfx, host.frameGenerationSwapchain],
       [false, false, null]);
expect("ui", [host.ui.available, host.ui.onmessage, host.ui.post({ a: 1 })], [false, null, false]);
expect("handlers", [host.onpointermove, host.onpointerdown, host.onpointerup, host.onwheel,
                    host.onkeydown, host.onkeyup], [null, null, null, null, null, null]);
expect("pointer lock", [host.lockPointer(), host.unlockPointer(), host.pointerLocked],
       [undefined, undefined, false]);
expect("title", host.setTitle("Quillane test"), undefined);

const c = host.canvas;
expect("canvas size", [c.width, c.height, c.clientWidth, c.clientHeight], [320, 200, 320, 200]);
c.width = 10;
expect("canvas width is plain", [c.width, c.clientWidth], [10, 320]);
expect("2d", c.getContext("2d"), null);
const ctx = c.getContext("webgpu");
expect("one context", ctx === c.getContext("webgpu") && ctx.canvas === c, true);
expect("unconfigured", thrown(() => ctx.getCurrentTexture()),
       "DOMException/InvalidStateError: Context is not configured");
expect("listeners", [c.addEventListener("x", 1), c.removeEventListener()], [undefined, undefined]);

const noBackend = "DOMException/NotSupportedError: " +
  "no upscaler backend (run with --sl and / or --fsr and / or --xess)";
// The query answers without a backend, whatever it is given.
expect("upscaler.query", host.upscaler.query(42),
       { available: false, reason: "no upscaler backend (--sl / --fsr)" });
expect("upscaler.create",
       thrown(() => host.upscaler.create({ device: {}, outputSize: [64, 32] })), noBackend);
expect("reflex.set", thrown(() => host.reflex.set({ mode: "turbo" })), noBackend);
expect("reflex.set default", thrown(() => host.reflex.set()), noBackend);
expect("reflex.stats", host.reflex.stats(), { available: false });
expect("framegen kind", thrown(() => host.framegen.set({ device: {}, kind: "dlss" })),
       "DOMException/NotSupportedError: framegen kind dlss: only 'fsr'");
expect("framegen.set", thrown(() => host.framegen.set({ device: {} })), noBackend);
expect("framegen.prepare", thrown(() => host.framegen.prepare({ device: {} })), noBackend);
// Headless: the own swapchain's statistics, nothing presented yet.
expect("present.stats", host.present.stats(), { available: false });
expect("present.stats reset", host.present.stats({ reset: true }), { available: false });
const state = host.update.state();
expect("update.state is a promise", state instanceof Promise, true);
expect("update.state", await state, {
  installed: false, current: "", available: null, downloaded: null, checking: false,
  error: null, pct: 0,
});
expect("update.restart", await host.update.restart(), false);
done();
)js",
                   {"--size", "320x200", "--", "one", "--two"});
}

TEST_F(ScriptHostTest, Files) {
  // Plain names and import.meta.url lead to the same file, since main.js lies in the current
  // directory. The subarray covers bytes 1 and 2 of "ABCD" and must give "BC"; writing the whole
  // underlying buffer would give all four. Folders are not created on the way, so a write into a
  // missing one fails just like a read.
  ExpectChecksPass(R"js(
host.writeFile("out.bin", new TextEncoder().encode("h\u00e9llo"));
expect("round trip", host.readTextFile("out.bin"), "h\u00e9llo");
expect("file URL", host.readTextFile(new URL("out.bin", import.meta.url)), "h\u00e9llo");
expect("other URL", thrown(() => host.readTextFile(new URL("https://example.com/x"))),
       "TypeError/TypeError: Must be a file URL");
host.writeFile("empty.bin", new Uint8Array(0));
expect("empty file", host.readTextFile("empty.bin"), "");
host.writeFile("bad.bin", new Uint8Array([0x61, 0xff, 0x62]));
expect("invalid UTF-8", host.readTextFile("bad.bin"), "a\ufffdb");
host.writeFile("part.bin", new Uint8Array([0x41, 0x42, 0x43, 0x44]).subarray(1, 3));
expect("a view's own bytes", host.readTextFile("part.bin"), "BC");
expect("missing file", thrown(() => host.readTextFile("missing.txt")),
       "NotFound/NotFound: No such file or directory");
let e = null;
try { host.readTextFile("missing.txt"); } catch (x) { e = x; }
expect("an Error", e instanceof Error, true);
expect("missing folder", thrown(() => host.writeFile("no/such/dir.bin", new Uint8Array(1))),
       "NotFound/NotFound: No such file or directory");
expect("array", thrown(() => host.writeFile("x.bin", [1, 2])),
       "TypeError/TypeError: expected typed ArrayBufferView");
expect("other typed array", thrown(() => host.writeFile("x.bin", new Float32Array(2))),
       "TypeError/TypeError: expected typed ArrayBufferView");
done();
)js");
}

TEST_F(ScriptHostTest, WriteResultPrintsOrWritesTheOutFile) {
  HostRun run = RunScript("const r = host.writeResult('x'); host.writeResult(JSON.stringify(r));");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Without --out the text goes to stdout and the call returns an empty string. The first call
  // prints x, and the second prints that return value as JSON, which is a pair of quotes.
  EXPECT_EQ(run.out, "x\n\"\"\n");

  const fs::path out = dir_ / "result.json";
  // With --out the call returns the path of the file, which the script prints. The object shows
  // that the argument is converted to a string first.
  run =
      RunScript("console.log(host.writeResult({ toString: () => 'y' }));", {"--out", out.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, out.string() + "\n");
  std::ifstream in(out);
  // The file holds exactly the text, without the line feed that is added on stdout.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "y");

  // The folder "no" does not exist. The failed write reaches the script as an exception, and since
  // nothing catches it, the run ends with code 1.
  run = RunScript("host.writeResult('z');", {"--out", (dir_ / "no" / "r.json").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr(ErrorLine("Uncaught NotFound: No such file or directory")));
}

}  // namespace
}  // namespace zantrel_host
