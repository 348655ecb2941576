// A stand-in browser for the environment's tests: it speaks the protocol pipe (fds 3 and 4) and
// answers Browser.getVersion as its --fake-mode switch says: "error" (an error reply),
// "no-product" (a result without a product) or "exit" (ends at once with code 3). Every other
// call gets an empty result; Browser.close or the pipe's end ends it.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Reply(const std::string& text) {
  const std::string out = text + std::string(1, '\0');
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(4, out.data() + done, out.size() - done);
    if (n <= 0) std::exit(1);
    done += static_cast<size_t>(n);
  }
}

// The value of "id" in a request; requests come from our own writer, one object each.
std::string IdOf(const std::string& request) {
  const size_t at = request.find("\"id\":");
  if (at == std::string::npos) return "0";
  size_t end = at + 5;
  while (end < request.size() && request[end] >= '0' && request[end] <= '9') ++end;
  return request.substr(at + 5, end - at - 5);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--fake-mode=")) mode = std::string(arg.substr(12));
  }
  if (mode == "exit") return 3;
  std::string pending;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(3, buf, sizeof buf);
    if (n <= 0) return 0;
    pending.append(buf, static_cast<size_t>(n));
    size_t nul;
    while ((nul = pending.find('\0')) != std::string::npos) {
      const std::string request = pending.substr(0, nul);
      pending.erase(0, nul + 1);
      const std::string id = IdOf(request);
      if (request.find("\"Browser.close\"") != std::string::npos) return 0;
      if (request.find("\"Browser.getVersion\"") != std::string::npos && mode == "error") {
        Reply("{\"id\":" + id + ",\"error\":{\"code\":-32000,\"message\":\"refused\"}}");
      } else if (request.find("\"Browser.getVersion\"") != std::string::npos &&
                 mode != "no-product") {
        Reply("{\"id\":" + id + ",\"result\":{\"product\":\"Chrome/1.2.3.4\"}}");
      } else {
        Reply("{\"id\":" + id + ",\"result\":{}}");
      }
    }
  }
}
