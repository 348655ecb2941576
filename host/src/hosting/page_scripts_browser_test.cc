// The host bridge and console forwarding scripts in a real headless browser: what the page's
// `host` object does and sends, and which console lines reach the host. One browser for the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/src/hosting/init_script.h"
#include "native/host/src/bootstrap/page_scripts.h"
#include "platform/browser/testing/loopback_server.h"
#include "platform/browser/testing/view_test_base.h"

namespace zantrel_host {
namespace {

using zplatform::browser::Json;
using zplatform::browser::testing::HttpAnswer;
using zplatform::browser::testing::LoopbackServer;

// "frames" is false here so that no frame report lands among the bridge messages that tests
// compare as a whole list.
constexpr char kConfig[] =
    R"({"version":"1.2.3+abc","safeMode":2,"gpu":{"vendor":"4318","name":"Test GPU"},)"
    R"("crashes":[{"id":"5","report":"r5"},{"id":"7","report":"r7"}],"frames":false})";

// A test opens a page, makes it send messages and reads them back from `messages_` through Sent.
// Messages arrive asynchronously, so a test waits with SendAndWait for lines it expects, or with
// Settled where it must also show that nothing more came.
class PageScriptsTest : public zplatform::browser::testing::ViewTest {
 protected:
  static void SetUpTestSuite() { StartBrowser(""); }

  // Installs the scripts as the init script assembles them and opens a page on the loopback server.
  void Open(const std::string& config, const std::string& body = "<p>page</p>") {
    // The configuration goes first because the bridge source after it in the same script reads
    // this global. The global is gone by the time a page can look for it.
    std::string init = "globalThis.__ZW_HOST = " + config + ";\n";
    init += HostBridgeSource();
    init += "\n";
    init += ConsoleForwardSource();
    // Registered before the navigation, since the script runs only in documents created
    // afterwards. It stays registered, so a second Go in the same test runs it again in the new
    // document.
    ASSERT_TRUE(view_->AddScriptOnDocumentCreated(init, &fixture_->pump()).ok());
    server_.Add("/", HttpAnswer{200, "text/html", body});
    ASSERT_TRUE(Go(server_.Origin() + "/").success);
  }

  // The page's messages so far, parsed; `type` "host" gives the bridge's, "log" the console's.
  std::vector<Json> Sent(const std::string& kind) const {
    std::vector<Json> out;
    for (const auto& m : messages_) {
      Json j = Json::parse(m.json);
      // Json::value() throws on anything but an object, so other messages are skipped first.
      if (!j.is_object()) continue;
      if (kind == "host" && j.value("type", "") == "host") out.push_back(j);
      if (kind == "log" && j.value("t", "") == "log") out.push_back(j);
    }
    return out;
  }
  // Evaluates `script`, then waits until the page's message count reaches `count` of `kind`.
  std::vector<Json> SendAndWait(const std::string& script, const std::string& kind, size_t count) {
    // The trailing 1 gives the evaluation a plain result whatever the script itself evaluates to.
    // `count` is a total over `messages_`, not the number of new messages, so a caller in a loop
    // passes i + 1.
    Eval(script + "; 1");
    EXPECT_TRUE(Run([&] { return Sent(kind).size() >= count; })) << script;
    return Sent(kind);
  }
  // A marker message after the messages a script sent: once it arrived, everything before it did.
  std::vector<Json> Settled(const std::string& kind) {
    // The marker is posted straight through chrome.webview, not through the bridge, so this also
    // works in a document that got no `host` object. It has the type "host" so that Sent("host")
    // finds it.
    Eval("chrome.webview.postMessage({type: 'host', op: 'marker'}); 1");
    EXPECT_TRUE(Run([&] {
      const auto sent = Sent("host");
      return !sent.empty() && sent.back().value("op", "") == "marker";
    }));
    std::vector<Json> out;
    for (Json& j : Sent(kind)) {
      // Dropping the marker lets callers compare the exact list. Console messages have no "op",
      // read as "" and stay.
      if (j.value("op", "") != "marker") out.push_back(std::move(j));
    }
    return out;
  }

  LoopbackServer server_;
};

TEST_F(PageScriptsTest, ConsoleLinesAreJoinedCutAndPrefixed) {
  Open(kConfig);
  struct Case {
    const char* call;
    std::string line;
  };
  // Strings go in as they are, other values as JSON, joined by a space. The cut counts the text
  // without its prefix: 700 x's become "W ", 600 x's and "...", 605 characters. An object that
  // refers to itself cannot become JSON and falls back to its string form. An undefined argument
  // still sends a line, an empty one, and a newline is passed on unescaped.
  const Case cases[] = {
      {"console.log('text', {a: [1, 'b']}, 42)", R"(text {"a":[1,"b"]} 42)"},
      {"console.info('info')", "info"},
      {"console.warn('x'.repeat(700))", "W " + std::string(600, 'x') + "..."},
      {"console.error('bad', 1)", "E bad 1"},
      {"console.log(undefined)", ""},
      {"const o = {}; o.self = o; console.log(o)", "[object Object]"},
      {"console.log('a\\nb')", "a\nb"},
      {"console.log(new Error(''))", "Error"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The braces give each call a block of its own, so that a `const` in one case cannot clash
    // with later evaluations. Earlier lines stay in `messages_`, so case i waits for i + 1 lines
    // and finds its own at index i.
    const auto lines = SendAndWait(std::string("{") + cases[i].call + "}", "log", i + 1);
    ASSERT_EQ(lines.size(), i + 1) << cases[i].call;
    const std::string m = lines[i]["m"].get<std::string>();
    if (std::string(cases[i].call).find("new Error") != std::string::npos) {
      EXPECT_EQ(m.rfind("Error", 0), 0u) << m;  // the stack begins with the error's name
    } else {
      EXPECT_EQ(m, cases[i].line) << cases[i].call;
    }
  }
  // The page's console still works behind the wrappers.
  EXPECT_EQ(Eval("typeof console.log('still') === 'undefined'"), true);
}

TEST_F(PageScriptsTest, UncaughtErrorsAndRejectionsAreSent) {
  Open(kConfig, "<script>\nfunction boom() { throw new Error('boom'); }</script>");
  // The timer makes the error escape from a task of the page. Thrown directly, it would end up in
  // the evaluation's own result instead of the page's error event.
  Eval("setTimeout(boom); 1");
  Eval("Promise.reject('nope'); 1");
  ASSERT_TRUE(Run([&] { return Sent("log").size() >= 2; }));
  std::vector<std::string> lines;
  for (const Json& j : Sent("log")) lines.push_back(j["m"].get<std::string>());
  // The test does not rely on the order in which the two reports arrive, so each is looked for at
  // both positions.
  const bool uncaught = lines[0].rfind("E uncaught ", 0) == 0 || lines[1].rfind("E uncaught ", 0) == 0;
  EXPECT_TRUE(uncaught) << lines[0] << " | " << lines[1];
  const std::string uncaught_line = lines[0].rfind("E uncaught ", 0) == 0 ? lines[0] : lines[1];
  EXPECT_NE(uncaught_line.find("boom"), std::string::npos) << uncaught_line;
  EXPECT_NE(uncaught_line.find(server_.Origin() + "/:2"), std::string::npos) << uncaught_line;
  EXPECT_TRUE(lines[0] == "E rejection nope" || lines[1] == "E rejection nope");
}

TEST_F(PageScriptsTest, ADocumentSendsAtMost3000LinesTheLastOneTheCap) {
  Open(kConfig);
  Eval("for (let i = 1; i <= 2999; ++i) console.log('line ' + i);"
       "for (let i = 3000; i <= 5000; ++i) console.error('line ' + i); 1");
  // Waiting for 3000 lines would not notice a 3001st; the marker shows that the page had nothing
  // more to send.
  const auto lines = Settled("log");
  ASSERT_EQ(lines.size(), 3000u);
  EXPECT_EQ(lines[0]["m"], "line 1");
  EXPECT_EQ(lines[2998]["m"], "line 2999");
  EXPECT_EQ(lines[2999]["m"], "E (console cap reached: no more lines)");
  // A new document starts with a full budget.
  messages_.clear();
  // With the list emptied beforehand, the wait for one line can only be met by the new document.
  ASSERT_TRUE(Go(server_.Origin() + "/").success);
  EXPECT_EQ(SendAndWait("console.log('again')", "log", 1).back()["m"], "again");
}

TEST_F(PageScriptsTest, TheHostObjectCarriesTheConfiguration) {
  Open(kConfig);
  // The bridge removes its configuration global, so a page sees the values only through `host`.
  EXPECT_EQ(Eval("'__ZW_HOST' in globalThis"), false);
  EXPECT_EQ(Eval("host.version"), "1.2.3+abc");
  EXPECT_EQ(Eval("host.safeMode"), 2);
  EXPECT_EQ(Eval("host.gpu()"), Json::parse(R"({"vendor":"4318","name":"Test GPU"})"));
  // Each call returns a fresh object, so a page that changes one result does not affect the next.
  EXPECT_EQ(Eval("host.gpu() !== host.gpu()"), true);
  EXPECT_EQ(Eval("Object.isFrozen(host.window)"), true);
  // `host` is not enumerable, so code that lists the page's globals does not come across it.
  EXPECT_EQ(Eval("Object.keys(globalThis).includes('host')"), false);
  // Strict comparison: the number 5 removes nothing, but the message goes out with the text.
  Eval("host.crashAck(5); host.crashAck('7'); host.crashAck('none'); host.quit(); 1");
  // Of "5" and "7" only "7" is gone, because the number 5 is not strictly equal to the text "5".
  EXPECT_EQ(Eval("host.crashes.map(c => c.id)"), Json({"5"}));
  const auto sent = Settled("host");
  // One window-state request that the bridge sends by itself on loading, then three
  // acknowledgements and the quit. The id "none" matches no crash and is sent all the same.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], Json::parse(R"({"type":"host","op":"window-state"})"));
  EXPECT_EQ(sent[1], Json::parse(R"({"type":"host","op":"crash-ack","id":"5"})"));
  EXPECT_EQ(sent[2], Json::parse(R"({"type":"host","op":"crash-ack","id":"7"})"));
  EXPECT_EQ(sent[3], Json::parse(R"({"type":"host","op":"crash-ack","id":"none"})"));
  EXPECT_EQ(sent[4], Json::parse(R"({"type":"host","op":"quit"})"));
  // Every document of the run gets the same configuration, acknowledged entries included.
  ASSERT_TRUE(Go(server_.Origin() + "/").success);
  // An acknowledgement shortens only the list of the document that made it; the init script still
  // holds the original configuration.
  EXPECT_EQ(Eval("host.crashes.map(c => c.id)"), Json({"5", "7"}));
}

TEST_F(PageScriptsTest, MissingConfigurationMembersReadAsEmpty) {
  // safeMode is present but not a number and reads as 0, like a missing one. The other members are
  // absent and read as an empty text, list and object, so pages need no checks of their own.
  Open(R"({"safeMode":"x"})");
  EXPECT_EQ(Eval("[host.version, host.safeMode, host.crashes.length, Object.keys(host.gpu()).length]"),
            Json({"", 0, 0, 0}));
}

TEST_F(PageScriptsTest, WindowSetSendsOnlyValidModes) {
  Open(kConfig);
  struct Case {
    const char* arg;
    const char* sent;  // nullptr: nothing
  };
  // Sizes given as text become numbers and fractions are cut off, 800.7 to 800. A width of 0 drops
  // both sizes but still sends the mode. Mode names are case-sensitive, and a missing argument or
  // mode sends nothing.
  const Case cases[] = {
      {"{mode: 'exclusive', w: '1920', h: '1080'}", R"({"type":"host","op":"window","mode":"exclusive","w":1920,"h":1080})"},
      {"{mode: 'windowed', w: 0, h: 600}", R"({"type":"host","op":"window","mode":"windowed"})"},
      {"{mode: 'borderless', w: 800.7, h: 600}", R"({"type":"host","op":"window","mode":"borderless","w":800,"h":600})"},
      {"{mode: 'Windowed', w: 800, h: 600}", nullptr},
      {"undefined", nullptr},
      {"{w: 800, h: 600}", nullptr},
  };
  std::string script;
  for (const Case& c : cases) script += std::string("host.window.set(") + c.arg + ");";
  Eval(script + " 1");
  const auto sent = Settled("host");
  // The bridge's own request on loading comes first. Comparing the whole list also proves that the
  // nullptr cases sent nothing.
  std::vector<Json> expected = {Json::parse(R"({"type":"host","op":"window-state"})")};
  for (const Case& c : cases) {
    if (c.sent) expected.push_back(Json::parse(c.sent));
  }
  EXPECT_EQ(sent, expected);
}

TEST_F(PageScriptsTest, WindowStateFollowsTheHostsAnswersAndSubscribersHearOnce) {
  Open(kConfig);
  // Until the host has answered, the state is null rather than a made-up default.
  EXPECT_EQ(Eval("host.window.state()"), Json());
  // `f` is registered twice and must be called once. The throwing subscriber sits before the
  // "later" one, so that "later" being called shows that the error did not stop the round.
  Eval("window.__heard = [];"
       "const f = s => __heard.push(s.mode);"
       "host.window.onchange(f); host.window.onchange(f);"
       "host.window.onchange(() => { throw new Error('subscriber'); });"
       "window.__later = host.window.onchange(s => __heard.push('later:' + s.mode));"
       "window.__noop = host.window.onchange('x'); 1");
  // Something that is not a function is not subscribed, yet the caller still gets a callable
  // unsubscribe that does nothing.
  EXPECT_EQ(Eval("typeof __noop === 'function' && __noop() === undefined"), true);
  // Untidy on purpose: 2560.9 is cut to 2560, "1440" becomes a number, the mode "x" is dropped,
  // and [800.5] becomes [800,0] with its missing height as 0.
  ASSERT_TRUE(view_->PostJson(
      R"({"t":"win","mode":"borderless","monitor":{"w":2560.9,"h":"1440"},"modes":[[1920,1080],"x",[800.5]]})",
      std::nullopt));
  ASSERT_TRUE(Wait("__heard.length >= 2"));
  EXPECT_EQ(Eval("__heard"), Json({"borderless", "later:borderless"}));
  EXPECT_EQ(Eval("host.window.state()"),
            Json::parse(R"({"mode":"borderless","monitor":{"w":2560,"h":1440},"modes":[[1920,1080],[800,0]]})"));
  // The copies are deep: the monitor and the single modes are new objects too, so a page cannot
  // alter the bridge's state through them.
  EXPECT_EQ(Eval("const a = host.window.state(), b = host.window.state();"
                 "a !== b && a.monitor !== b.monitor && a.modes[0] !== b.modes[0]"),
            true);
  // A throwing subscriber is reported and the others still run; an unsubscribed one hears nothing.
  EXPECT_TRUE(Run([&] {
    for (const Json& j : Sent("log")) {
      if (j["m"].get<std::string>().rfind("E Error: subscriber", 0) == 0) return true;
    }
    return false;
  }));
  Eval("__later(); 1");
  ASSERT_TRUE(view_->PostJson(R"({"t":"win","mode":"windowed"})", std::nullopt));
  // Only messages with t "win" count, so "exclusive" must show up neither in the state nor with
  // the subscribers.
  ASSERT_TRUE(view_->PostJson(R"({"t":"other","mode":"exclusive"})", std::nullopt));
  ASSERT_TRUE(Wait("__heard.length >= 3"));
  // A new answer replaces the whole state: the monitor and modes it lacks become zeros and an
  // empty list instead of keeping the earlier values.
  EXPECT_EQ(Eval("host.window.state()"),
            Json::parse(R"({"mode":"windowed","monitor":{"w":0,"h":0},"modes":[]})"));
  EXPECT_EQ(Eval("__heard"), Json({"borderless", "later:borderless", "windowed"}));
}

TEST_F(PageScriptsTest, WithFramesEachDocumentReportsOnce) {
  Open(R"({"version":"v","frames":true})");
  const auto frames = [&] {
    int n = 0;
    for (const Json& j : Sent("host")) n += j.value("op", "") == "frames" ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(Run([&] { return frames() == 1; }));
  // Lets 30 more animation frames pass, so that a report repeated on following frames would have
  // been sent before the count is checked again.
  EXPECT_EQ(Eval("new Promise(r => { let n = 0; const f = () => ++n < 30 ? requestAnimationFrame(f) : r(1);"
                 " requestAnimationFrame(f); })"),
            1);
  // Called only for its wait; the returned list is not needed.
  Settled("host");
  EXPECT_EQ(frames(), 1);
  ASSERT_TRUE(Go(server_.Origin() + "/").success);
  // `messages_` was not cleared, so 2 means one report from each document.
  ASSERT_TRUE(Run([&] { return frames() == 2; }));
  for (const Json& j : Sent("host")) {
    if (j.value("op", "") == "frames") EXPECT_EQ(j, Json::parse(R"({"type":"host","op":"frames","n":300})"));
  }
}

TEST_F(PageScriptsTest, APageMayReplaceTheHostObject) {
  Open(kConfig, "<script>host = {mine: true};</script>");
  // A plain assignment takes effect, so the bridge must keep `host` writable.
  EXPECT_EQ(Eval("host"), Json({{"mine", true}}));
}

TEST_F(PageScriptsTest, OnlyTheAllowedTopLevelDocumentGetsTheGatedPieces) {
  InitScriptParts parts;
  parts.allowed_origin = server_.Origin();
  parts.bridge_config = DefaultBridgeConfig("v", 0, true);
  parts.bridge_script = HostBridgeSource();
  parts.console_script = ConsoleForwardSource();
  auto script = AssembleInitScript(parts);
  ASSERT_TRUE(script.ok()) << script.error().Text();
  ASSERT_TRUE(view_->AddScriptOnDocumentCreated(script.value(), &fixture_->pump()).ok());
  server_.Add("/frame", HttpAnswer{200, "text/html", "<p>frame</p>"});
  // The frame comes from the allowed origin, so being a frame is the only reason left for it to
  // get nothing.
  server_.Add("/", HttpAnswer{200, "text/html", "<iframe src='/frame'></iframe>"});
  ASSERT_TRUE(Go(server_.Origin() + "/").success);
  ASSERT_TRUE(Wait("document.querySelector('iframe').contentDocument.readyState === 'complete'"));
  // Shows that the top-level document did get the bridge; without this, the checks for "undefined"
  // would also pass if the script never ran.
  EXPECT_EQ(Eval("typeof host.window.state"), "function");
  EXPECT_EQ(Eval("[typeof document.querySelector('iframe').contentWindow.host,"
                 " typeof document.querySelector('iframe').contentWindow.__ZW_HOST]"),
            Json({"undefined", "undefined"}));
  // The same server under another name is another origin.
  const std::string other = "http://localhost:" + std::to_string(server_.port()) + "/";
  ASSERT_TRUE(Go(other).success);
  EXPECT_EQ(Eval("[typeof host, typeof __ZW_HOST]"), Json({"undefined", "undefined"}));
  Eval("console.log('elsewhere'); 1");
  // The marker does not depend on the gated scripts, so its arrival makes the empty list mean that
  // the console line was not forwarded, rather than still on its way.
  EXPECT_TRUE(Settled("log").empty());
}

}  // namespace
}  // namespace zantrel_host
