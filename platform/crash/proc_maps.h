// The process's mappings from one read of /proc/self/maps: which addresses can be read and
// which loaded file holds an address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zplatform {

struct Mapping {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t offset = 0;
  bool readable = false;
  std::string path;  // empty for anonymous memory; "[stack]" and the like as the kernel writes them
};

struct Module {
  uint64_t base = 0;  // the file's offset-0 mapping
  uint64_t end = 0;   // the end of its last mapping
  std::string path;
  std::string name;  // the last path component
};

class ProcessMaps {
 public:
  static ProcessMaps Read();
  static ProcessMaps Parse(const std::string& text);

  const Mapping* Find(uint64_t address) const;
  // Mapped and readable.
  bool Readable(uint64_t address, uint64_t size) const;
  // The loaded file holding `address`; none for anonymous memory or an unmapped address.
  std::optional<Module> ModuleAt(uint64_t address) const;
  // Every file mapped from offset 0, in address order.
  std::vector<Module> Modules() const;

  const std::vector<Mapping>& mappings() const { return mappings_; }

 private:
  std::vector<Mapping> mappings_;
};

}  // namespace zplatform
