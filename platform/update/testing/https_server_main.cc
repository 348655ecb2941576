// zantrel-update-test-server: the loopback HTTPS server as a program, for tests that drive the
// host from outside. Prints the folder's address on the first line, then one line per request
// ("GET <name>"), and serves until its standard input closes.
//   zantrel-update-test-server <folder> [<name>=trickle|cut|404|redirect-http|no-length]...
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "platform/update/testing/https_server.h"

int main(int argc, char** argv) {
  using zupdate::testing::Fault;
  if (argc < 2) {
    std::fprintf(stderr, "usage: zantrel-update-test-server <folder> [<name>=<fault>]...\n");
    return 2;
  }
  const std::map<std::string, Fault> kinds = {{"trickle", Fault::kTrickle},
                                              {"cut", Fault::kCut},
                                              {"404", Fault::kNotFound},
                                              {"redirect-http", Fault::kRedirectHttp},
                                              {"no-length", Fault::kNoLength}};
  auto server = zupdate::testing::HttpsServer::Start(
      argv[1], {ZANTREL_UPDATE_SERVER_CERT, ZANTREL_UPDATE_SERVER_KEY});
  if (!server.ok()) {
    std::fprintf(stderr, "%s\n", server.error().message.c_str());
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.rfind('=');
    const auto kind = eq == std::string::npos ? kinds.end() : kinds.find(arg.substr(eq + 1));
    if (kind == kinds.end()) {
      std::fprintf(stderr, "unknown fault: %s\n", arg.c_str());
      return 2;
    }
    (*server)->SetFault(arg.substr(0, eq), kind->second);
  }
  std::printf("%s\n", (*server)->address().c_str());
  std::fflush(stdout);

  size_t shown = 0;
  auto show_new = [&] {
    const auto requests = (*server)->requests();
    for (; shown < requests.size(); ++shown) std::printf("GET %s\n", requests[shown].c_str());
    std::fflush(stdout);
  };
  std::jthread reporter([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      show_new();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  char buf[256];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  reporter.request_stop();
  reporter.join();
  show_new();
  return 0;
}
