/*
 * Builds what a script's page view needs to present: one timer display serves both the composition
 * target and, through SharedDisplayClock, the vblank clock. CreateScriptPageView makes the target
 * from the window first, then the swapchain on that target, and last links the swapchain to the
 * clock's cells. The clock lives with the caller and is started only if there is none yet.
 */
#include "host/src/script/page_view_script.h"

#include <string>
#include <utility>

#include "host/src/presentation/swapchain_messages.h"
#include "host/src/upscale/streamline_swapchain.h"
#include "platform/display/timer/timer_display_clock.h"

namespace zantrel_host {
namespace {

namespace text = presentation::swapchain_msg;

// The vblank clock owns its display; this one lends it a display that the present targets
// share, so that both follow one vblank grid.
class SharedDisplayClock final : public zdisplay::DisplayClock {
 public:
  explicit SharedDisplayClock(std::shared_ptr<zdisplay::DisplayClock> display)
      : display_(std::move(display)) {}
  zb::Status WaitForVblank() override { return display_->WaitForVblank(); }
  std::optional<double> RefreshHz() const override { return display_->RefreshHz(); }

 private:
  std::shared_ptr<zdisplay::DisplayClock> display_;
};

}  // namespace

zb::Status CreateScriptPageView(const Options& options,
                                std::shared_ptr<zplatform::window::Window> window,
                                std::optional<double> refresh_hz, uint32_t client_width,
                                uint32_t client_height, ScriptPageView& view,
                                std::optional<presentation::VblankClock>& vblank_clock,
                                presentation::VblankHooks hooks,
                                presentation::SwapchainEnvironment environment,
                                SharedStreamline streamline,
                                std::shared_ptr<presentation::SwapchainFrameGen> frame_gen) {
  auto display = std::make_shared<zdisplay::TimerDisplayClock>(refresh_hz);
  auto composition = zcompose::CompositionTarget::Create(std::move(window), display);
  if (!composition.ok()) {
    // Returns before view or the clock is touched.
    return zb::MakeError(composition.error().kind, text::DirectComposition(composition.error().message));
  }
  view.composition_target = std::move(composition).value();
  std::shared_ptr<presentation::SwapchainStreamline> link;
  if (streamline) {
    // The link needs the composition target, so this must follow the assignment above. Without
    // Streamline it stays null.
    link = std::make_shared<StreamlineSwapchainLink>(std::move(streamline), view.composition_target);
  }
  view.own_swapchain = presentation::OwnSwapchain::New(
      view.composition_target, presentation::PresentModeFromText(options.present),
      options.latency, client_width, client_height, std::move(link), std::move(frame_gen),
      std::move(environment));
  // A clock that is already running is kept, and the hooks passed in are then not used.
  if (!vblank_clock) {
    vblank_clock = presentation::VblankClock::Start(std::make_unique<SharedDisplayClock>(display),
                                                    std::move(hooks));
  }
  // Start can leave the optional empty; the swapchain then simply gets no vblank link and the call
  // still succeeds.
  if (vblank_clock) view.own_swapchain->SetVblankLink(vblank_clock->cells());
  return zb::Ok();
}

}  // namespace zantrel_host
