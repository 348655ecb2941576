// The host's pointer lock as the page sees it: requests and answers, host moves, Esc, clicks
// sent to the locked element, chorded buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/src/wire/testing/page_test_fixture.h"

namespace zantrel_host::wire::testing {
namespace {

// `el` (the element to lock) and `other` in the body; `log` collects what listeners see.
constexpr char kPage[] = R"js(
globalThis.el = document.body.appendChild(document.createElement('div'));
globalThis.other = document.body.appendChild(document.createElement('div'));
globalThis.log = [];
globalThis.changes = 0;
globalThis.errors = 0;
const show = (where) => (e) => log.push(
    `${where} ${e.constructor.name} ${e.type} b${e.button} bs${e.buttons} ` +
    `m${e.movementX},${e.movementY} c${e.clientX},${e.clientY} ${e.isTrusted ? 'trusted' : 'made'}` +
    (e.shiftKey ? ' shift' : ''));
for (const type of ['pointermove', 'mousemove', 'click', 'pointerdown']) {
  el.addEventListener(type, show('el'));
  other.addEventListener(type, show('other'));
}
document.body.addEventListener('keydown', (e) => log.push('key ' + e.code));
document.addEventListener('pointerlockchange', () => changes++);
document.addEventListener('pointerlockerror', () => errors++);
globalThis.lockOf = (element) => element.requestPointerLock().then(
    () => { globalThis.answer = 'locked'; },
    (e) => { globalThis.answer = e.name + ': ' + e.message; });
)js";

class PageLockTest : public PageTest {
 protected:
  void SetUp() override {
    Start();
    Run(kPage);
  }

  std::vector<Json> LockMessages() const { return page_->MessagesOf("lock"); }

  // Asks for the lock on `el` and answers it.
  void Lock(const Json& answer = {{"ok", true}}) {
    const size_t before = LockMessages().size();
    Run("lockOf(el);");
    ASSERT_EQ(LockMessages().size(), before + 1);
    Json reply = {{"t", "lock"}, {"k", LockMessages().back()["k"]}};
    for (const auto& [key, value] : answer.items()) reply[key] = value;
    page_->Post(reply);
    page_->RunUntilIdle();
  }

  std::string Log() { return Eval("log.splice(0).join('\\n')"); }
  void Dispatch(const std::string& target, const std::string& event) {
    Run("__harness.dispatch(" + target + ", " + event + ");");
  }
};

TEST_F(PageLockTest, AGrantedRequestLocksTheElement) {
  Lock();
  EXPECT_EQ(LockMessages()[0], (Json{{"t", "lock"}, {"on", true}, {"k", 1}}));
  EXPECT_EQ(Eval("answer + ' ' + (document.pointerLockElement === el) + ' ' + changes"),
            "locked true 1");
  // Asking again on the element that holds it resolves without a message.
  Run("globalThis.answer = ''; lockOf(el);");
  EXPECT_EQ(Eval("answer"), "locked");
  EXPECT_EQ(LockMessages().size(), 1u);
}

TEST_F(PageLockTest, RefusalsAndPendingRequestsReject) {
  struct Case {
    const char* name;
    Json answer;
    std::string expected;
  };
  const Case cases[] = {
      {"refused with a reason", {{"ok", false}, {"why", "the window is not in front"}},
       "NotAllowedError: the window is not in front"},
      {"refused without one", {{"ok", false}}, "NotAllowedError: lock refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string errors_before = Eval("errors");
    Lock(c.answer);
    EXPECT_EQ(Eval("answer"), c.expected);
    EXPECT_EQ(Eval("String(document.pointerLockElement)"), "null");
    EXPECT_EQ(std::stoi(Eval("errors")), std::stoi(errors_before) + 1);
  }
  EXPECT_EQ(Eval("changes"), "0");
  // A second request while one waits for its answer: rejected at once, nothing posted.
  Run("lockOf(el); globalThis.second = ''; other.requestPointerLock().catch((e) => "
      "{ second = e.name + ': ' + e.message; });");
  EXPECT_EQ(Eval("second"), "InvalidStateError: a pointer lock request is pending");
  EXPECT_EQ(LockMessages().size(), 3u);
}

// The host's mask: bit 0 left, 1 middle, 2 right, 3 back, 4 forward; the DOM's: 1 left, 2 right,
// 4 middle, 8 back, 16 forward.
TEST_F(PageLockTest, HostMovesReachTheLockedElementWithDomButtons) {
  struct Case {
    uint32_t mask;
    int buttons;
  };
  const Case cases[] = {{0b00110, 6}, {0b00001, 1}, {0b11000, 24}, {0b00010, 4}, {0b00100, 2}};
  Lock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    page_->Post({{"t", "mm"}, {"x", 5}, {"y", -3}, {"b", c.mask}});
    page_->RunUntilIdle();
    const std::string b = std::to_string(c.buttons);
    EXPECT_EQ(Log(), "el PointerEvent pointermove b-1 bs" + b + " m5,-3 c640,360 made\n" +
                         "el MouseEvent mousemove b-1 bs" + b + " m5,-3 c640,360 made");
  }
}

TEST_F(PageLockTest, WithoutALockHostMovesDoNothingAndALossEndsIt) {
  page_->Post({{"t", "mm"}, {"x", 5}, {"y", 5}, {"b", 1}});
  page_->RunUntilIdle();
  EXPECT_EQ(Log(), "");
  Run("document.exitPointerLock();");
  EXPECT_TRUE(LockMessages().empty());

  Lock();
  page_->Post({{"t", "lock"}, {"lost", true}});
  page_->RunUntilIdle();
  EXPECT_EQ(Eval("String(document.pointerLockElement) + ' ' + changes"), "null 2");
  // The host ended it: nothing is posted back.
  EXPECT_EQ(LockMessages().size(), 1u);
  page_->Post({{"t", "mm"}, {"x", 1}, {"y", 1}, {"b", 0}});
  page_->RunUntilIdle();
  EXPECT_EQ(Log(), "");
}

TEST_F(PageLockTest, EscEndsTheLockUnseenByThePage) {
  Lock();
  Dispatch("document.body", "new KeyboardEvent('keydown', {code: 'KeyA', bubbles: true})");
  Dispatch("document.body", "new KeyboardEvent('keydown', {code: 'Escape', bubbles: true})");
  EXPECT_EQ(Log(), "key KeyA");
  EXPECT_EQ(LockMessages().back(), (Json{{"t", "lock"}, {"on", false}}));
  EXPECT_EQ(Eval("String(document.pointerLockElement) + ' ' + changes"), "null 2");
  // Unlocked, Esc is the page's again.
  Dispatch("document.body", "new KeyboardEvent('keydown', {code: 'Escape', bubbles: true})");
  EXPECT_EQ(Log(), "key Escape");
}

TEST_F(PageLockTest, ClicksGoToTheLockedElement) {
  const std::string click =
      "new MouseEvent('click', {bubbles: true, cancelable: true, clientX: 7, clientY: 9})";
  Dispatch("other", click);
  EXPECT_EQ(Log(), "other MouseEvent click b0 bs0 m0,0 c7,9 trusted");
  Lock();
  Dispatch("other", click);
  Dispatch("el", click);
  EXPECT_EQ(Log(),
            "el MouseEvent click b0 bs0 m0,0 c7,9 made\n"
            "el MouseEvent click b0 bs0 m0,0 c7,9 trusted");
  Dispatch("other", "new PointerEvent('pointerdown', {bubbles: true, button: 2, buttons: 2})");
  EXPECT_EQ(Log(), "el PointerEvent pointerdown b2 bs2 m0,0 c0,0 made");
}

// Real moves are the browser's, not the host's: stopped. A pointermove with a button is a
// button pressed or released while another is held: it reaches the locked element, centred.
TEST_F(PageLockTest, RealMovesStopAndChordedButtonsReachTheLockedElement) {
  Lock();
  Dispatch("other", "new PointerEvent('pointermove', {bubbles: true, button: -1, movementX: 4})");
  Dispatch("other", "new MouseEvent('mousemove', {bubbles: true, movementX: 4})");
  EXPECT_EQ(Log(), "");
  Dispatch("other",
           "new PointerEvent('pointermove', {bubbles: true, button: 2, buttons: 3, "
           "movementX: 4, clientX: 1, shiftKey: true, pointerId: 1, pointerType: 'mouse', "
           "isPrimary: true})");
  EXPECT_EQ(Log(), "el PointerEvent pointermove b2 bs3 m0,0 c640,360 made shift");
}

}  // namespace
}  // namespace zantrel_host::wire::testing
