// Names of keys for scripts, in the W3C UI Events vocabulary: "code" names the physical key,
// "key" what it means in the current layout. The window layer gives each key event the USB HID
// usage of the physical key, the layout's keycode (a character, or the usage with bit 30 set for
// keys without one) and the text a press typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zantrel_host {

// The UI Events `code` of a HID keyboard usage ("KeyA", "Digit1", "Enter", "ShiftLeft", ...; the
// logo keys are "SuperLeft" and "SuperRight"); "Unidentified" for usages outside the table.
std::string_view KeyCodeName(int32_t usage);

// The UI Events `key` value: the text the key produces for a character key (`text`, or for a
// release the text its press typed), the name of a named key ("Enter", "Escape", "ArrowLeft",
// "Shift", "F1", "Super", ...), and "Unidentified" otherwise (dead keys included).
std::string KeyValue(int32_t keycode, std::string_view text);

// The Windows virtual-key code of a HID keyboard usage (the physical key on a US layout: 0x41
// for KeyA, 0x10 for either Shift), which a browser's key dispatch needs to act on keys that
// type nothing (Backspace, the arrows); 0 for usages it has no code for.
int32_t WindowsVirtualKey(int32_t usage);

}  // namespace zantrel_host
