/*
 * Checks how the page's init script is put together: AssembleInitScript joins an optional wire
 * script, the bridge, optional extras and the init files inside one function that returns early
 * off the allowed origin or in a frame. The assembly tests start from the same Parts() and vary
 * it; the first compares whole texts, so order and separators are pinned exactly. The wire
 * script's own lookup goes through an environment variable, which its test sets and clears in this
 * process.
 */
#include "host/src/hosting/init_script.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "platform/browser/testing/browser_fixture.h"

namespace zantrel_host {
namespace {

using zplatform::browser::testing::TempFolder;

// Short marker words take the place of scripts, so that an expected body can be written out by
// hand. The console script and the init files are not set here; a test adds them.
InitScriptParts Parts() {
  InitScriptParts parts;
  parts.allowed_origin = "https://game.example";
  parts.wire_script = "WIRE";
  parts.bridge_config = DefaultBridgeConfig("1.0+abc", 0, false);
  parts.bridge_script = "BRIDGE";
  return parts;
}

TEST(InitScriptTest, PiecesFollowInOrderInsideTheOriginGate) {
  TempFolder folder;
  folder.Write("a.js", "A()");
  folder.Write("b.js", "B()");
  struct Case {
    const char* name;
    bool native;
    bool console;
    bool cross_adapter;
    std::string body;
  };
  // Each piece after the first starts with a newline and a semicolon, which closes a statement the
  // piece before left open, such as "WIRE" or "A()".
  const std::string bridge = "\n;globalThis.__ZW_HOST = "
                             R"({"version":"1.0+abc","safeMode":0,"gpu":{},"crashes":[],"frames":false})"
                             ";\nBRIDGE";
  const Case cases[] = {
      {"wire only", false, false, false, "WIRE" + bridge + "\n;A()\n;B()"},
      {"native", true, false, false, bridge + "\n;A()\n;B()"},
      {"console", false, true, false, "WIRE" + bridge + "\n;CONSOLE\n;A()\n;B()"},
      {"cross adapter", false, true, true,
       "WIRE" + bridge + "\n;CONSOLE\n;globalThis.__ZW_OUT_PX = 3686400;\n;A()\n;B()"},
  };
  for (const Case& c : cases) {
    InitScriptParts parts = Parts();
    // With no wire script the body starts directly with the bridge's own "\n;".
    if (c.native) parts.wire_script.reset();
    if (c.console) parts.console_script = "CONSOLE";
    parts.cross_adapter = c.cross_adapter;
    parts.init_files = {folder.path() + "/a.js", folder.path() + "/b.js"};
    const auto script = AssembleInitScript(parts);
    ASSERT_TRUE(script.ok()) << c.name;
    EXPECT_EQ(script.value(),
              "(() => { if (location.origin !== \"https://game.example\" || window.top !== window) "
              "return;\n" + c.body + "\n})();")
        << c.name;
  }
}

TEST(InitScriptTest, AnUnreadableInitFileEndsTheAssemblyEvenAfterAReadableOne) {
  TempFolder folder;
  folder.Write("a.js", "A()");
  InitScriptParts parts = Parts();
  // The readable file comes first, so success on it must not yield a partial script.
  parts.init_files = {folder.path() + "/a.js", folder.path() + "/missing.js"};
  const auto script = AssembleInitScript(parts);
  ASSERT_FALSE(script.ok());
  EXPECT_EQ(script.error().message,
            "--wire-init " + folder.path() + "/missing.js: No such file or directory");
}

TEST(InitScriptTest, TheOriginIsAJsonLiteral) {
  InitScriptParts parts = Parts();
  // Copied raw, this quote would end the JavaScript string early; as JSON it becomes \" and stays
  // inside.
  parts.allowed_origin = "https://a\"b";
  const auto script = AssembleInitScript(parts);
  ASSERT_TRUE(script.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(script->rfind("(() => { if (location.origin !== \"https://a\\\"b\" ||", 0), 0u);
}

TEST(InitScriptTest, TheWireScriptFileFallsBackSilently) {
  TempFolder folder;
  folder.Write("wire.js", "FROM FILE");
  // The bytes 0xFF and 0xFE never occur in UTF-8, so this file exists but is not valid text.
  folder.Write("bad.js", std::string("bad \xff\xfe text"));
  struct Case {
    std::optional<std::string> file;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "BUILT IN"},
      {folder.path() + "/wire.js", "FROM FILE"},
      {folder.path() + "/missing.js", "BUILT IN"},
      {folder.path() + "/bad.js", "BUILT IN"},
      {folder.path(), "BUILT IN"},  // a folder cannot be read as text
  };
  for (const Case& c : cases) {
    if (c.file) {
      // The last argument replaces the value that the case before left behind.
      setenv("ZANTREL_WIRE_JS", c.file->c_str(), 1);
    } else {
      unsetenv("ZANTREL_WIRE_JS");
    }
    EXPECT_EQ(WirePageScriptText("BUILT IN"), c.expected) << c.file.value_or("(unset)");
  }
  // The environment belongs to the whole process, so a leftover path would reach later tests.
  unsetenv("ZANTREL_WIRE_JS");
}

TEST(InitScriptTest, TheDefaultBridgeConfigurationReportsFramesOnlyWithoutTheWire) {
  EXPECT_EQ(DefaultBridgeConfig("0.1.0+0", 2, true).dump(),
            R"({"version":"0.1.0+0","safeMode":2,"gpu":{},"crashes":[],"frames":true})");
  EXPECT_EQ(DefaultBridgeConfig("v", 0, false)["frames"], false);
}

}  // namespace
}  // namespace zantrel_host
