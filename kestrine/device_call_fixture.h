// A fixture for conversion tests that call methods of a test device (`dev`) from script and
// compare what `show` gives: the call's result, or the class and message of what it threw.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrine/kestrine_test_support.h"
#include "kestrine/test_classes.h"

namespace kestrine::testing {

class DeviceCallTest : public ::testing::Test {
 protected:
  // `error_prefix` stands before the text of every expected error written as "!text".
  explicit DeviceCallTest(std::string error_prefix) : error_prefix_(std::move(error_prefix)) {}

  void SetUp() override {
    std::vector<zrt::Extension> extra;
    extra.push_back(TestObjectsExtension());
    runtime_ = MakeRuntime(TestClasses(), std::move(extra));
    ASSERT_EQ(Eval(*runtime_, R"js(
      globalThis.dev = newDevice();
      globalThis.show = (f) => {
        try { return String(f()); } catch (e) { return `${e.constructor.name}: ${e.message}`; }
      };
      'ok'
    )js"),
              "ok");
  }

  struct Case {
    const char* call;
    const char* shown;  // a result, or "!" and the error's text after the prefix
  };
  void Check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      std::string expected = c.shown;
      if (expected[0] == '!') expected = error_prefix_ + expected.substr(1);
      EXPECT_EQ(Eval(*runtime_, std::string("show(() => dev.") + c.call + ")"), expected)
          << c.call;
    }
  }

  std::unique_ptr<zrt::Runtime> runtime_;

 private:
  std::string error_prefix_;
};

}  // namespace kestrine::testing
