// Sizes, offsets and ids of the minidump file format that the writer and the tests' reader share.
#pragma once

#include <cstdint>

namespace zplatform::minidump {

inline constexpr uint32_t kSignature = 0x504D444D;  // "MDMP"
inline constexpr uint32_t kVersion = 0xA793;

inline constexpr uint32_t kThreadListStream = 3;
inline constexpr uint32_t kModuleListStream = 4;
inline constexpr uint32_t kExceptionStream = 6;
inline constexpr uint32_t kSystemInfoStream = 7;

inline constexpr uint16_t kArchitectureAmd64 = 9;
inline constexpr uint32_t kPlatformLinux = 0x8201;
inline constexpr uint32_t kCodeViewElf = 0x4270454C;  // "LEpB": ELF build id record

inline constexpr uint32_t kHeaderSize = 32;
inline constexpr uint32_t kDirectoryEntrySize = 12;
inline constexpr uint32_t kSystemInfoSize = 56;
inline constexpr uint32_t kThreadSize = 48;
inline constexpr uint32_t kModuleSize = 108;
inline constexpr uint32_t kExceptionStreamSize = 168;

// The x86-64 thread context.
inline constexpr uint32_t kContextSize = 1232;
inline constexpr uint32_t kContextFlagsAt = 48;
inline constexpr uint32_t kContextAmd64Full = 0x10000F;  // control, integer, segments, floating point
inline constexpr uint32_t kMxCsrAt = 52;
inline constexpr uint32_t kSegCsAt = 56;
inline constexpr uint32_t kSegFsAt = 62;
inline constexpr uint32_t kSegGsAt = 64;
inline constexpr uint32_t kEFlagsAt = 68;
inline constexpr uint32_t kRaxAt = 120;  // then rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8..r15, rip
inline constexpr uint32_t kRspAt = 152;
inline constexpr uint32_t kRipAt = 248;
inline constexpr uint32_t kFloatSaveAt = 256;
inline constexpr uint32_t kFloatSaveSize = 512;

}  // namespace zplatform::minidump
