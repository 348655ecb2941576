// The host operations on files: reading a whole file, writing bytes and writing the run's result.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <v8-array-buffer.h>
#include <v8-primitive.h>
#include <v8-typed-array.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/utf8.h"
#include "host/src/script/host_ops_args.h"
#include "host/src/script/host_ops_entries.h"
#include "host/src/script/script_messages.h"

namespace zantrel_host::hostops {
namespace {

// Closes the descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// 0 on success, else the errno of the failure. A write that makes no progress is reported as
// the write-zero kind through `wrote_zero`.
int WriteWholeFile(const std::string& path, const uint8_t* data, size_t length, bool& wrote_zero) {
  wrote_zero = false;
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return errno;
  while (length > 0) {
    const ssize_t n = ::write(fd.get(), data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) {
      wrote_zero = true;
      return 0;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

// Writes or throws the exception of the I/O error; true when written.
bool WriteOrThrow(zrt::OpCall& call, const std::string& path, const uint8_t* data, size_t length) {
  bool wrote_zero = false;
  const int error = WriteWholeFile(path, data, length, wrote_zero);
  if (wrote_zero) {
    call.Throw(zrt::OpError::Io(zrt::IoErrorKind::kWriteZero, std::string(msg::kWriteZero)));
    return false;
  }
  if (error != 0) {
    call.Throw(zrt::OpError::FromErrno(error));
    return false;
  }
  return true;
}

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

void ReadFile(zrt::OpCall& call) {
  auto path = StringArg(call, 0);
  if (!path) return;
  Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
    call.Throw(zrt::OpError::FromErrno(errno));
    return;
  }
  // The size is a hint: the file may change while it is read, so reading goes on to the end.
  // One spare byte lets the read that finds the end come without growing the buffer.
  size_t capacity = (info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0) + 1;
  std::unique_ptr<uint8_t, FreeDeleter> bytes(static_cast<uint8_t*>(std::malloc(capacity)));
  size_t length = 0;
  for (;;) {
    if (length == capacity) {
      // Only a file that grew since fstat (or a special file) gets here.
      const size_t grown = capacity < 4096 ? 4096 : capacity * 2;
      auto* moved = bytes ? static_cast<uint8_t*>(std::realloc(bytes.get(), grown)) : nullptr;
      if (moved == nullptr) {
        call.Throw(zrt::OpError::Type(std::string(msg::kArrayAllocFailed)));
        return;
      }
      (void)bytes.release();
      bytes.reset(moved);
      capacity = grown;
    }
    if (bytes == nullptr) {
      call.Throw(zrt::OpError::Type(std::string(msg::kArrayAllocFailed)));
      return;
    }
    const ssize_t n = ::read(fd.get(), bytes.get() + length, capacity - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      call.Throw(zrt::OpError::FromErrno(errno));
      return;
    }
    if (n == 0) break;
    length += static_cast<size_t>(n);
  }
  if (length > v8::TypedArray::kMaxLength) {
    call.Throw(zrt::OpError::Type(std::string(msg::kArrayAllocFailed)));
    return;
  }
  v8::Isolate* isolate = call.isolate();
  v8::Local<v8::ArrayBuffer> buffer;
  if (length == 0) {
    buffer = v8::ArrayBuffer::New(isolate, 0);
  } else {
    // The buffer takes the bytes over: no copy.
    std::shared_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(
        bytes.get(), length, [](void* data, size_t, void*) { std::free(data); }, nullptr);
    (void)bytes.release();
    buffer = v8::ArrayBuffer::New(isolate, std::move(store));
  }
  call.Return(v8::Uint8Array::New(buffer, 0, length));
}

void WriteResult(zrt::OpCall& call) {
  auto text = StringArg(call, 0);
  if (!text) return;
  const Shared& shared = SharedOf(call);
  v8::Isolate* isolate = call.isolate();
  if (!shared.out_path) {
    text->push_back('\n');
    std::fwrite(text->data(), 1, text->size(), stdout);
    std::fflush(stdout);
    call.Return(v8::String::Empty(isolate));
    return;
  }
  const std::string path = shared.out_path->string();
  if (!WriteOrThrow(call, path, reinterpret_cast<const uint8_t*>(text->data()), text->size())) {
    return;
  }
  const std::string shown = zb::Utf8Lossy(path);
  v8::Local<v8::String> result;
  if (!v8::String::NewFromUtf8(isolate, shown.data(), v8::NewStringType::kNormal,
                               static_cast<int>(shown.size()))
           .ToLocal(&result)) {
    call.Throw(zrt::OpError::Generic(std::string(msg::kStringAllocFailed)));
    return;
  }
  call.Return(result);
}

void WriteFile(zrt::OpCall& call) {
  auto path = StringArg(call, 0);
  if (!path) return;
  auto data = TypedArrayArg(call, 1, ViewKind::kUint8Array);
  if (!data) return;
  if (!WriteOrThrow(call, *path, data->data, data->length)) return;
  call.ReturnNull();
}

}  // namespace zantrel_host::hostops
