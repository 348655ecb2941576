// What every stand-in library shares: its behaviour, read from the JSON file named by its own
// environment variable (ZANTREL_STANDIN_SL, _FFX or _XESS), and the call log, one line per call
// appended to the file named by ZANTREL_STANDIN_LOG:
//   <function> <name>=<value>... thread=<thread name>
//
// The file is read again when the variable names another one.
// Behaviour: {"results": {"<function>": <result> | [<result per call>...]}, ...}; an array's last
// entry repeats; a function not named answers 0.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#define ZANTREL_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace zstandin {

using Arg = std::pair<std::string_view, std::string>;

class Standin {
 public:
  // `env_var`: the variable naming this library's behaviour file.
  explicit Standin(const char* env_var);

  // The configured result of this call of `function`, and logs the call.
  int32_t Call(std::string_view function, std::initializer_list<Arg> args = {});
  void Log(std::string_view function, std::initializer_list<Arg> args = {});
  // The behaviour's member `key`, or null.
  const nlohmann::json& Setting(std::string_view key);

 private:
  void LoadOnce();

  const char* env_var_;
  bool loaded_ = false;
  std::string loaded_path_;
  nlohmann::json behaviour_;
  nlohmann::json counts_ = nlohmann::json::object();
};

std::string Hex(const void* pointer);

// Whether calls are logged (ZANTREL_STANDIN_LOG is set): lets a hot path skip building its line.
bool Logging();

}  // namespace zstandin
