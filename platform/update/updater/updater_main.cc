// zantrel-updater: applies a downloaded package after the host has ended. The host starts it
// from the running version's folder; see apply.h for the steps.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/signature/trust.h"
#include "platform/update/updater/apply.h"
#include "platform/update/updater/updater_args.h"

int main(int argc, char** argv) {
  auto args = zupdater::ParseUpdaterArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (!args.ok()) {
    const std::string line = args.error().message + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    return 2;
  }
  return zupdater::ApplyUpdate(*args, zsig::BuiltInTrust());
}
