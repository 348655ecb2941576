/*
 * Checks the init script and the offline page as plain text, without running them in a browser.
 * One test feeds the script a version full of special characters, and the other builds the page
 * for each combination of its two flags.
 */
#include "launcher/src/window/launcher_scripts.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

TEST(LauncherScriptsTest, InitScriptValuesCannotBreakOutOfTheirLiterals) {
  // The version holds quotes that would end its literal, a backslash, and the UTF-8 bytes of
  // U+2028, which must come out as an ASCII escape.
  const std::string script = launcher_init_script(
      "https://launcher.example", "1.0\"); alert(1); (\"\\\xe2\x80\xa8", true, false, true);
  EXPECT_TRUE(script.starts_with("("));
  EXPECT_TRUE(script.ends_with(
      R"()("https://launcher.example", "1.0\"); alert(1); (\"\\\u2028", true, false, true);)"
      "\n"))
      << script;
  // The gate comes before anything else the function does.
  const size_t body = script.find("=> {");
  ASSERT_NE(body, std::string::npos);
  // Adding 4 steps past `=> {`, so the first character after it that is no space or newline must
  // begin the gate. A missing gate gives npos and fails too.
  EXPECT_EQ(script.find("if (location.origin !== allowedOrigin || window.top !== window) return;"),
            script.find_first_not_of(" \n", body + 4));
}

TEST(LauncherScriptsTest, OfflinePageKeepsItsTextsAndFillsBothPlaceholders) {
  for (bool boot : {false, true}) {
    for (bool fullscreen : {false, true}) {
      const std::string page = OfflinePage(fullscreen, boot);
      for (const char* text : {"<title>Quillane</title>", "Servers unreachable",
                               "Check your connection, then try again.", "#0b0c0d", "#f3efe4",
                               "\"Segoe UI\"", ">Retry</button>", ">Quit</button>",
                               "p('retry')", "p('close')", "window.chrome.webview.postMessage",
                               "m.mode=FS?'full':'win';m.safe=0"}) {
        EXPECT_NE(page.find(text), std::string::npos) << text;
      }
      // A placeholder left unfilled would still show its double underscores.
      EXPECT_EQ(page.find("__"), std::string::npos);
      EXPECT_NE(page.find(fullscreen ? "const FS=true;" : "const FS=false;"), std::string::npos);
      // The button must be present exactly when boot is false, whatever the fullscreen flag.
      EXPECT_EQ(page.find("<button onclick=\"p('play')\">Play</button>") != std::string::npos, !boot);
      // Retry, Play, Quit in this order.
      if (!boot) {
        EXPECT_LT(page.find(">Retry<"), page.find(">Play<"));
        EXPECT_LT(page.find(">Play<"), page.find(">Quit<"));
      }
    }
  }
}

}  // namespace
}  // namespace launcher
