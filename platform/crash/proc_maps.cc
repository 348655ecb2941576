/*
 * Parses the kernel's list of memory mappings and answers questions about addresses from that
 * snapshot. Read feeds /proc/self/maps to Parse, which fills the vector that Find and Modules
 * scan; Readable and ModuleAt build on those two. Later changes to the address space are not seen.
 */
#include "platform/crash/proc_maps.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zplatform {
namespace {

bool IsFile(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ProcessMaps ProcessMaps::Read() {
  std::ifstream in("/proc/self/maps");
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

ProcessMaps ProcessMaps::Parse(const std::string& text) {
  ProcessMaps maps;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Mapping mapping;
    char perms[8] = {};
    unsigned long long inode = 0;
    int path_at = 0;
    // The five stored fields must all match; %*s and %n do not add to the count. %n gives the
    // position after the padding, so a path containing spaces is kept whole.
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %7s %" SCNx64 " %*s %llu %n",
                    &mapping.start, &mapping.end, perms, &mapping.offset, &inode, &path_at) < 5) {
      continue;
    }
    mapping.readable = perms[0] == 'r';
    if (path_at > 0 && static_cast<size_t>(path_at) <= line.size()) {
      mapping.path = line.substr(static_cast<size_t>(path_at));
    }
    maps.mappings_.push_back(std::move(mapping));
  }
  return maps;
}

const Mapping* ProcessMaps::Find(uint64_t address) const {
  for (const Mapping& mapping : mappings_) {
    if (address >= mapping.start && address < mapping.end) return &mapping;
  }
  return nullptr;
}

bool ProcessMaps::Readable(uint64_t address, uint64_t size) const {
  uint64_t at = address;
  const uint64_t end = address + size;
  // A range that wraps past the top of the address space is refused; an empty one counts as
  // readable.
  if (end < address) return false;
  while (at < end) {
    const Mapping* mapping = Find(at);
    if (mapping == nullptr || !mapping->readable) return false;
    // Jumping to the mapping's end lets a range span adjacent mappings, while a gap makes the next
    // Find fail.
    at = mapping->end;
  }
  return true;
}

std::optional<Module> ProcessMaps::ModuleAt(uint64_t address) const {
  const Mapping* mapping = Find(address);
  if (mapping == nullptr || !IsFile(mapping->path)) return std::nullopt;
  for (const Module& module : Modules()) {
    if (module.path == mapping->path && address >= module.base && address < module.end) {
      return module;
    }
  }
  return std::nullopt;
}

std::vector<Module> ProcessMaps::Modules() const {
  std::vector<Module> modules;
  for (const Mapping& mapping : mappings_) {
    if (!IsFile(mapping.path)) continue;
    if (mapping.offset == 0) {
      // Offset 0 starts a new module, even for a path seen before. Later segments of the same file
      // extend it, provided no other module started in between.
      modules.push_back({mapping.start, mapping.end, mapping.path, LastComponent(mapping.path)});
    } else if (!modules.empty() && modules.back().path == mapping.path) {
      modules.back().end = mapping.end;
    }
  }
  return modules;
}

}  // namespace zplatform
