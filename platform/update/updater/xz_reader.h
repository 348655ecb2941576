// Decompresses an .xz file on a thread of its own ("updater-xz") while the caller unpacks what
// came out before, as `xz -d | tar -x` does with two processes: a package's extraction then
// costs about the slower of the two, not their sum.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "base/result.h"

namespace zupdater {

class XzReader {
 public:
  [[nodiscard]] static zb::Result<std::unique_ptr<XzReader>> Open(const std::filesystem::path& path);
  ~XzReader();  // stops and joins the thread
  XzReader(const XzReader&) = delete;
  XzReader& operator=(const XzReader&) = delete;

  // The next decompressed bytes, valid until the next call; empty at the end of the data. An
  // error when the file is not whole, valid xz.
  [[nodiscard]] zb::Result<std::span<const uint8_t>> Next();

 private:
  explicit XzReader(int fd);
  void Decode(std::stop_token stop);

  static constexpr size_t kBlock = 1 << 20;
  static constexpr size_t kQueued = 8;  // blocks waiting at most: 8 MiB ahead of the caller

  int fd_;
  std::mutex mu_;
  std::condition_variable_any changed_;
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;  // not zeroed: the decoder fills it
    size_t size = 0;
  };
  std::deque<Block> ready_;                  // guarded by mu_
  bool finished_ = false;                    // guarded by mu_
  std::optional<std::string> error_;         // guarded by mu_
  Block current_;                            // the caller's block
  std::jthread thread_;                      // last: starts after the members it uses
};

}  // namespace zupdater
