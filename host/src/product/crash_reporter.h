// The crash reporter: fatal signals become reports of kind "seh" with a minidump beside them,
// written by the "host-crash" thread while the failing thread waits (at most 30 s).
#pragma once

#include <filesystem>

#include "host/src/product/crash_report.h"

namespace zantrel_host {

// Creates the crash folder, applies retention, stores the config and (the first time only)
// starts "host-crash" and installs the signal handlers. Every failure is silent.
void InstallCrashReporter(CrashConfig config);

// Installs the signal handlers again once the reporter is installed: a vendor library may have
// put its own in place.
void ReinstallCrashHandlers();

// Keeps the 5 newest minidumps and the 20 newest reports, and removes files a crash left
// half-written (".tmp").
void ApplyCrashRetention(const std::filesystem::path& folder);

}  // namespace zantrel_host
