/*
 * Works out from sysfs which GPU shows the picture and which one renders. ReadCards walks
 * class/drm once, collecting the PCI cards and the numbers of cards with a live connector, and
 * joins the two by card number afterwards. DetectCrossAdapter takes the first card with a display
 * as the panel and the best-ranked card as the renderer, then compares their PCI slots.
 * CrossAdapterLine puts the result into words.
 */
#include "host/src/presentation/cross_adapter_detect.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <system_error>
#include <tuple>
#include <vector>

#include "host/src/presentation/swapchain_messages.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;

// None both for a file that cannot be opened and for an empty one, where getline finds nothing to
// extract.
std::optional<std::string> ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<uint32_t> ReadHex(const fs::path& path) {
  const auto line = ReadLine(path);
  if (!line) return std::nullopt;
  try {
    // Base 16 accepts the "0x" prefix that sysfs writes, so "0x10de" gives 4318. Text that is not
    // hexadecimal throws and becomes none.
    return static_cast<uint32_t>(std::stoul(*line, nullptr, 16));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct Card {
  DrmAdapter adapter;
  bool drives_display = false;
};

std::vector<Card> ReadCards(const fs::path& sysfs) {
  const fs::path drm = sysfs / "class" / "drm";
  // regex_match needs the whole name to fit: "card1" is a card, "card1-HDMI-A-1" is a connector of
  // card 1, and "renderD128" is neither.
  static const std::regex kCard("card([0-9]+)");
  static const std::regex kConnector("card([0-9]+)-.+");
  std::vector<Card> cards;
  std::vector<uint32_t> connected;
  std::error_code error;
  // With the error_code overload a missing folder gives an empty range, so a machine without DRM
  // yields no cards instead of an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(drm, error)) {
    const std::string name = entry.path().filename().string();
    std::smatch match;
    if (std::regex_match(name, match, kCard)) {
      const fs::path device = entry.path() / "device";
      const auto vendor = ReadHex(device / "vendor");
      const auto id = ReadHex(device / "device");
      std::error_code link_error;
      // `device` is a symbolic link. Resolving it leads to the PCI device's own folder, whose name
      // is the slot, such as 0000:01:00.0.
      const fs::path resolved = fs::canonical(device, link_error);
      if (!vendor || !id || link_error) continue;  // not a PCI GPU
      Card card;
      card.adapter.card = static_cast<uint32_t>(std::stoul(match[1].str()));
      card.adapter.pci_slot = resolved.filename().string();
      card.adapter.vendor = *vendor;
      card.adapter.device = *id;
      // A missing boot_vga file reads as none, which differs from "1" and so counts as false.
      card.adapter.boot_vga = ReadLine(device / "boot_vga") == std::optional<std::string>("1");
      cards.push_back(card);
    } else if (std::regex_match(name, match, kConnector)) {
      // Both files must agree: a monitor that is plugged in but not enabled does not make its card
      // the panel.
      if (ReadLine(entry.path() / "status") == std::optional<std::string>("connected") &&
          ReadLine(entry.path() / "enabled") == std::optional<std::string>("enabled")) {
        connected.push_back(static_cast<uint32_t>(std::stoul(match[1].str())));
      }
    }
  }
  // Directory order is unspecified; sorting makes the panel the lowest-numbered card with a
  // display on every run.
  std::sort(cards.begin(), cards.end(),
            [](const Card& a, const Card& b) { return a.adapter.card < b.adapter.card; });
  // Done after the walk because a connector may be listed before its card. A connector whose card
  // was skipped above matches nothing here.
  for (Card& card : cards) {
    card.drives_display =
        std::find(connected.begin(), connected.end(), card.adapter.card) != connected.end();
  }
  return cards;
}

// "0000:00:02.0": domain, bus 00, device, function.
bool OnRootBus(const std::string& slot) { return slot.size() >= 7 && slot.compare(5, 2, "00") == 0; }

std::string Describe(const std::optional<DrmAdapter>& adapter) {
  if (!adapter) return "None";
  // %04x sets a minimum width, so two full 32-bit values make at most 38 characters, which fits.
  char ids[64];
  std::snprintf(ids, sizeof(ids), "vendor: 0x%04x, device: 0x%04x", adapter->vendor,
                adapter->device);
  return "Some(DrmDevice { card: " + std::to_string(adapter->card) + ", pci: \"" +
         adapter->pci_slot + "\", " + ids + " })";
}

}  // namespace

CrossAdapterFacts DetectCrossAdapter(const fs::path& sysfs) {
  const std::vector<Card> cards = ReadCards(sysfs);
  CrossAdapterFacts facts;
  for (const Card& card : cards) {
    if (card.drives_display) {
      facts.panel = card.adapter;
      break;
    }
  }
  // High performance: a GPU behind a bridge before one on the root bus (integrated GPUs sit
  // there), then one that is not the firmware's boot display, then the lower card number.
  const auto rank = [](const DrmAdapter& a) {
    // The smallest tuple wins, and false sorts before true. A card 1 at 0000:01:00.0 gives (false,
    // false, 1) and beats a boot card 0 at 0000:00:02.0 with (true, true, 0), despite the higher
    // number.
    return std::make_tuple(OnRootBus(a.pci_slot), a.boot_vga, a.card);
  };
  for (const Card& card : cards) {
    if (!facts.render || rank(card.adapter) < rank(*facts.render)) facts.render = card.adapter;
  }
  // With either adapter unknown the chain stops early, so cross is false and no empty optional is
  // dereferenced.
  facts.cross = facts.panel && facts.render && facts.panel->pci_slot != facts.render->pci_slot;
  return facts;
}

std::string CrossAdapterLine(const CrossAdapterFacts& facts) {
  return presentation::swapchain_msg::CrossAdapterLine(Describe(facts.panel),
                                                       Describe(facts.render), facts.cross);
}

}  // namespace zantrel_host
