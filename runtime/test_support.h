// Helpers shared by the runtime's tests and benchmark: V8 started with test flags, a folder of
// module files, and an extension that hands chosen ops to scripts through a global.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"

namespace zrt::testing {

// V8 with --expose-gc and --allow-natives-syntax, so tests can collect garbage and force
// optimisation deterministically, and without concurrent recompilation, so that code left to
// tier up by itself does so at the same point of every run. Every test calls it before its
// first runtime.
void StartTestV8();

// Keeps a source text alive for the process, since EsModule holds a view of its source.
std::string_view Intern(std::string text);

// An extension whose entry module "ext:<name>/entry.js" puts the named ops (and classes) of
// "ext:core/ops" on `globalThis[global]`, then runs `extra_js` (which may use `ops`).
Extension ExposeOps(std::string name, std::string global, std::vector<std::string> names,
                    std::string extra_js = "");

// What scripts wrote with `host.log`, in order.
struct TestLog {
  std::vector<std::string> lines;
  std::string Joined() const;  // lines separated by ","
};

// The "test_host" extension: `globalThis.host` with `log(text)` (into TestLog), `add(a, b)`,
// and timer wrappers `setTimeout(cb, ms)`, `setInterval(cb, ms)`, `clearTimer(id)` over the
// core timer ops.
Extension TestHostExtension();
std::string LogOf(Runtime& runtime);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` to `relative` (creating folders) and returns its file: URL.
  std::string Write(std::string_view relative, std::string_view content);
  std::string Url(std::string_view relative) const;

 private:
  std::string path_;
};

// Runs `source` as a classic script in the runtime's context; the result as a string, or
// "threw: " and the exception.
std::string Eval(Runtime& runtime, std::string_view source);

// Loads and evaluates the main module at `url`, then runs the loop until it is idle and checks
// the evaluation. Empty on success, else the first error's text.
std::string RunMain(Runtime& runtime, const std::string& url);

}  // namespace zrt::testing
