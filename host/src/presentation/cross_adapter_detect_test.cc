/*
 * Runs the detection on small sysfs trees built in the temporary folder, so the results do not
 * depend on the GPUs of the machine. FakeSysfs writes the files and links that the detector reads
 * and removes them when it goes out of scope. The tests cover the choice of panel and renderer,
 * the printed line, the override variable and the two calls that do nothing on Linux.
 */
#include "host/src/presentation/cross_adapter_detect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/src/presentation/cross_adapter.h"
#include "host/src/presentation/swapchain_messages.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;

// A sysfs tree of the shape /sys has: PCI devices under devices/, DRM cards and connectors under
// class/drm linking to them.
class FakeSysfs {
 public:
  FakeSysfs() {
    // The process id separates test runs in parallel, and the counter separates trees within one
    // process.
    root_ = fs::temp_directory_path() /
            ("zantrel-sysfs-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(root_ / "class" / "drm");
  }
  ~FakeSysfs() { fs::remove_all(root_); }

  struct Gpu {
    uint32_t card;
    std::string slot;  // empty: not a PCI device (a firmware framebuffer)
    uint32_t vendor = 0;
    uint32_t device = 0;
    // Unset writes no boot_vga file at all, while false writes one holding "0".
    std::optional<bool> boot_vga;
    std::vector<std::pair<std::string, bool>> connectors;  // name, connected and enabled
  };

  // Lays out one GPU: a device folder, the card that links to it, and a folder for each connector.
  void Add(const Gpu& gpu) {
    // A GPU without a slot gets a device folder with no vendor or device file, which is what makes
    // the detector leave its card out.
    const fs::path device = root_ / "devices" / (gpu.slot.empty() ? "platform-fb" : gpu.slot);
    fs::create_directories(device);
    if (!gpu.slot.empty()) {
      Write(device / "vendor", Hex(gpu.vendor));
      Write(device / "device", Hex(gpu.device));
      if (gpu.boot_vga) Write(device / "boot_vga", *gpu.boot_vga ? "1" : "0");
    }
    const fs::path card = root_ / "class" / "drm" / ("card" + std::to_string(gpu.card));
    fs::create_directories(card);
    // Has to be a link and not a folder, because the detector takes the slot from the name of the
    // resolved target.
    fs::create_directory_symlink(device, card / "device");
    // Connectors go beside the card and not inside it, since the detector finds them by their
    // names in class/drm.
    for (const auto& [name, on] : gpu.connectors) {
      const fs::path connector =
          root_ / "class" / "drm" / ("card" + std::to_string(gpu.card) + "-" + name);
      fs::create_directories(connector);
      Write(connector / "status", on ? "connected" : "disconnected");
      Write(connector / "enabled", on ? "enabled" : "disabled");
    }
  }

  const fs::path& root() const { return root_; }

 private:
  static std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04x", value);
    return text;
  }
  static void Write(const fs::path& path, const std::string& text) {
    // The line end imitates sysfs. The detector reads by line, so "connected" still compares
    // equal.
    std::ofstream(path) << text << "\n";
  }
  static inline int counter_ = 0;
  fs::path root_;
};

TEST(CrossAdapterDetectTest, ComparesTheDisplaysCardWithTheRenderingOne) {
  using Gpu = FakeSysfs::Gpu;
  const Gpu integrated{0, "0000:00:02.0", 0x8086, 0x9a49, true, {{"eDP-1", true}}};
  const Gpu integrated_dark{0, "0000:00:02.0", 0x8086, 0x9a49, true, {{"eDP-1", false}}};
  const Gpu discrete{1, "0000:01:00.0", 0x10de, 0x2520, false, {{"HDMI-A-1", false}}};
  // The boot flag is set on purpose: in the desktop case this card ranks (false, true, 1) against
  // (true, false, 0) for the integrated one, which shows that the bus outweighs the flag.
  const Gpu discrete_on{1, "0000:01:00.0", 0x10de, 0x2520, true, {{"DP-1", true}}};
  // Its connector is on, yet its card is left out, so the panel has to come from another card.
  const Gpu firmware{2, "", 0, 0, std::nullopt, {{"Unknown-1", true}}};
  struct Case {
    std::string name;
    std::vector<Gpu> gpus;
    std::optional<uint32_t> panel_card;
    std::optional<uint32_t> render_card;
    bool cross;
  };
  // The laptop case is the only one that crosses: the panel is card 0 on bus 00 and the renderer
  // is card 1 behind a bridge. With no connected display the renderer is still known, but cross
  // stays false.
  const std::vector<Case> cases = {
      {"no DRM at all (a virtual machine, Xvfb)", {}, std::nullopt, std::nullopt, false},
      {"one GPU drives the display and renders", {discrete_on}, 1, 1, false},
      {"a laptop: panel on the integrated GPU, a discrete one renders",
       {integrated, discrete}, 0, 1, true},
      {"a desktop: the discrete GPU drives the display beside an idle integrated one",
       {Gpu{0, "0000:00:02.0", 0x8086, 0x4680, false, {}}, discrete_on}, 1, 1, false},
      {"no connected display", {integrated_dark, discrete}, std::nullopt, 1, false},
      {"a firmware framebuffer is no GPU", {firmware, discrete_on}, 1, 1, false},
  };
  for (const Case& c : cases) {
    // A new tree for each case, removed at the end of the iteration, so no cards carry over.
    FakeSysfs sysfs;
    for (const Gpu& gpu : c.gpus) sysfs.Add(gpu);
    const CrossAdapterFacts facts = DetectCrossAdapter(sysfs.root());
    EXPECT_EQ(facts.panel ? std::optional<uint32_t>(facts.panel->card) : std::nullopt,
              c.panel_card)
        << c.name;
    EXPECT_EQ(facts.render ? std::optional<uint32_t>(facts.render->card) : std::nullopt,
              c.render_card)
        << c.name;
    EXPECT_EQ(facts.cross, c.cross) << c.name;
  }
}

TEST(CrossAdapterDetectTest, TheLinePrintsBothIdentities) {
  CrossAdapterFacts facts;
  // The facts are filled in by hand, so this checks the wording alone; the line prints cross as
  // given and does not work it out again.
  facts.panel = DrmAdapter{0, "0000:00:02.0", 0x8086, 0x9a49, true};
  facts.render = DrmAdapter{1, "0000:01:00.0", 0x10de, 0x2520, false};
  facts.cross = true;
  EXPECT_EQ(CrossAdapterLine(facts),
            "[host] display: panel Some(DrmDevice { card: 0, pci: \"0000:00:02.0\", vendor: "
            "0x8086, device: 0x9a49 }), render Some(DrmDevice { card: 1, pci: \"0000:01:00.0\", "
            "vendor: 0x10de, device: 0x2520 }): cross-adapter true");
  EXPECT_EQ(CrossAdapterLine({}), "[host] display: panel None, render None: cross-adapter false");
}

TEST(CrossAdapterDetectTest, TheOverrideDecidesSilently) {
  FakeSysfs sysfs;
  // Detection alone would answer true for these two cards, so the false for "0" can come only from
  // the override. For "1" it is the missing line that shows detection was skipped.
  sysfs.Add({0, "0000:00:02.0", 0x8086, 0x9a49, true, {{"eDP-1", true}}});
  sysfs.Add({1, "0000:01:00.0", 0x10de, 0x2520, false, {}});
  struct Case {
    std::optional<std::string> value;
    bool cross;
    // Whether the display line is expected on stderr.
    bool line;
  };
  const std::vector<Case> cases = {
      {"1", true, false}, {"0", false, false}, {"yes", true, true}, {std::nullopt, true, true}};
  for (const Case& c : cases) {
    // Gives the case's value for whatever name is asked, so this does not check the variable's
    // name.
    const EnvLookup env = [&](std::string_view) { return c.value; };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(IsCrossAdapter(env, sysfs.root()), c.cross) << c.value.value_or("unset");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix, so the line has to be the first thing printed.
    EXPECT_EQ(printed.rfind("[host] display: panel Some(", 0) == 0, c.line)
        << c.value.value_or("unset") << ": " << printed;
  }
  // An override that says "1" on a machine without a second GPU still holds.
  FakeSysfs empty;
  // Detection finds no cards in an empty tree and would say false.
  EXPECT_TRUE(IsCrossAdapter([](std::string_view) { return std::string("1"); }, empty.root()));
}

TEST(CrossAdapterDetectTest, NoVideoMemoryAnswerHere) {
  EXPECT_EQ(HighPerfAdapterVram(), std::nullopt);
  // The flag behind the log line lasts for the whole process, so at most one of these two calls
  // logs.
  SetGpuPreference(true);
  SetGpuPreference(false);
}

}  // namespace
}  // namespace zantrel_host
