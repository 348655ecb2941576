// Writes a minidump of one thread: header, stream directory, system information, the thread
// (its x86-64 registers and stack memory), the loaded modules with their ELF build ids and,
// for a fault, the exception. Other threads are left out: their registers cannot be read
// without stopping them.
#pragma once

#include <sys/types.h>
#include <ucontext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/crash/proc_maps.h"

namespace zplatform {

struct MinidumpException {
  uint32_t code = 0;
  uint64_t address = 0;
  std::vector<uint64_t> parameters;  // at most 15 are kept
};

struct MinidumpInput {
  pid_t tid = 0;
  const ucontext_t* context = nullptr;
  std::optional<MinidumpException> exception;  // none for a panic
};

// The whole file's bytes. The stack copied runs from the stack pointer less the 128-byte red
// zone to the end of its mapping, at most 1 MiB; unreadable memory is not copied.
std::string BuildMinidump(const MinidumpInput& input, const ProcessMaps& maps);

// Writes BuildMinidump's bytes to `fd`; false on a short write.
bool WriteMinidump(int fd, const MinidumpInput& input, const ProcessMaps& maps);

// The build id note of the ELF file at `path`; empty when there is none.
std::vector<uint8_t> ElfBuildId(const std::string& path);

}  // namespace zplatform
