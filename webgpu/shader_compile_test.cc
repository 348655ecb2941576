// Where a shader error lies, in lines and UTF-16 units, from Dawn's byte span; and compilation
// through Dawn's Null back end with its error captured.
#include "webgpu/shader_compile.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/gpu/null_backend_fixture.h"

namespace zwebgpu {
namespace {

TEST(PositionOfSpanTest, LinesEndAtLineFeedsAndPositionsCountUtf16Units) {
  struct Case {
    const char* what;
    std::string source;
    uint64_t byte_offset;
    uint64_t byte_length;
    SourcePosition position;
  } cases[] = {
      {"first character", "abc", 0, 1, {1, 1, 0, 1}},
      {"third line after a tab and ab", "x\ny\n\tab$", 7, 1, {3, 4, 7, 1}},
      // U+00E9 is 2 bytes and 1 unit; U+1F600 is 4 bytes and 2 units.
      {"after a two-byte character", "\xC3\xA9!", 2, 1, {1, 2, 1, 1}},
      {"after a character beyond the BMP", "\xF0\x9F\x98\x80!", 4, 1, {1, 3, 2, 1}},
      {"span over a character beyond the BMP", "a\xF0\x9F\x98\x80z", 1, 5, {1, 2, 1, 3}},
      {"CR LF ends a line at its LF", "ab\r\ncd", 4, 2, {2, 1, 4, 2}},
      {"the CR belongs to its line", "ab\r\ncd", 2, 1, {1, 3, 2, 1}},
      {"a lone CR ends no line", "ab\rcd", 3, 1, {1, 4, 3, 1}},
      {"multi-byte lines before", "\xC3\xA9\xC3\xA9\n\xF0\x9F\x98\x80\r\n\txy", 12, 2,
       {3, 2, 8, 2}},
      {"span cut at the end", "abc", 1, 99, {1, 2, 1, 2}},
      {"offset past the end", "a\nb", 99, 4, {2, 2, 3, 0}},
      {"empty span at a line's start", "a\n\nb", 2, 0, {2, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PositionOfSpan(c.source, c.byte_offset, c.byte_length), c.position) << c.what;
  }
}

class CompileShaderTest : public zplatform::gpu::NullBackendTest {
 protected:
  void SetUp() override {
    NullBackendTest::SetUp();
    zplatform::gpu::DeviceOptions options;
    options.hooks.on_uncaptured_error = [](WGPUErrorType type, std::string_view message) {
      if (!ErrorCapture::Offer(type, message)) ADD_FAILURE() << "uncaptured: " << message;
    };
    device_ = MakeDevice(std::move(options));
  }

  CompiledShader Compile(std::string_view code) {
    return CompileShader(instance_.get(), device_.get(), "test module", code);
  }

  zplatform::gpu::Device device_;
};

TEST_F(CompileShaderTest, AValidModuleHasNoMessage) {
  CompiledShader compiled = Compile("@compute @workgroup_size(1) fn main() {}");
  EXPECT_TRUE(compiled.handle);
  EXPECT_FALSE(compiled.error);
  EXPECT_FALSE(compiled.message);
  // An empty module is valid WGSL.
  EXPECT_FALSE(Compile("").error);
}

TEST_F(CompileShaderTest, AFailedModuleCarriesTheErrorAndWhereItLies) {
  // Dawn's span is "ab" at byte 14, after a two-byte character, a line feed, a character
  // beyond the BMP, CR LF and a tab: 11 UTF-16 units.
  const std::string code = "//\xC3\xA9\n//\xF0\x9F\x98\x80\r\n\tab error";
  CompiledShader compiled = Compile(code);
  ASSERT_TRUE(compiled.error);
  ASSERT_TRUE(compiled.message);
  EXPECT_TRUE(compiled.handle);  // an invalid module, never null
  EXPECT_EQ(compiled.error->type, WGPUErrorType_Validation);
  EXPECT_EQ(compiled.message->message, FormatErrorChain(compiled.error->message));
  EXPECT_NE(compiled.message->message.find("unexpected token"), std::string::npos)
      << compiled.message->message;
  EXPECT_EQ(compiled.message->position, (SourcePosition{3, 2, 11, 2}));

  auto first = FirstCompilationError(instance_.get(), compiled.handle.get());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->located);
  EXPECT_EQ(first->byte_offset, 14u);
  EXPECT_EQ(first->message, "unexpected token");
}

TEST_F(CompileShaderTest, ValidationErrorsAreLocatedToo) {
  CompiledShader compiled = Compile("fn f() -> u32 { return 1.5; }");
  ASSERT_TRUE(compiled.message);
  EXPECT_EQ(compiled.message->position, (SourcePosition{1, 24, 23, 3}));
}

}  // namespace
}  // namespace zwebgpu
