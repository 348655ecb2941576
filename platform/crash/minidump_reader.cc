/*
 * Turns the bytes of a minidump into a Dump, or stops at the first inconsistency it detects with a
 * message in `error`. Reads go through Reader, which turns file offsets into bounds-checked
 * copies. ReadDump checks the header, then the directory, then walks its entries and dispatches on
 * the stream type; threads and exceptions both get their registers through ReadContext. The field
 * offsets mirror those the writer fills in, so a layout change has to be made on both sides.
 */
#include "platform/crash/minidump_reader.h"

#include <cstring>

#include "platform/crash/minidump_format.h"

namespace zplatform::minidump {
namespace {

class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}

  // Testing `at` first keeps the subtraction from wrapping. With 100 bytes, 8 bytes at 96 fail
  // because 8 > 4, while 0 bytes at 100 pass.
  bool Has(uint64_t at, uint64_t size) const {
    return at <= bytes_.size() && size <= bytes_.size() - at;
  }

  template <typename T>
  bool Get(uint64_t at, T& value) const {
    if (!Has(at, sizeof value)) return false;
    // memcpy, because a file offset need not be aligned for T.
    std::memcpy(&value, bytes_.data() + at, sizeof value);
    return true;
  }

  bool Bytes(uint64_t at, uint64_t size, std::string& out) const {
    if (!Has(at, size)) return false;
    out.assign(bytes_.data() + at, size);
    return true;
  }

  bool String(uint32_t at, std::string& out) const {
    uint32_t length = 0;
    // `length` counts bytes without the terminator, so an odd value cannot be UTF-16. The extra 2
    // demands room for the terminator: "ab" has length 4 and needs 4 + 4 + 2 = 10 bytes.
    if (!Get(at, length) || length % 2 != 0 || !Has(uint64_t{at} + 4, uint64_t{length} + 2)) return false;
    out.clear();
    for (uint32_t i = 0; i < length; i += 2) {
      uint16_t unit = 0;
      Get(uint64_t{at} + 4 + i, unit);
      // A surrogate pair is two units and so yields two '?'.
      out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return true;
  }

 private:
  // A reference, not a copy: the string has to outlive the Reader.
  const std::string& bytes_;
};

bool ReadContext(const Reader& in, uint32_t size, uint32_t rva, uint64_t& rip, uint64_t& rsp) {
  uint32_t flags = 0;
  // The && chain stops at the first failure, so rip and rsp stay untouched when the size or flags
  // do not match exactly.
  return size == kContextSize && in.Has(rva, size) && in.Get(uint64_t{rva} + kContextFlagsAt, flags) &&
         flags == kContextAmd64Full && in.Get(uint64_t{rva} + kRipAt, rip) &&
         in.Get(uint64_t{rva} + kRspAt, rsp);
}

}  // namespace

std::optional<Dump> ReadDump(const std::string& bytes, std::string& error) {
  const Reader in(bytes);
  uint32_t signature = 0, version = 0, count = 0, directory = 0;
  if (!in.Get(0, signature) || !in.Get(4, version) || !in.Get(8, count) || !in.Get(12, directory)) {
    error = "short header";
    return std::nullopt;
  }
  // The upper 16 bits of the version are ignored: 0x0001A793 passes.
  if (signature != kSignature || (version & 0xFFFF) != kVersion) {
    error = "bad signature or version";
    return std::nullopt;
  }
  // The product is formed in 64 bits so that a huge count cannot wrap to a small size.
  if (!in.Has(directory, uint64_t{count} * kDirectoryEntrySize)) {
    error = "directory out of bounds";
    return std::nullopt;
  }
  Dump dump;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = directory + uint64_t{i} * kDirectoryEntrySize;
    uint32_t type = 0, size = 0, rva = 0;
    in.Get(entry, type);
    in.Get(entry + 4, size);
    in.Get(entry + 8, rva);
    // Checked before the type is looked at, so a stream of an unknown type must also lie within
    // the file; it is then skipped.
    if (!in.Has(rva, size)) {
      error = "stream " + std::to_string(type) + " out of bounds";
      return std::nullopt;
    }
    if (type == kSystemInfoStream) {
      // The comma operator stores the message first and then yields nullopt as the return value.
      if (size < kSystemInfoSize) return error = "short system info", std::nullopt;
      in.Get(rva, dump.architecture);
      in.Get(uint64_t{rva} + 20, dump.platform);
      uint32_t csd = 0;
      std::string text;
      // The string is decoded just to prove it is well formed; the text is dropped.
      if (!in.Get(uint64_t{rva} + 24, csd) || !in.String(csd, text)) return error = "bad CSD string", std::nullopt;
    } else if (type == kThreadListStream) {
      uint32_t threads = 0;
      // Two threads need exactly 4 + 2 * 48 = 100 bytes. Once this holds, the fixed-offset reads
      // below stay inside the stream, so their results are ignored.
      if (!in.Get(rva, threads) || size != 4 + uint64_t{threads} * kThreadSize) {
        return error = "bad thread list size", std::nullopt;
      }
      for (uint32_t t = 0; t < threads; ++t) {
        const uint64_t at = rva + 4 + uint64_t{t} * kThreadSize;
        ReadThread thread;
        uint32_t stack_size = 0, stack_rva = 0, context_size = 0, context_rva = 0;
        in.Get(at, thread.id);
        in.Get(at + 24, thread.stack_start);
        in.Get(at + 32, stack_size);
        in.Get(at + 36, stack_rva);
        in.Get(at + 40, context_size);
        in.Get(at + 44, context_rva);
        // A thread without a copied stack has size 0 at offset 0, which passes.
        if (!in.Bytes(stack_rva, stack_size, thread.stack)) return error = "stack out of bounds", std::nullopt;
        if (!ReadContext(in, context_size, context_rva, thread.rip, thread.rsp)) {
          return error = "bad thread context", std::nullopt;
        }
        dump.threads.push_back(std::move(thread));
      }
    } else if (type == kModuleListStream) {
      uint32_t modules = 0;
      if (!in.Get(rva, modules) || size != 4 + uint64_t{modules} * kModuleSize) {
        return error = "bad module list size", std::nullopt;
      }
      for (uint32_t m = 0; m < modules; ++m) {
        const uint64_t at = rva + 4 + uint64_t{m} * kModuleSize;
        ReadModule module;
        uint32_t name = 0, cv_size = 0, cv_rva = 0;
        in.Get(at, module.base);
        in.Get(at + 8, module.size);
        in.Get(at + 20, name);
        in.Get(at + 76, cv_size);
        in.Get(at + 80, cv_rva);
        if (!in.String(name, module.name)) return error = "bad module name", std::nullopt;
        // Size 0 means the module has no build id. Otherwise the id follows a 4-byte signature, so
        // a 24-byte record gives a 20-byte id.
        if (cv_size != 0) {
          std::string record;
          uint32_t cv_signature = 0;
          if (cv_size < 4 || !in.Bytes(cv_rva, cv_size, record) || !in.Get(cv_rva, cv_signature) ||
              cv_signature != kCodeViewElf) {
            return error = "bad CodeView record", std::nullopt;
          }
          module.build_id.assign(record.begin() + 4, record.end());
        }
        dump.modules.push_back(std::move(module));
      }
    } else if (type == kExceptionStream) {
      if (size != kExceptionStreamSize) return error = "bad exception stream size", std::nullopt;
      ReadException exception;
      uint32_t parameters = 0, context_size = 0, context_rva = 0;
      in.Get(rva, exception.thread_id);
      in.Get(uint64_t{rva} + 8, exception.code);
      in.Get(uint64_t{rva} + 24, exception.address);
      in.Get(uint64_t{rva} + 32, parameters);
      // Fifteen parameters fill offsets 40 to 159; a sixteenth would run into the context's size
      // at 160.
      if (parameters > 15) return error = "too many exception parameters", std::nullopt;
      for (uint32_t p = 0; p < parameters; ++p) {
        uint64_t value = 0;
        in.Get(uint64_t{rva} + 40 + p * 8, value);
        exception.parameters.push_back(value);
      }
      in.Get(uint64_t{rva} + 160, context_size);
      in.Get(uint64_t{rva} + 164, context_rva);
      uint64_t rsp = 0;
      if (!ReadContext(in, context_size, context_rva, exception.context_rip, rsp)) {
        return error = "bad exception context", std::nullopt;
      }
      // A repeated exception stream replaces the earlier one, whereas repeated thread or module
      // lists add to their vectors.
      dump.exception = exception;
    }
  }
  return dump;
}

}  // namespace zplatform::minidump
