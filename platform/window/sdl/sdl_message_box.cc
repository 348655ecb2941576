/*
 * Shows a modal yes/no question through SDL, without an event loop or a parent window, and reports
 * when no box could be shown.
 */
#include <string>

#include "platform/window/bootstrap.h"
#include "platform/window/message_box.h"
#include "platform/window/sdl/sdl_functions.h"

namespace zplatform::window {
namespace {

constexpr int kNoButton = 0;
constexpr int kYesButton = 1;

}  // namespace

YesNoAnswer AskYesNo(std::string_view caption, std::string_view text) {
  // The display test comes first, so a run without one never loads SDL.
  if (!HasDisplay() || !LoadSdl().ok()) return YesNoAnswer::kNotShown;
  // A string_view need not end in a null, which SDL's C strings require; both copies outlive the
  // call.
  const std::string title(caption);
  const std::string message(text);
  // SDL lays the buttons out in array order; Yes first, as the question reads.
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kYesButton, "Yes"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kNoButton, "No"},
  };
  SDL_MessageBoxData box{};
  box.flags = SDL_MESSAGEBOX_WARNING | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  box.window = nullptr;
  box.title = title.c_str();
  box.message = message.c_str();
  box.numbuttons = SDL_arraysize(buttons);
  box.buttons = buttons;
  int pressed = -1;
  if (Sdl().SDL_ShowMessageBox(&box, &pressed) != 0) return YesNoAnswer::kNotShown;
  // Closing the box without a button leaves -1, which counts as No.
  return pressed == kYesButton ? YesNoAnswer::kYes : YesNoAnswer::kNo;
}

}  // namespace zplatform::window
