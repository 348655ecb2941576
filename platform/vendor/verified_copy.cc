#include "platform/vendor/verified_copy.h"

#include <fcntl.h>
#include <sys/mman.h>  // memfd_create
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread/thread_name.h"

namespace zvendor {
namespace {

using zplatform::wait::UniqueFd;

// Large enough to amortise the calls, small enough that a piece is still in the cache when it
// is hashed right after being read.
constexpr size_t kPiece = size_t{1} << 20;

zb::Error Unreadable() { return zb::MakeError(zb::ErrorKind::kUnavailable, {}); }
zb::Error SystemError(int err) {
  return zb::MakeError(zb::ErrorKind::kIo, std::strerror(err));
}

// Reads up to `want` bytes at `dst`; fewer only at the end of the file.
zb::Result<size_t> ReadFully(int fd, uint8_t* dst, size_t want) {
  size_t have = 0;
  while (have < want) {
    const ssize_t n = ::read(fd, dst + have, want - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unreadable();
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  return have;
}

// Writes all of `bytes` to `fd`; the error number on failure.
int WriteFully(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return 0;
}

// Reading the file and filling the memfd's fresh pages cost about as much as hashing, so the
// hash runs on a thread of its own and a verified load costs little more than a plain read and
// hash. Pieces go round a small ring: the reader fills one, hands it to the hasher, writes it to
// the memfd, and reuses it only once it has been hashed. Hasher and memfd see the same bytes of
// the same buffer, so the copy holds exactly what was hashed.
class HashPipeline {
 public:
  HashPipeline() {
    for (auto& piece : pieces_) piece.bytes.resize(kPiece);
    hasher_ = std::jthread([this] { HashMain(); });
  }
  ~HashPipeline() { (void)Finish(); }
  HashPipeline(const HashPipeline&) = delete;
  HashPipeline& operator=(const HashPipeline&) = delete;

  // The next free piece; waits while every piece is still being hashed.
  std::span<uint8_t> Acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return produced_ - hashed_ < kRing; });
    return pieces_[produced_ % kRing].bytes;
  }
  // Hands the acquired piece, holding `size` bytes, to the hasher.
  void Post(size_t size) {
    std::lock_guard lock(mutex_);
    pieces_[produced_ % kRing].size = size;
    ++produced_;
    changed_.notify_all();
  }
  // Waits for the hasher: the digest of every piece posted.
  zsig::Digest Finish() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    }
    if (hasher_.joinable()) hasher_.join();
    return digest_;
  }

 private:
  static constexpr size_t kRing = 4;
  struct Piece {
    std::vector<uint8_t> bytes;
    size_t size = 0;
  };

  void HashMain() {
    zplatform::SetCurrentThreadName("vendor-hash");
    zsig::Sha256 hasher;
    for (uint64_t next = 0;; ++next) {
      const Piece* piece = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return produced_ > next || ended_; });
        if (produced_ == next) break;
        piece = &pieces_[next % kRing];
      }
      hasher.Update({piece->bytes.data(), piece->size});
      std::lock_guard lock(mutex_);
      hashed_ = next + 1;
      changed_.notify_all();
    }
    digest_ = hasher.Finish();
  }

  std::array<Piece, kRing> pieces_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t produced_ = 0;  // guarded by mutex_
  uint64_t hashed_ = 0;    // guarded by mutex_
  bool ended_ = false;     // guarded by mutex_
  zsig::Digest digest_{};  // written by the hasher before it ends
  std::jthread hasher_;    // last: joined before the rest goes
};

zb::Result<HashedFile> CopyAndHash(int fd, size_t size) {
  HashedFile out;
  out.memfd = UniqueFd(::memfd_create("zantrel-vendor", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!out.memfd.valid()) return SystemError(errno);
  HashPipeline pipeline;
  size_t total = 0;
  // No more than fstat's size: a file that grows meanwhile is cut there, for the hash and the
  // copy alike.
  while (total < size) {
    std::span<uint8_t> piece = pipeline.Acquire();
    const size_t want = std::min(piece.size(), size - total);
    size_t got = 0;
    TRY_ASSIGN(got, ReadFully(fd, piece.data(), want));
    pipeline.Post(got);
    if (int error = WriteFully(out.memfd.get(), piece.first(got)); error != 0) {
      return SystemError(error);
    }
    total += got;
    if (got < want) break;
  }
  out.sha256 = pipeline.Finish();
  // Sealed: from here nobody, this process included, can change what was hashed.
  if (::fcntl(out.memfd.get(), F_ADD_SEALS,
              F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return SystemError(errno);
  }
  return out;
}

zb::Result<HashedFile> HashOnly(int fd) {
  HashedFile out;
  zsig::Sha256 hasher;
  std::vector<uint8_t> piece(kPiece);
  for (;;) {
    size_t got = 0;
    TRY_ASSIGN(got, ReadFully(fd, piece.data(), piece.size()));
    hasher.Update({piece.data(), got});
    if (got < piece.size()) break;
  }
  out.sha256 = hasher.Finish();
  return out;
}

}  // namespace

zb::Result<HashedFile> HashFile(const std::filesystem::path& path, const HashOptions& options) {
  // Non-blocking so that a FIFO in the file's place cannot stall the start; it is refused below.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.follow_links ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) return Unreadable();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Unreadable();
  if (::fcntl(fd.get(), F_SETFL, O_RDONLY) != 0) return Unreadable();
  if (options.copy) return CopyAndHash(fd.get(), static_cast<size_t>(st.st_size));
  return HashOnly(fd.get());
}

}  // namespace zvendor
