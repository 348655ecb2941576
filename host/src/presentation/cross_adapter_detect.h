// Which GPU drives the display and which one renders, as Linux tells it through sysfs: every DRM
// card backed by a PCI device, the connectors each one drives, and the firmware's boot display
// flag. A present crosses adapters when the card that drives a connected display is not the one
// that renders.
//
// The rendering adapter is the one a high-performance request takes: on a machine with one PCI
// GPU that GPU; with several, a discrete one: a GPU behind a PCI bridge before one on the root
// bus (where integrated GPUs sit), then one that is not the firmware's boot display. Cards without a PCI device (a firmware framebuffer, a virtual display)
// drive nothing that renders and are left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zantrel_host {

struct DrmAdapter {
  uint32_t card = 0;     // N of /sys/class/drm/cardN
  std::string pci_slot;  // e.g. 0000:01:00.0
  uint32_t vendor = 0;
  uint32_t device = 0;
  bool boot_vga = false;
  friend bool operator==(const DrmAdapter&, const DrmAdapter&) = default;
};

struct CrossAdapterFacts {
  std::optional<DrmAdapter> panel;   // drives the first connected, enabled display
  std::optional<DrmAdapter> render;  // takes high-performance rendering
  // Both known and different PCI devices.
  bool cross = false;
};

// Reads the DRM cards under `sysfs` (normally /sys). Anything unreadable leaves that part
// unknown.
CrossAdapterFacts DetectCrossAdapter(const std::filesystem::path& sysfs);

// "[host] display: panel {}, render {}: cross-adapter {}" with each adapter as
// Some(DrmDevice { card: 1, pci: "0000:01:00.0", vendor: 0x10de, device: 0x2520 }) or None.
std::string CrossAdapterLine(const CrossAdapterFacts& facts);

}  // namespace zantrel_host
