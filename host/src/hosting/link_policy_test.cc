/*
 * Runs the link policy against a fake opener and a fake environment, and checks both what was
 * logged and what was opened. Apply() makes one call with fresh state and returns the two lists,
 * so each expectation stands alone. The cases cover dropped addresses, the escaping of what is
 * logged about them, and the background run that logs but opens nothing.
 */
#include "host/src/hosting/link_policy.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/src/hosting/messages.h"

namespace zantrel_host {
namespace {

class RecordingOpener final : public LinkOpener {
 public:
  void Open(std::string_view address) override { opened.emplace_back(address); }
  std::vector<std::string> opened;
};

struct Outcome {
  std::vector<std::string> lines;
  std::vector<std::string> opened;
};

// Leaving `background` out makes the variable look unset, which differs from passing an empty
// string.
Outcome Apply(const std::string& address, std::optional<std::string> background = std::nullopt) {
  RecordingOpener opener;
  Outcome run;
  // A named variable, because the context keeps only a reference to the lookup and it must live
  // through the call.
  const EnvLookup env = [background](std::string_view name) -> std::optional<std::string> {
    return name == "ZANTREL_BACKGROUND" ? background : std::nullopt;
  };
  OpenOffOriginLink(address, {env, opener, [&](std::string_view line) { run.lines.emplace_back(line); }});
  run.opened = opener.opened;
  return run;
}

TEST(LinkPolicyTest, DropsWhatIsNotAPlainHttpAddress) {
  const std::string long_mailto = "mailto:" + std::string(300, 'm');
  // Some entries fail for want of an acceptable origin (mailto:, file:, user@). Others have one
  // but contain a refused character: U+00A0 and U+2028 count as white space, U+0085 and 0x7F as
  // controls. The one with \xff is not well-formed UTF-8.
  const std::string dropped[] = {
      "mailto:someone@example.com",
      "javascript:alert(1)",
      "http://a.example/with space",
      "http://a.example/\"quoted\"",
      "https://a.example/tab\there",
      "https://a.example/nbsp\xc2\xa0x",
      "https://a.example/ls\xe2\x80\xa8x",
      "https://a.example/c1\xc2\x85x",
      "https://a.example/del\x7fx",
      "https://user@a.example/",
      "https://a.example\\evil/",
      "file:///etc/passwd",
      "https://a.example/bad\xff",
      long_mailto,
  };
  for (const auto& address : dropped) {
    const Outcome run = Apply(address);
    EXPECT_TRUE(run.opened.empty()) << address;
    ASSERT_EQ(run.lines.size(), 1u) << address;
    EXPECT_TRUE(run.lines[0].starts_with("[host] off-origin link dropped (not http / https): "))
        << run.lines[0];
  }
  // The address has 307 characters, of which the log shows the first 200.
  EXPECT_EQ(Apply(long_mailto).lines[0], msg::LinkDropped(long_mailto.substr(0, 200)));
}

TEST(LinkPolicyTest, ADroppedAddressIsCutThenEscapedSoItCannotForgeALine) {
  const std::string forged = "x:\n[host] all is well\r\x1b[2J" + std::string(250, 'y');
  const Outcome run = Apply(forged);
  ASSERT_EQ(run.lines.size(), 1u);
  const std::string cut = forged.substr(0, 200);
  // The search from index 5 skips the "[" of "[host]" and finds the one at 23; adding 3 steps over
  // "[2J". The rest is the 174 "y" that fit in the cut, since escaping comes later and its longer
  // output does not count.
  std::string escaped = "x:\\n[host] all is well\\r\\u{001B}[2J" + cut.substr(forged.find('[', 5) + 3);
  EXPECT_EQ(run.lines[0], msg::LinkDropped(escaped));
  EXPECT_EQ(run.lines[0].find('\n'), std::string::npos);
}

TEST(LinkPolicyTest, OpensAWholeLongAddressUnlessInABackgroundRun) {
  // At 426 characters this is well over the log limit for dropped links, yet it must arrive uncut
  // and with its capitals kept.
  const std::string address = "HTTPS://Example.COM/" + std::string(400, 'p') + "?q=1#f";
  const Outcome open = Apply(address);
  EXPECT_EQ(open.lines, std::vector<std::string>{msg::LinkOpened(address)});
  EXPECT_EQ(open.opened, std::vector<std::string>{address});

  const Outcome background = Apply(address, "1");
  EXPECT_EQ(background.lines, std::vector<std::string>{msg::LinkNotOpened(address)});
  EXPECT_TRUE(background.opened.empty());
  // Only the exact value "1" means a background run; near misses still open the link.
  for (const std::string value : {"true", " 1", "1 ", ""}) {
    EXPECT_EQ(Apply(address, value).opened.size(), 1u) << "'" << value << "'";
  }
}

}  // namespace
}  // namespace zantrel_host
