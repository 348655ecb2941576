// The loader against the stand-in libraries in temporary folders, with keys made per test run:
// what lies beside the executable, how it is signed, and what gets loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/signature/sha256.h"
#include "platform/signature/signing.h"
#include "platform/signature/statement.h"
#include "platform/vendor/abi/zv_streamline.h"
#include "platform/vendor/abi/zv_xess.h"
#include "platform/vendor/vendor_library.h"

namespace zvendor {
namespace {

namespace fs = std::filesystem;

// Holds one folder per build variant: "full" with every export, "nolast" without the last one.
const fs::path kStandins = ZANTREL_STANDIN_DIR;

constexpr const char* kSl = "libsl.interposer.so";
constexpr const char* kFfxLoader = "libamd_fidelityfx_loader_dx12.so";
constexpr const char* kFfxUpscaler = "libamd_fidelityfx_upscaler_dx12.so";
constexpr const char* kFfxFramegen = "libamd_fidelityfx_framegeneration_dx12.so";
constexpr const char* kXess = "libxess.so";

// A file that cannot be opened gives an empty string, which lets a test check a log that was never
// created. Binary mode matters because Sign hashes what this returns.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives each test its own folder, with exe() playing the executable's directory, a fresh call log
// and two key pairs. Tests arrange files with Place and Sign, then call Load.
class VendorLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The process id separates parallel test processes and the counter separates tests within one.
    // The remove_all below clears what an earlier process with the same id may have left.
    dir_ = fs::path(::testing::TempDir()) /
           ("vendor-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "exe");
    auto vendor = zsig::GenerateKeyPair();
    auto stranger = zsig::GenerateKeyPair();
    ASSERT_TRUE(vendor.ok() && stranger.ok());
    vendor_ = *vendor;
    stranger_ = *stranger;
    // Only vendor_ enters the trust table. A signature by stranger_ is well formed but comes from
    // a key the loader does not accept.
    keys_ = {{zsig::Purpose::kVendor, vendor_.public_key}};
    trust_.keys = keys_;
    log_ = dir_ / "calls.log";
    ::setenv("ZANTREL_STANDIN_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZANTREL_STANDIN_LOG");
    fs::remove_all(dir_);
  }

  fs::path exe() const { return dir_ / "exe"; }

  // Copies a stand-in ("full" or "nolast") into `where` under its own name.
  void Place(const char* file, const char* variant = "full", fs::path where = {}) {
    // An empty path stands for exe(), since a default argument cannot call a member function.
    if (where.empty()) where = exe();
    fs::copy_file(kStandins / variant / file, where / file, fs::copy_options::overwrite_existing);
  }

  // Writes `<file>.sig` for the file as it is now.
  void Sign(const char* file, const zsig::KeyPair* key = nullptr, fs::path where = {}) {
    if (where.empty()) where = exe();
    // The digest is of the bytes at this moment, so a test that changes the file afterwards makes
    // the signature stale. The statement holds the bare file name, as the loader's does.
    const std::string bytes = ReadText(where / file);
    const auto digest = zsig::Sha256Of(
        {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    auto record =
        zsig::SignStatement((key ? *key : vendor_).private_key, zsig::VendorStatement(file, digest));
    ASSERT_TRUE(record.ok());
    const auto out = zsig::SerializeSignatureRecord(*record);
    // The temporary stream closes at the end of this statement, so the signature is on disk when
    // Sign returns.
    std::ofstream(where / (std::string(file) + ".sig"), std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), out.size());
  }

  void PlaceSigned(const char* file, const char* variant = "full") {
    Place(file, variant);
    Sign(file);
  }

  std::string Path(const char* file) const { return (exe() / file).string(); }

  zb::Result<VendorLibrary> Load(const VendorRow& row, const LoadHooks& hooks = {}) {
    return LoadVendorLibrary(row, exe(), trust_, hooks);
  }

  fs::path dir_;
  fs::path log_;
  zsig::KeyPair vendor_, stranger_;
  std::vector<zsig::TrustedKey> keys_;
  zsig::TrustTable trust_;
};

// These hints are spelled out rather than taken from the rows, so a change of the user's message
// shows up as a failing test.
constexpr const char* kSlMissing = " missing (python -I native/sdk/fetch.py --copy-to <exe dir>)";
constexpr const char* kFfxMissing =
    " missing (python -I native/sdk/fetch.py --ffx --copy-to <exe dir>)";
constexpr const char* kXessMissing =
    " missing (python -I native/sdk/fetch.py --xess --copy-to <exe dir>)";

// The cases use three codes: 0x800b0100 when there is no signature file to read, 0x800b0109 for a
// key outside the trust table, and 0x80096010 when the signature does not fit the file's name and
// bytes.
std::string NotValid(const std::string& path, const char* code) {
  return path + ": signature not valid (WinVerifyTrust " + code + ")";
}

TEST_F(VendorLibraryTest, RefusalsNameTheFileAndTheReason) {
  // Each case arranges the folder, loads one row and compares the whole message. `want` is a
  // function, so the expected text is built only when its case is checked.
  struct Case {
    const char* name;
    const VendorRow* row;
    std::function<void()> arrange;
    std::function<std::string()> want;
  } cases[] = {
      {"missing", &kStreamlineRow, [] {}, [&] { return Path(kSl) + kSlMissing; }},
      {"a folder of that name", &kXessRow, [&] { fs::create_directory(exe() / kXess); },
       [&] { return Path(kXess) + kXessMissing; }},
      {"unsigned", &kXessRow, [&] { Place(kXess); },
       [&] { return NotValid(Path(kXess), "0x800b0100"); }},
      {"a folder as the signature", &kXessRow,
       [&] {
         Place(kXess);
         // A directory at the signature's path is reported like an absent signature, not like a
         // broken one.
         fs::create_directory(exe() / "libxess.so.sig");
       },
       [&] { return NotValid(Path(kXess), "0x800b0100"); }},
      {"unknown key", &kXessRow,
       [&] {
         Place(kXess);
         Sign(kXess, &stranger_);
       },
       [&] { return NotValid(Path(kXess), "0x800b0109"); }},
      {"one byte changed", &kXessRow,
       [&] {
         PlaceSigned(kXess);
         // Opening for both reading and writing keeps the content, so one byte at offset 1000
         // changes and the length stays the same.
         std::fstream f(exe() / kXess, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(1000);
         f.put('\x5a');
       },
       [&] { return NotValid(Path(kXess), "0x80096010"); }},
      {"truncated signature", &kXessRow,
       [&] {
         PlaceSigned(kXess);
         // The file exists but its record is cut short, so the answer is a bad signature rather
         // than a missing one.
         fs::resize_file(exe() / "libxess.so.sig", 75);
       },
       [&] { return NotValid(Path(kXess), "0x80096010"); }},
      {"another file's signature", &kXessRow,
       [&] {
         // This signature is genuine, but its statement covers the name and digest of another
         // file.
         PlaceSigned(kFfxLoader);
         Place(kXess);
         fs::copy_file(exe() / (std::string(kFfxLoader) + ".sig"), exe() / "libxess.so.sig");
       },
       [&] { return NotValid(Path(kXess), "0x80096010"); }},
      {"the same bytes signed under another name", &kXessRow,
       [&] {
         fs::create_directory(dir_ / "other");
         Place(kXess, "full", dir_ / "other");
         // Place copies a file only under its own name, so the rename is what makes Sign put the
         // other name in the statement. The digest then matches libxess.so and only the name
         // differs, which shows that the name is signed too.
         fs::rename(dir_ / "other" / kXess, dir_ / "other" / kSl);
         Sign(kSl, nullptr, dir_ / "other");
         Place(kXess);
         fs::copy_file(dir_ / "other" / (std::string(kSl) + ".sig"), exe() / "libxess.so.sig");
       },
       [&] { return NotValid(Path(kXess), "0x80096010"); }},
      {"no frame-generation provider", &kFfxRow,
       [&] {
         // The providers are never loaded by the loader itself, yet the whole row is refused when
         // one is absent.
         PlaceSigned(kFfxLoader);
         PlaceSigned(kFfxUpscaler);
       },
       [&] { return Path(kFfxFramegen) + kFfxMissing; }},
      {"the first failure ends the row", &kFfxRow, [&] { Place(kFfxLoader); },
       [&] { return NotValid(Path(kFfxLoader), "0x800b0100"); }},
      {"lacking the last export: sl", &kStreamlineRow, [&] { PlaceSigned(kSl, "nolast"); },
       [] { return std::string("libsl.interposer.so: no export slGetFeatureVersion"); }},
      {"lacking the last export: ffx", &kFfxRow,
       [&] {
         // Everything is signed, so the checks pass and dlopen succeeds; the refusal comes from
         // dlsym. Exports are looked up in the row's library alone, so only that file needs the
         // reduced build.
         PlaceSigned(kFfxLoader, "nolast");
         PlaceSigned(kFfxUpscaler);
         PlaceSigned(kFfxFramegen);
       },
       [] { return std::string("libamd_fidelityfx_loader_dx12.so: no export ffxDispatch"); }},
      {"lacking the last export: xess", &kXessRow, [&] { PlaceSigned(kXess, "nolast"); },
       [] { return std::string("libxess.so: no export xessSetLoggingCallback"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from an empty folder keeps files of the previous case from satisfying or spoiling
    // this one.
    fs::remove_all(exe());
    fs::create_directories(exe());
    c.arrange();
    auto loaded = Load(*c.row);
    // The error can be read only after a failed load, so an unexpected success ends the test here,
    // while a wrong message lets the remaining cases run.
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message, c.want());
  }
}

TEST_F(VendorLibraryTest, LinksAreFollowedForStreamlineOnly) {
  fs::create_directory(dir_ / "real");
  for (const char* file : {kSl, kXess, kFfxLoader}) {
    Place(file, "full", dir_ / "real");
    fs::create_symlink(dir_ / "real" / file, exe() / file);
    Sign(file);  // signs the link's target, under the name beside the executable
  }
  // The two providers are regular signed files, so the linked loader is the only possible reason
  // for the refusal below.
  PlaceSigned(kFfxUpscaler);
  PlaceSigned(kFfxFramegen);

  auto sl = Load(kStreamlineRow);
  ASSERT_TRUE(sl.ok()) << sl.error().message;
  EXPECT_EQ(sl->exports.size(), 12u);

  auto xess = Load(kXessRow);
  ASSERT_FALSE(xess.ok());
  // A link in a row that does not follow links is reported as missing, although its target exists
  // and the signature matches.
  EXPECT_EQ(xess.error().message, Path(kXess) + kXessMissing);

  auto ffx = Load(kFfxRow);
  ASSERT_FALSE(ffx.ok());
  EXPECT_EQ(ffx.error().message, Path(kFfxLoader) + kFfxMissing);
}

TEST_F(VendorLibraryTest, AnUnsignedProviderStopsTheLoaderBeforeItLoads) {
  PlaceSigned(kFfxLoader);
  // Left unsigned on purpose between two signed files. All files are checked before dlopen, so
  // even a correctly signed loader must not start.
  Place(kFfxUpscaler);
  PlaceSigned(kFfxFramegen);
  auto ffx = Load(kFfxRow);
  ASSERT_FALSE(ffx.ok());
  EXPECT_EQ(ffx.error().message, NotValid(Path(kFfxUpscaler), "0x800b0100"));
  EXPECT_EQ(ReadText(log_), "");  // the loader never ran
}

TEST_F(VendorLibraryTest, CopiesElsewhereAreNeverUsed) {
  // A complete, correctly signed copy lies in the working directory, also named by
  // LD_LIBRARY_PATH, while exe() stays empty.
  fs::create_directory(dir_ / "cwd");
  Place(kXess, "full", dir_ / "cwd");
  Sign(kXess, nullptr, dir_ / "cwd");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_ / "cwd");
  const char* old_path = std::getenv("LD_LIBRARY_PATH");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string saved = old_path ? old_path : "";
  ::setenv("LD_LIBRARY_PATH", (dir_ / "cwd").c_str(), 1);
  auto xess = Load(kXessRow);
  // The process-wide settings are restored before the first assertion: a failed ASSERT returns at
  // once and would leave later tests in a folder that TearDown deletes.
  fs::current_path(old_cwd);
  if (old_path) {
    ::setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  } else {
    ::unsetenv("LD_LIBRARY_PATH");
  }
  ASSERT_FALSE(xess.ok());
  EXPECT_EQ(xess.error().message, Path(kXess) + kXessMissing);
}

TEST_F(VendorLibraryTest, EachRowLoadsWhenEverythingChecksOut) {
  for (const char* file : {kSl, kFfxLoader, kFfxUpscaler, kFfxFramegen, kXess}) PlaceSigned(file);
  const std::string behaviour = (dir_ / "xess.json").string();
  std::ofstream(behaviour) << R"({"version": [1, 3, 7]})";
  ::setenv("ZANTREL_STANDIN_XESS", behaviour.c_str(), 1);

  for (const VendorRow* row : {&kStreamlineRow, &kFfxRow, &kXessRow}) {
    SCOPED_TRACE(std::string(row->library()));
    auto loaded = Load(*row);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_NE(loaded->module, nullptr);
    ASSERT_EQ(loaded->exports.size(), row->exports.size());
    for (size_t i = 0; i < row->exports.size(); ++i) {
      // Callers pick exports by index, so each address must be that of the name at the same place
      // in the row.
      EXPECT_EQ(loaded->exports[i], ::dlsym(loaded->module, row->exports[i]));
    }
  }
  // Each library was loaded once, and the FidelityFX providers not at all.
  EXPECT_EQ(ReadText(log_),
            "load library=sl thread=vendor_library_\n"
            "load library=ffx loader thread=vendor_library_\n"
            "load library=xess thread=vendor_library_\n");

  auto xess = Load(kXessRow);
  ASSERT_TRUE(xess.ok());
  ZvXessVersion version{};
  // Index 0 is xessGetVersion. It returns 0 because the behaviour file names no results.
  EXPECT_EQ(reinterpret_cast<ZvXessGetVersion>(xess->exports[0])(&version), 0);
  EXPECT_EQ(version.major, 1);
  EXPECT_EQ(version.minor, 3);
  EXPECT_EQ(version.patch, 7);
  ::unsetenv("ZANTREL_STANDIN_XESS");
}

TEST_F(VendorLibraryTest, TheVerifiedBytesAreTheLoadedBytes) {
  PlaceSigned(kXess);
  // Between the check and the load, the file is replaced by a build lacking an export.
  LoadHooks hooks;
  // The hook runs when the checks are done and the copy is taken, but before dlopen. A loader that
  // went back to the path would open the reduced build.
  hooks.before_load = [&] {
    fs::remove(exe() / kXess);
    Place(kXess, "nolast");
  };
  auto xess = Load(kXessRow, hooks);
  ASSERT_TRUE(xess.ok()) << xess.error().message;
  // All 11 exports were resolved; the build now on disk has only 10, so they can come only from
  // the copy.
  EXPECT_EQ(xess->exports.size(), 11u);
  // And the file now on disk would have been refused.
  auto again = Load(kXessRow);
  ASSERT_FALSE(again.ok());
  // The signature of the first build is still there and no longer fits the replaced bytes.
  EXPECT_EQ(again.error().message, NotValid(Path(kXess), "0x80096010"));
}

TEST_F(VendorLibraryTest, LoaderErrorsNameTheLibraryNotTheDescriptor) {
  for (const char* file : {kSl, kXess}) {
    std::ofstream(exe() / file) << "not a shared object\n";
    // Signing the text file lets it pass verification, so the failure comes from dlopen itself.
    Sign(file);
  }
  auto xess = Load(kXessRow);
  ASSERT_FALSE(xess.ok());
  // The XeSS row names the bare library in this message, while the Streamline row below gives the
  // full path.
  EXPECT_TRUE(xess.error().message.starts_with("LoadLibrary libxess.so: ")) << xess.error().message;
  EXPECT_EQ(xess.error().message.find("/proc/self/fd"), std::string::npos);

  auto sl = Load(kStreamlineRow);
  ASSERT_FALSE(sl.ok());
  EXPECT_TRUE(sl.error().message.starts_with("LoadLibrary " + Path(kSl) + ": "))
      << sl.error().message;
}

TEST_F(VendorLibraryTest, StandinsAnswerFromTheirBehaviourAndLogEachCall) {
  PlaceSigned(kSl);
  const std::string behaviour = (dir_ / "sl.json").string();
  std::ofstream(behaviour) << R"({"results": {"slInit": [0, 8], "slShutdown": 3},
                                  "features": [0, 3]})";
  ::setenv("ZANTREL_STANDIN_SL", behaviour.c_str(), 1);
  auto sl = Load(kStreamlineRow);
  ASSERT_TRUE(sl.ok()) << sl.error().message;
  // The indexes follow the row's export order, so reordering the row would cast these pointers to
  // the wrong function types.
  const auto init = reinterpret_cast<ZvSlInit>(sl->exports[0]);
  const auto shutdown = reinterpret_cast<ZvSlShutdown>(sl->exports[1]);
  const auto supported = reinterpret_cast<ZvSlIsFeatureSupported>(sl->exports[2]);
  const auto loaded = reinterpret_cast<ZvSlIsFeatureLoaded>(sl->exports[3]);

  // Results per call, the last one repeating; a function not named answers 0.
  EXPECT_EQ(init(nullptr, 7), 0);
  EXPECT_EQ(init(nullptr, 7), 8);
  EXPECT_EQ(init(nullptr, 7), 8);
  EXPECT_EQ(shutdown(), 3);
  EXPECT_EQ(supported(3, nullptr), 0);
  // Feature 1000 is not in the list [0, 3], so the answer is an error, unlike feature 3 above.
  EXPECT_NE(supported(1000, nullptr), 0);
  bool is_loaded = true;
  EXPECT_EQ(loaded(1001, &is_loaded), 0);
  EXPECT_FALSE(is_loaded);

  // One line per call, from whichever thread made it.
  std::thread([&] {
    ::pthread_setname_np(::pthread_self(), "other-thread");
    // The thread is joined before the log is read, so its line is there and comes last.
    shutdown();
  }).join();
  std::istringstream log(ReadText(log_));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  // One load line, three slInit, one slShutdown, two slIsFeatureSupported, one slIsFeatureLoaded
  // and the slShutdown of the other thread make nine.
  ASSERT_EQ(lines.size(), 9u);
  // Index 0 is the load line. Linux keeps 15 characters of a thread name, so vendor_library_test
  // appears as "vendor_library_".
  EXPECT_EQ(lines[1], "slInit sdk_version=7 thread=vendor_library_");
  EXPECT_EQ(lines[5], "slIsFeatureSupported feature=3 thread=vendor_library_");
  EXPECT_EQ(lines[8], "slShutdown thread=other-thread");
  ::unsetenv("ZANTREL_STANDIN_SL");
}

}  // namespace
}  // namespace zvendor
