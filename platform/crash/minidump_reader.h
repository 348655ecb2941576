// A minidump reader for tests: every offset and size is checked against the file, so a broken
// dump fails the read instead of the test process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zplatform::minidump {

struct ReadThread {
  uint32_t id = 0;
  uint64_t rip = 0;
  uint64_t rsp = 0;
  uint64_t stack_start = 0;
  std::string stack;  // the copied stack memory
};

struct ReadModule {
  uint64_t base = 0;
  uint32_t size = 0;
  std::string name;  // as UTF-8; only ASCII names are expected in tests
  std::vector<uint8_t> build_id;
};

struct ReadException {
  uint32_t thread_id = 0;
  uint32_t code = 0;
  uint64_t address = 0;
  std::vector<uint64_t> parameters;
  uint64_t context_rip = 0;
};

struct Dump {
  uint16_t architecture = 0;
  uint32_t platform = 0;
  std::vector<ReadThread> threads;
  std::vector<ReadModule> modules;
  std::optional<ReadException> exception;
};

// Nullopt, with `error` set, for anything out of bounds or malformed.
std::optional<Dump> ReadDump(const std::string& bytes, std::string& error);

}  // namespace zplatform::minidump
