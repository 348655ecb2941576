/*
 * A worker thread reads the file and decompresses it into 1 MiB blocks, and Next() hands them to
 * the caller one at a time from a bounded queue. The queue, the finished flag and the error are
 * shared under one mutex, and one condition variable wakes both sides: the caller for a block, the
 * worker for room. Blocks queued before a failure are still delivered, and the error is reported
 * after them.
 */
#include "platform/update/updater/xz_reader.h"

#include <fcntl.h>
#include <lzma.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/update/updater/messages.h"

namespace zupdater {

zb::Result<std::unique_ptr<XzReader>> XzReader::Open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return zb::MakeError(zb::ErrorKind::kIo, msg::CannotRead(path.string(), std::strerror(errno)));
  }
  return std::unique_ptr<XzReader>(new XzReader(fd));
}

XzReader::XzReader(int fd) : fd_(fd), thread_([this](std::stop_token stop) { Decode(stop); }) {}

XzReader::~XzReader() {
  // The worker may be waiting on a full queue, and the stop request ends that wait. The descriptor
  // is closed only after the join, because Decode() reads from it.
  thread_.request_stop();
  thread_.join();
  ::close(fd_);
}

zb::Result<std::span<const uint8_t>> XzReader::Next() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
  if (ready_.empty()) {
    if (error_) return zb::MakeError(zb::ErrorKind::kInvalidInput, *error_);
    return std::span<const uint8_t>();
  }
  // Replacing current_ frees the previous block, which is what ends the life of the span returned
  // before.
  current_ = std::move(ready_.front());
  ready_.pop_front();
  changed_.notify_all();
  return std::span<const uint8_t>(current_.bytes.get(), current_.size);
}

void XzReader::Decode(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "updater-xz");
  lzma_stream stream = LZMA_STREAM_INIT;
  std::optional<std::string> error;
  if (lzma_stream_decoder(&stream, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
    error = "xz: cannot start the decoder";
  }
  std::vector<uint8_t> in(kBlock);
  Block out{std::unique_ptr<uint8_t[]>(new uint8_t[kBlock]), 0};
  stream.next_out = out.bytes.get();
  stream.avail_out = kBlock;
  lzma_action action = LZMA_RUN;
  while (!error && !stop.stop_requested()) {
    if (stream.avail_in == 0 && action == LZMA_RUN) {
      const ssize_t n = ::read(fd_, in.data(), in.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::string("xz: ") + std::strerror(errno);
        break;
      }
      stream.next_in = in.data();
      stream.avail_in = static_cast<size_t>(n);
      // With LZMA_CONCATENATED another stream could follow, so the decoder reports the end only
      // after it is given LZMA_FINISH.
      if (n == 0) action = LZMA_FINISH;
    }
    const lzma_ret ret = lzma_code(&stream, action);
    const bool end = ret == LZMA_STREAM_END;
    if (ret != LZMA_OK && !end) {
      error = ret == LZMA_BUF_ERROR ? "xz: the data ends early"
                                    : "xz: not valid (" + std::to_string(ret) + ")";
      break;
    }
    if (stream.avail_out == 0 || end) {
      out.size = kBlock - stream.avail_out;
      std::unique_lock lock(mu_);
      changed_.wait(lock, stop, [this] { return ready_.size() < kQueued; });
      if (stop.stop_requested()) break;
      // The end can arrive with nothing new in the block; queuing it would give the caller an
      // empty span, which means the end of the data.
      if (out.size > 0) ready_.push_back(std::move(out));
      changed_.notify_all();
      lock.unlock();
      if (end) break;
      out = Block{std::unique_ptr<uint8_t[]>(new uint8_t[kBlock]), 0};
      stream.next_out = out.bytes.get();
      stream.avail_out = kBlock;
    }
  }
  lzma_end(&stream);
  std::lock_guard lock(mu_);
  finished_ = true;
  error_ = std::move(error);
  changed_.notify_all();
}

}  // namespace zupdater
