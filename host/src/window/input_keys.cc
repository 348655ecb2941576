/*
 * Turns a key's USB HID usage and its layout keycode into the names and the number that scripts
 * and browser key dispatch expect. KeyCodeName and WindowsVirtualKey depend on the physical key
 * alone, whereas KeyValue combines the keycode with the typed text. Constant tables hold the data
 * and a linear scan finds the row, so nothing is kept between calls. Unknown input is no error:
 * the names fall back to one shared string, the number to 0.
 */
#include "host/src/window/input_keys.h"

#include <array>
#include <utility>

#include "base/utf8.h"

namespace zantrel_host {

namespace {

constexpr std::string_view kUnidentified = "Unidentified";

// Keycodes of keys without a character carry their HID usage with this bit set.
constexpr int32_t kUsageKeycodeBit = 1 << 30;

// One row of a name table. The names are string literals, so a view taken from a row stays valid
// for the whole run.
struct UsageName {
  int32_t usage;
  std::string_view name;
};

// HID keyboard usages (USB HID Usage Tables, keyboard page) and their UI Events codes.
// clang-format off
constexpr UsageName kCodes[] = {
    {4, "KeyA"},           {5, "KeyB"},           {6, "KeyC"},
    {7, "KeyD"},           {8, "KeyE"},           {9, "KeyF"},
    {10, "KeyG"},          {11, "KeyH"},          {12, "KeyI"},
    {13, "KeyJ"},          {14, "KeyK"},          {15, "KeyL"},
    {16, "KeyM"},          {17, "KeyN"},          {18, "KeyO"},
    {19, "KeyP"},          {20, "KeyQ"},          {21, "KeyR"},
    {22, "KeyS"},          {23, "KeyT"},          {24, "KeyU"},
    {25, "KeyV"},          {26, "KeyW"},          {27, "KeyX"},
    {28, "KeyY"},          {29, "KeyZ"},          {30, "Digit1"},
    {31, "Digit2"},        {32, "Digit3"},        {33, "Digit4"},
    {34, "Digit5"},        {35, "Digit6"},        {36, "Digit7"},
    {37, "Digit8"},        {38, "Digit9"},        {39, "Digit0"},
    {40, "Enter"},         {41, "Escape"},        {42, "Backspace"},
    {43, "Tab"},           {44, "Space"},         {45, "Minus"},
    {46, "Equal"},         {47, "BracketLeft"},   {48, "BracketRight"},
    {49, "Backslash"},     {50, "Backslash"},     {51, "Semicolon"},
    {52, "Quote"},         {53, "Backquote"},     {54, "Comma"},
    {55, "Period"},        {56, "Slash"},         {57, "CapsLock"},
    {58, "F1"},            {59, "F2"},            {60, "F3"},
    {61, "F4"},            {62, "F5"},            {63, "F6"},
    {64, "F7"},            {65, "F8"},            {66, "F9"},
    {67, "F10"},           {68, "F11"},           {69, "F12"},
    {70, "PrintScreen"},   {71, "ScrollLock"},    {72, "Pause"},
    {73, "Insert"},        {74, "Home"},          {75, "PageUp"},
    {76, "Delete"},        {77, "End"},           {78, "PageDown"},
    {79, "ArrowRight"},    {80, "ArrowLeft"},     {81, "ArrowDown"},
    {82, "ArrowUp"},       {83, "NumLock"},       {84, "NumpadDivide"},
    {85, "NumpadMultiply"}, {86, "NumpadSubtract"}, {87, "NumpadAdd"},
    {88, "NumpadEnter"},   {89, "Numpad1"},       {90, "Numpad2"},
    {91, "Numpad3"},       {92, "Numpad4"},       {93, "Numpad5"},
    {94, "Numpad6"},       {95, "Numpad7"},       {96, "Numpad8"},
    {97, "Numpad9"},       {98, "Numpad0"},       {99, "NumpadDecimal"},
    {100, "IntlBackslash"}, {101, "ContextMenu"}, {102, "Power"},
    {103, "NumpadEqual"},  {104, "F13"},          {105, "F14"},
    {106, "F15"},          {107, "F16"},          {108, "F17"},
    {109, "F18"},          {110, "F19"},          {111, "F20"},
    {112, "F21"},          {113, "F22"},          {114, "F23"},
    {115, "F24"},          {117, "Help"},         {127, "AudioVolumeMute"},
    {128, "AudioVolumeUp"}, {129, "AudioVolumeDown"}, {133, "NumpadComma"},
    {135, "IntlRo"},       {136, "KanaMode"},     {137, "IntlYen"},
    {138, "Convert"},      {139, "NonConvert"},   {144, "Lang1"},
    {145, "Lang2"},        {224, "ControlLeft"},  {225, "ShiftLeft"},
    {226, "AltLeft"},      {227, "SuperLeft"},    {228, "ControlRight"},
    {229, "ShiftRight"},   {230, "AltRight"},     {231, "SuperRight"},
};
// clang-format on

// Keys without a character, by the usage their keycode carries, and their UI Events key names.
// clang-format off
constexpr UsageName kNamedKeys[] = {
    {57, "CapsLock"},      {58, "F1"},           {59, "F2"},           {60, "F3"},
    {61, "F4"},            {62, "F5"},           {63, "F6"},           {64, "F7"},
    {65, "F8"},            {66, "F9"},           {67, "F10"},          {68, "F11"},
    {69, "F12"},           {70, "PrintScreen"},  {71, "ScrollLock"},   {72, "Pause"},
    {73, "Insert"},        {74, "Home"},         {75, "PageUp"},       {77, "End"},
    {78, "PageDown"},      {79, "ArrowRight"},   {80, "ArrowLeft"},    {81, "ArrowDown"},
    {82, "ArrowUp"},       {83, "NumLock"},      {88, "Enter"},        {101, "ContextMenu"},
    {102, "Power"},        {104, "F13"},         {105, "F14"},         {106, "F15"},
    {107, "F16"},          {108, "F17"},         {109, "F18"},         {110, "F19"},
    {111, "F20"},          {112, "F21"},         {113, "F22"},         {114, "F23"},
    {115, "F24"},          {117, "Help"},        {127, "AudioVolumeMute"},
    {128, "AudioVolumeUp"}, {129, "AudioVolumeDown"}, {224, "Control"}, {225, "Shift"},
    {226, "Alt"},          {227, "Super"},       {228, "Control"},     {229, "Shift"},
    {230, "Alt"},          {231, "Super"},
};
// clang-format on

// Keycodes that are control characters rather than text.
constexpr std::pair<int32_t, std::string_view> kControlKeys[] = {
    {8, "Backspace"}, {9, "Tab"}, {13, "Enter"}, {27, "Escape"}, {127, "Delete"},
};

struct UsageKey {
  int32_t usage;
  int32_t virtual_key;
};

// Runs of usages whose virtual keys run alongside: letters, digits 1-9, F1-F12, keypad 1-9,
// F13-F24.
constexpr struct {
  // Both ends are inclusive, and first_key belongs to first_usage. A run fits only where both
  // numberings rise in step: digit 0 has usage 39, after digit 9, but virtual key 0x30, before
  // digit 1, so it stands in kVirtualKeys.
  int32_t first_usage, last_usage, first_key;
} kVirtualKeyRuns[] = {
    {4, 29, 0x41}, {30, 38, 0x31}, {58, 69, 0x70}, {89, 97, 0x61}, {104, 115, 0x7C},
};

// The rest, one by one.
// clang-format off
constexpr UsageKey kVirtualKeys[] = {
    {39, 0x30},  {40, 0x0D},  {41, 0x1B},  {42, 0x08},  {43, 0x09},  {44, 0x20},
    {45, 0xBD},  {46, 0xBB},  {47, 0xDB},  {48, 0xDD},  {49, 0xDC},  {50, 0xDC},
    {51, 0xBA},  {52, 0xDE},  {53, 0xC0},  {54, 0xBC},  {55, 0xBE},  {56, 0xBF},
    {57, 0x14},  {70, 0x2C},  {71, 0x91},  {72, 0x13},  {73, 0x2D},  {74, 0x24},
    {75, 0x21},  {76, 0x2E},  {77, 0x23},  {78, 0x22},  {79, 0x27},  {80, 0x25},
    {81, 0x28},  {82, 0x26},  {83, 0x90},  {84, 0x6F},  {85, 0x6A},  {86, 0x6D},
    {87, 0x6B},  {88, 0x0D},  {98, 0x60},  {99, 0x6E},  {100, 0xE2}, {101, 0x5D},
    {117, 0x2F}, {127, 0xAD}, {128, 0xAF}, {129, 0xAE}, {136, 0x15}, {138, 0x1C},
    {139, 0x1D}, {224, 0x11}, {225, 0x10}, {226, 0x12}, {227, 0x5B}, {228, 0x11},
    {229, 0x10}, {230, 0x12}, {231, 0x5C},
};
// clang-format on

template <size_t N>
std::string_view Find(const UsageName (&table)[N], int32_t usage) {
  // The array size is deduced, so a table can grow without a count to update. No usage occurs
  // twice within a table, so the order of rows does not matter.
  for (const auto& entry : table) {
    if (entry.usage == usage) return entry.name;
  }
  return kUnidentified;
}

}  // namespace

// The runs and kVirtualKeys share no usage, so which is searched first does not change the result.
// A usage may have a name in kCodes and still give 0 here, as 103 (NumpadEqual) does.
int32_t WindowsVirtualKey(int32_t usage) {
  for (const auto& run : kVirtualKeyRuns) {
    if (usage >= run.first_usage && usage <= run.last_usage) {
      // Usage 62 (F5) falls in the run 58 to 69 and gives 0x70 + 4 = 0x74.
      return run.first_key + (usage - run.first_usage);
    }
  }
  for (const auto& entry : kVirtualKeys) {
    // Left and right Ctrl, Shift and Alt share a number here (224 and 228 both give 0x11), while
    // the two logo keys keep their own, 0x5B and 0x5C.
    if (entry.usage == usage) return entry.virtual_key;
  }
  return 0;
}

std::string_view KeyCodeName(int32_t usage) { return Find(kCodes, usage); }

// Tries four sources in turn: the typed text, the named keys, the control characters, and last the
// keycode read as a character.
std::string KeyValue(int32_t keycode, std::string_view text) {
  // Text wins: it already has the layout and the modifiers applied (Shift+a gives "A", the
  // keypad's digits give theirs).
  if (!text.empty()) return std::string(text);
  // Code points end at 0x10FFFF, far below bit 30, so the two kinds of keycode cannot be confused.
  // Clearing the bit leaves the usage: 0x40000050 becomes 80, "ArrowLeft". Usages missing from
  // kNamedKeys, such as 89 (keypad 1) without text, give "Unidentified".
  if ((keycode & kUsageKeycodeBit) != 0) {
    return std::string(Find(kNamedKeys, keycode & ~kUsageKeycodeBit));
  }
  // These have to be matched before the character check below, which rejects everything under 0x20
  // as well as 0x7F and would turn Enter or Delete into "Unidentified".
  for (const auto& [code, name] : kControlKeys) {
    if (code == keycode) return std::string(name);
  }
  // A character key that typed nothing (a release, or a press with Ctrl held): the layout's
  // character. A dead key has none.
  const bool is_character = keycode >= 0x20 && keycode <= 0x10FFFF &&
                            !(keycode >= 0xD800 && keycode <= 0xDFFF) && keycode != 0x7F;
  // This also stops 0 and the surrogates 0xD800 to 0xDFFF, which have no valid UTF-8 form.
  if (!is_character) return std::string(kUnidentified);
  std::string out;
  // Modifiers are not applied here: keycode 0x62 gives "b" even while Shift is held. A release
  // that should report "B" therefore needs the text of its press passed in.
  zb::AppendUtf8(out, static_cast<char32_t>(keycode));
  return out;
}

}  // namespace zantrel_host
