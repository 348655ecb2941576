#include "platform/vendor/testing/standin_runtime.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>

namespace zstandin {
namespace {

std::mutex& CallMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Standin::Standin(const char* env_var) : env_var_(env_var) {}

// The caller must hold CallMutex, which is not recursive. Only a changed path causes a new read,
// so edits to the same file go unseen. A file that is missing or malformed leaves behaviour_ null,
// and calls then answer 0.
void Standin::LoadOnce() {
  // A new behaviour file (tests running in one process) starts the counts again.
  const char* path = std::getenv(env_var_);
  const std::string named = path != nullptr ? path : "";
  if (loaded_ && named == loaded_path_) return;
  loaded_ = true;
  loaded_path_ = named;
  behaviour_ = nullptr;
  counts_ = nlohmann::json::object();
  if (path == nullptr) return;
  std::ifstream in(path);
  behaviour_ = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (behaviour_.is_discarded()) behaviour_ = nullptr;
}

// The reference points into behaviour_, so it holds until LoadOnce reads another file.
const nlohmann::json& Standin::Setting(std::string_view key) {
  static const nlohmann::json kNull;
  std::lock_guard lock(CallMutex());
  LoadOnce();
  if (!behaviour_.is_object()) return kNull;
  auto it = behaviour_.find(key);
  return it == behaviour_.end() ? kNull : *it;
}

int32_t Standin::Call(std::string_view function, std::initializer_list<Arg> args) {
  Log(function, args);
  std::lock_guard lock(CallMutex());
  LoadOnce();
  const std::string name(function);
  const int64_t call = counts_.value(name, int64_t{0});
  counts_[name] = call + 1;
  if (!behaviour_.is_object() || !behaviour_.contains("results")) return 0;
  const auto& results = behaviour_["results"];
  if (!results.is_object() || !results.contains(name)) return 0;
  const auto& result = results[name];
  if (result.is_number_integer()) return result.get<int32_t>();
  if (result.is_array() && !result.empty()) {
    // With [5, 0], call 0 answers 5, call 1 answers 0, and call 2 is clamped to index 1.
    const size_t index = std::min<size_t>(static_cast<size_t>(call), result.size() - 1);
    if (result[index].is_number_integer()) return result[index].get<int32_t>();
  }
  return 0;
}

void Standin::Log(std::string_view function, std::initializer_list<Arg> args) {
  const char* path = std::getenv("ZANTREL_STANDIN_LOG");
  if (path == nullptr) return;
  std::string line(function);
  for (const Arg& arg : args) {
    line += ' ';
    line += arg.first;
    line += '=';
    line += arg.second;
  }
  char thread[32] = "?";
  pthread_getname_np(pthread_self(), thread, sizeof thread);
  line += " thread=";
  line += thread;
  line += '\n';
  // One append per line, so lines from several threads never interleave.
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

bool Logging() { return std::getenv("ZANTREL_STANDIN_LOG") != nullptr; }

std::string Hex(const void* pointer) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", pointer);
  return buf;
}

}  // namespace zstandin
