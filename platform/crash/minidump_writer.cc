/*
 * Builds a minidump in memory, then sends it to a file descriptor. BuildMinidump reserves the
 * header and directory first, appends the stream data behind them and records each stream's size
 * and offset in the next directory entry. The Append functions share one growing Buffer and hand
 * back offsets from the start of the file, because growth may move the bytes. ProcessMaps decides
 * which stack bytes are read and which modules are listed.
 */
#include "platform/crash/minidump_writer.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/crash/minidump_format.h"

namespace zplatform {
namespace {

namespace md = minidump;

// The x86-64 System V ABI lets a function use 128 bytes below the stack pointer without moving it,
// so live data can sit there.
constexpr uint64_t kRedZone = 128;
constexpr uint64_t kMaxStack = 1024 * 1024;

class Buffer {
 public:
  // File offsets are 32 bits wide, so the buffer must stay below 4 GiB for this cast to keep the
  // value.
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  // Returns the offset of `size` new zero bytes, aligned to 8. The zeros matter: fields that are
  // not Put later read as 0, and AppendString gets its terminator from them.
  uint32_t Reserve(uint32_t size) {
    Align();
    const uint32_t at = this->size();
    bytes_.resize(bytes_.size() + size, '\0');
    return at;
  }
  template <typename T>
  void Put(uint32_t at, T value) {
    // There is no bounds check, so `at` must lie in a reserved block with room for T. memcpy copes
    // with unaligned fields, such as a 64-bit module base 4 bytes into its list.
    std::memcpy(bytes_.data() + at, &value, sizeof value);
  }
  void PutBytes(uint32_t at, const void* data, size_t size) {
    // An empty vector's data() may be null, which memcpy does not accept even for size 0.
    if (size > 0) std::memcpy(bytes_.data() + at, data, size);
  }
  uint32_t Append(const void* data, size_t size) {
    const uint32_t at = Reserve(static_cast<uint32_t>(size));
    PutBytes(at, data, size);
    return at;
  }
  // A length-prefixed UTF-16 string with its terminating zero.
  uint32_t AppendString(const std::string& utf8) {
    const std::u16string text = Utf16(utf8);
    // The prefix counts bytes without the terminator: "ab" reserves 4 + 3 * 2 = 10 bytes and
    // stores 4.
    const uint32_t at = Reserve(static_cast<uint32_t>(4 + (text.size() + 1) * 2));
    Put<uint32_t>(at, static_cast<uint32_t>(text.size() * 2));
    PutBytes(at + 4, text.data(), text.size() * 2);
    return at;
  }
  std::string Take() { return std::move(bytes_); }

 private:
  // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays.
  void Align() { bytes_.resize((bytes_.size() + 7) & ~size_t{7}, '\0'); }

  // Invalid sequences become U+FFFD, one per byte.
  static std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    size_t i = 0;
    while (i < utf8.size()) {
      const auto lead = static_cast<unsigned char>(utf8[i]);
      // The top bits of the lead byte give the sequence length; 0 marks a stray continuation byte
      // or a lead of 0xF8 and above.
      size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
      uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
      // The bounds test protects the loop below, which reads up to i + length - 1.
      bool valid = length != 0 && i + length <= utf8.size();
      for (size_t k = 1; valid && k < length; ++k) {
        const auto next = static_cast<unsigned char>(utf8[i + k]);
        valid = (next & 0xC0) == 0x80;
        // Each continuation byte adds 6 bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
        code = (code << 6) | (next & 0x3F);
      }
      // Correct bit patterns can still encode nothing valid: overlong forms such as C0 80, values
      // above U+10FFFF and surrogates are refused.
      if (valid && ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
                    (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
                    (code >= 0xD800 && code <= 0xDFFF))) {
        valid = false;
      }
      if (!valid) {
        out.push_back(u'\uFFFD');
        ++i;
        continue;
      }
      if (code >= 0x10000) {
        // U+1F600 less 0x10000 is 0xF600, which splits into 0xD800 + 0x3D = 0xD83D and 0xDC00 +
        // 0x200 = 0xDE00.
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
      } else {
        out.push_back(static_cast<char16_t>(code));
      }
      i += length;
    }
    return out;
  }

  std::string bytes_;
};

struct Location {
  uint32_t size = 0;
  uint32_t rva = 0;
};

uint32_t AppendContext(Buffer& out, const ucontext_t& context) {
  const uint32_t at = out.Reserve(md::kContextSize);
  const auto& g = context.uc_mcontext.gregs;
  out.Put<uint32_t>(at + md::kContextFlagsAt, md::kContextAmd64Full);
  // One 64-bit slot packs the selectors: cs in bits 0-15, gs in 16-31, fs in 32-47.
  const auto csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
  out.Put<uint16_t>(at + md::kSegCsAt, static_cast<uint16_t>(csgsfs & 0xFFFF));
  out.Put<uint16_t>(at + md::kSegGsAt, static_cast<uint16_t>((csgsfs >> 16) & 0xFFFF));
  out.Put<uint16_t>(at + md::kSegFsAt, static_cast<uint16_t>((csgsfs >> 32) & 0xFFFF));
  out.Put<uint32_t>(at + md::kEFlagsAt, static_cast<uint32_t>(g[REG_EFL]));
  // The order is that of the file's context, not of the REG_ constants. With 8 bytes each, rsp
  // lands at 120 + 4 * 8 = 152 and rip at 120 + 16 * 8 = 248, where the reader looks.
  const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                       REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15,
                       REG_RIP};
  uint32_t reg_at = at + md::kRaxAt;
  for (int reg : order) {
    out.Put<uint64_t>(reg_at, static_cast<uint64_t>(g[reg]));
    reg_at += 8;
  }
  // With no saved floating-point state, this area and mxcsr stay zero.
  if (context.uc_mcontext.fpregs != nullptr) {
    static_assert(sizeof(*context.uc_mcontext.fpregs) == md::kFloatSaveSize);
    out.PutBytes(at + md::kFloatSaveAt, context.uc_mcontext.fpregs, md::kFloatSaveSize);
    out.Put<uint32_t>(at + md::kMxCsrAt, context.uc_mcontext.fpregs->mxcsr);
  }
  return at;
}

// The stack from below the red zone to the end of the mapping holding the stack pointer.
Location AppendStack(Buffer& out, uint64_t sp, const ProcessMaps& maps, uint64_t& start) {
  // Clamped to 0 so that a small sp does not wrap. `start` is set even when nothing is copied; the
  // thread then records this address with size 0.
  start = sp >= kRedZone ? sp - kRedZone : 0;
  const Mapping* mapping = maps.Find(sp);
  if (mapping == nullptr || !mapping->readable) return {};
  // The red zone may reach below the mapping: with sp 0x1040 and a mapping from 0x1000, start
  // becomes 0x1000 instead of 0xFC0.
  start = std::max(start, mapping->start);
  const uint64_t end = std::min(mapping->end, start + kMaxStack);
  const auto size = static_cast<uint32_t>(end - start);
  // Copies straight from live memory, so `maps` must describe this process and still be current.
  return {size, out.Append(reinterpret_cast<const void*>(start), size)};
}

uint32_t AppendSystemInfo(Buffer& out) {
  const uint32_t at = out.Reserve(md::kSystemInfoSize);
  out.Put<uint16_t>(at, md::kArchitectureAmd64);
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  // A sysconf failure returns -1 and is stored as 1; counts above 255 are capped to fit the byte.
  out.Put<uint8_t>(at + 6, static_cast<uint8_t>(std::clamp<long>(cpus, 1, 255)));
  utsname name{};
  if (::uname(&name) == 0) {
    unsigned major = 0, minor = 0, build = 0;
    // "6.8.0-45-generic" gives 6, 8 and 0; parts that do not parse stay 0.
    std::sscanf(name.release, "%u.%u.%u", &major, &minor, &build);
    out.Put<uint32_t>(at + 8, major);
    out.Put<uint32_t>(at + 12, minor);
    out.Put<uint32_t>(at + 16, build);
  }
  out.Put<uint32_t>(at + 20, md::kPlatformLinux);
  // Written even when uname fails, because the reader rejects a dump without a valid string here.
  const uint32_t csd = out.AppendString(::uname(&name) == 0 ? name.version : "");
  out.Put<uint32_t>(at + 24, csd);
  return at;
}

uint32_t AppendModules(Buffer& out, const std::vector<Module>& modules) {
  // The entries must be contiguous, so the whole table is reserved before names and build ids are
  // appended behind it.
  const uint32_t at = out.Reserve(4 + md::kModuleSize * static_cast<uint32_t>(modules.size()));
  out.Put<uint32_t>(at, static_cast<uint32_t>(modules.size()));
  for (size_t i = 0; i < modules.size(); ++i) {
    const Module& module = modules[i];
    const uint32_t entry = at + 4 + md::kModuleSize * static_cast<uint32_t>(i);
    out.Put<uint64_t>(entry, module.base);
    // The field has 32 bits; a larger span is stored as UINT32_MAX rather than as its low bits.
    out.Put<uint32_t>(entry + 8, static_cast<uint32_t>(std::min<uint64_t>(module.end - module.base, UINT32_MAX)));
    out.Put<uint32_t>(entry + 20, out.AppendString(module.path));
    const std::vector<uint8_t> build_id = ElfBuildId(module.path);
    // Without an id the record's size and offset stay 0, which the reader takes as no build id.
    if (!build_id.empty()) {
      const uint32_t cv = out.Reserve(static_cast<uint32_t>(4 + build_id.size()));
      out.Put<uint32_t>(cv, md::kCodeViewElf);
      out.PutBytes(cv + 4, build_id.data(), build_id.size());
      out.Put<uint32_t>(entry + 76, static_cast<uint32_t>(4 + build_id.size()));
      out.Put<uint32_t>(entry + 80, cv);
    }
  }
  return at;
}

bool ReadAt(int fd, void* data, size_t size, off_t offset) {
  return ::pread(fd, data, size, offset) == static_cast<ssize_t>(size);
}

}  // namespace

std::vector<uint8_t> ElfBuildId(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<uint8_t> id;
  Elf64_Ehdr header{};
  // The segments are read as Elf64_Phdr, so 32-bit files and other entry sizes are turned away
  // here.
  if (ReadAt(fd, &header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_phentsize == sizeof(Elf64_Phdr)) {
    for (unsigned i = 0; i < header.e_phnum && id.empty(); ++i) {
      Elf64_Phdr segment{};
      if (!ReadAt(fd, &segment, sizeof segment, static_cast<off_t>(header.e_phoff + i * sizeof segment))) break;
      // p_filesz comes from the file, so the limit bounds the allocation below.
      if (segment.p_type != PT_NOTE || segment.p_filesz > 65536) continue;
      std::vector<uint8_t> notes(segment.p_filesz);
      if (!ReadAt(fd, notes.data(), notes.size(), static_cast<off_t>(segment.p_offset))) continue;
      size_t at = 0;
      while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
        Elf64_Nhdr note{};
        std::memcpy(&note, notes.data() + at, sizeof note);
        const size_t name_at = at + sizeof note;
        // Name and descriptor are each padded to 4 bytes: with a 4-byte name and a 20-byte id, the
        // id starts 12 + 4 = 16 bytes into the note and the next note at 36.
        const size_t desc_at = name_at + ((note.n_namesz + 3) & ~size_t{3});
        const size_t next = desc_at + ((note.n_descsz + 3) & ~size_t{3});
        if (next > notes.size()) break;
        // The name length 4 includes the terminating zero of "GNU".
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
            std::memcmp(notes.data() + name_at, "GNU", 4) == 0) {
          id.assign(notes.begin() + static_cast<long>(desc_at),
                    notes.begin() + static_cast<long>(desc_at + note.n_descsz));
          break;
        }
        at = next;
      }
    }
  }
  ::close(fd);
  return id;
}

std::string BuildMinidump(const MinidumpInput& input, const ProcessMaps& maps) {
  Buffer out;
  // Must equal the number of add_stream calls below, since it sizes the directory. Three entries
  // span 32 to 68, so the next block starts at 72.
  const uint32_t streams = input.exception ? 4 : 3;
  const uint32_t header = out.Reserve(md::kHeaderSize);
  const uint32_t directory = out.Reserve(md::kDirectoryEntrySize * streams);
  out.Put<uint32_t>(header, md::kSignature);
  out.Put<uint32_t>(header + 4, md::kVersion);
  out.Put<uint32_t>(header + 8, streams);
  out.Put<uint32_t>(header + 12, directory);
  out.Put<uint32_t>(header + 20, static_cast<uint32_t>(std::time(nullptr)));
  uint32_t entry = directory;
  const auto add_stream = [&](uint32_t type, uint32_t size, uint32_t rva) {
    out.Put<uint32_t>(entry, type);
    out.Put<uint32_t>(entry + 4, size);
    out.Put<uint32_t>(entry + 8, rva);
    entry += md::kDirectoryEntrySize;
  };

  add_stream(md::kSystemInfoStream, md::kSystemInfoSize, AppendSystemInfo(out));

  // The context pointer must not be null. The thread and the exception both refer to this one
  // copy.
  const uint32_t context = AppendContext(out, *input.context);
  uint64_t stack_start = 0;
  const auto sp = static_cast<uint64_t>(input.context->uc_mcontext.gregs[REG_RSP]);
  const Location stack = AppendStack(out, sp, maps, stack_start);
  const uint32_t threads = out.Reserve(4 + md::kThreadSize);
  out.Put<uint32_t>(threads, 1);
  const uint32_t thread = threads + 4;
  out.Put<uint32_t>(thread, static_cast<uint32_t>(input.tid));
  out.Put<uint64_t>(thread + 24, stack_start);
  out.Put<uint32_t>(thread + 32, stack.size);
  out.Put<uint32_t>(thread + 36, stack.rva);
  out.Put<uint32_t>(thread + 40, md::kContextSize);
  out.Put<uint32_t>(thread + 44, context);
  add_stream(md::kThreadListStream, 4 + md::kThreadSize, threads);

  const std::vector<Module> modules = maps.Modules();
  add_stream(md::kModuleListStream, 4 + md::kModuleSize * static_cast<uint32_t>(modules.size()),
             AppendModules(out, modules));

  if (input.exception) {
    const MinidumpException& exception = *input.exception;
    const uint32_t at = out.Reserve(md::kExceptionStreamSize);
    out.Put<uint32_t>(at, static_cast<uint32_t>(input.tid));
    out.Put<uint32_t>(at + 8, exception.code);
    out.Put<uint64_t>(at + 24, exception.address);
    // Parameters start at 40, so fifteen end at 160, where the context's size is stored.
    const size_t count = std::min<size_t>(exception.parameters.size(), 15);
    out.Put<uint32_t>(at + 32, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
      out.Put<uint64_t>(at + 40 + static_cast<uint32_t>(i) * 8, exception.parameters[i]);
    }
    out.Put<uint32_t>(at + 160, md::kContextSize);
    out.Put<uint32_t>(at + 164, context);
    add_stream(md::kExceptionStream, md::kExceptionStreamSize, at);
  }
  return out.Take();
}

bool WriteMinidump(int fd, const MinidumpInput& input, const ProcessMaps& maps) {
  const std::string bytes = BuildMinidump(input, maps);
  size_t written = 0;
  while (written < bytes.size()) {
    // A write may accept fewer bytes than asked, so the loop resumes after those taken; EINTR just
    // retries.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // Bytes already written remain in the file, and `fd` stays open for the caller.
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zplatform
