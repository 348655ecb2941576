// The canvas's pixels on lavapipe, end to end through the page script: a `--wire-shot` capture
// file of a frame, and the page's readbacks of its canvas (drawImage inside a frame,
// createImageBitmap of the next frame).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/page_test_fixture.h"

namespace zantrel_host::wire::testing {
namespace {

// A canvas the page fills with known bytes through writeTexture, after the device.
constexpr char kCanvas[] = R"js(
globalThis.canvas = document.createElement("canvas");
globalThis.ctx = canvas.getContext("webgpu");
globalThis.setUp = (width, height, format, alphaMode) => {
  canvas.width = width;
  canvas.height = height;
  ctx.configure({ device, format, alphaMode,
                  usage: GPUTextureUsage.COPY_DST | GPUTextureUsage.RENDER_ATTACHMENT });
};
// Writes `bytes` (4 per texel, rows top first) into this frame's canvas texture.
globalThis.fill = (bytes) => {
  device.queue.writeTexture({ texture: ctx.getCurrentTexture() }, new Uint8Array(bytes),
                            { bytesPerRow: canvas.width * 4 }, [canvas.width, canvas.height]);
};
// The RGBA bytes of an image source drawn into a 2D canvas of the wire canvas's size.
globalThis.drawn = (source) => {
  const target = new OffscreenCanvas(canvas.width, canvas.height);
  const t = target.getContext("2d");
  t.drawImage(source, 0, 0);
  return Array.from(t.getImageData(0, 0, canvas.width, canvas.height).data).join();
};
)js";

class CanvasLavapipeTest : public PageTest {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    // Any leftover folder of the same name is removed before use.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("canvas_lavapipe_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The page goes first, so nothing of it is still running when the folder with its shot file is
    // deleted.
    page_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Called by each test rather than from SetUp() because the size differs. The device must exist
  // before kCanvas's setUp is used, as that configures the context with it.
  void StartWith(uint32_t width, uint32_t height) {
    WirePageOptions options;
    options.backend = zplatform::gpu::Backend::kVulkan;
    options.width = width;
    options.height = height;
    options.wire_shot = shot_path();
    Start(std::move(options));
    GetDevice();
    Run(kCanvas);
    // A fatal assertion in a helper returns only from the helper, so the test itself goes on after
    // a failure here.
    ASSERT_TRUE(page_->uncaught().empty()) << page_->uncaught().front();
  }

  std::string shot_path() const { return (dir_ / "shot.bmp").string(); }

  std::filesystem::path dir_;
};

// Reads four bytes, lowest first, as BMP headers store them. The top byte is widened to unsigned
// before the shift, since a value of 0x80 or more shifted by 24 does not fit a signed int. The
// caller must make sure that at + 3 is inside the file.
uint32_t U32At(const std::vector<uint8_t>& file, size_t at) {
  return file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (uint32_t{file[at + 3]} << 24);
}

TEST_F(CanvasLavapipeTest, TheShotOfA100By50CanvasHoldsTheFramesRowsTopDownAsBgr) {
  // A row is 100 * 4 = 400 bytes, not a multiple of the 256 that WebGPU requires for rows copied
  // into a buffer. Row padding carried into the file would therefore show in its size and pixels.
  StartWith(100, 50);
  // Texel (x, y) holds x * 2, y * 5, x + y and an alpha that the file must not keep.
  Run(R"js(
    globalThis.pattern = [];
    for (let y = 0; y < 50; y++) {
      for (let x = 0; x < 100; x++) pattern.push(x * 2, y * 5, (x + y) & 255, (x * 3 + y) & 255);
    }
  )js");
  struct Row {
    const char* format;
    bool bgra;
  } rows[] = {{"rgba8unorm", false}, {"bgra8unorm", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    // Removes the previous format's shot, so the second round cannot pass on the first round's
    // file.
    std::filesystem::remove(shot_path());
    Run(std::string("setUp(100, 50, '") + row.format + "', 'opaque');");
    ::testing::internal::CaptureStderr();
    // The shot is requested before the frame callback is queued, and both wait for Frame() below,
    // so the frame that is captured is the one that fill() writes.
    Run("chrome.webview.postMessage({ t: 'shot' }); requestAnimationFrame(() => fill(pattern));");
    page_->Frame();
    page_->RunUntilIdle();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[wire] shot: " + shot_path() + "\n"), std::string::npos) << err;
    EXPECT_EQ(HostErrors(), std::vector<std::string>{});

    std::ifstream in(shot_path(), std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // A 54-byte header plus 100 * 50 * 4 = 20,000 bytes of pixels. Fatal, because the fixed
    // offsets below rely on this size.
    ASSERT_EQ(file.size(), 20'054u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    // Header fields by offset: 2 holds the file size, 10 the start of the pixels, 18 the width, 22
    // the signed height and 28 the bits per pixel.
    EXPECT_EQ(U32At(file, 2), 20'054u);
    EXPECT_EQ(U32At(file, 10), 54u);
    EXPECT_EQ(U32At(file, 18), 100u);
    EXPECT_EQ(static_cast<int32_t>(U32At(file, 22)), -50);  // top-down
    EXPECT_EQ(file[28], 32u);
    // The texels' first and third bytes are red and blue (rgba) or blue and red (bgra).
    int wrong = 0;
    for (uint32_t y = 0; y < 50; ++y) {
      for (uint32_t x = 0; x < 100; ++x) {
        const uint8_t first = static_cast<uint8_t>(x * 2);
        const uint8_t third = static_cast<uint8_t>(x + y);
        // The file stores blue, green, red, then 255 in place of the pattern's alpha. For
        // rgba8unorm blue is the texel's third byte, for bgra8unorm its first.
        const std::vector<uint8_t> want = {row.bgra ? first : third, static_cast<uint8_t>(y * 5),
                                           row.bgra ? third : first, 255};
        // Rows are stored top first, so y needs no mirroring. Pixel (1, 2) starts at 54 + (200 +
        // 1) * 4 = 858.
        const size_t at = 54 + (size_t{y} * 100 + x) * 4;
        const std::vector<uint8_t> got(file.begin() + at, file.begin() + at + 4);
        // The count rises for each wrong pixel but only the first three are printed, so a broken
        // image does not flood the log with 5,000 failures.
        if (got != want && ++wrong <= 3) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << ::testing::PrintToString(got)
                        << " instead of " << ::testing::PrintToString(want);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(CanvasLavapipeTest, DrawImageOfTheFrameInFlightReadsItInTheCanvasAlphaMode) {
  StartWith(2, 1);
  // A 2D canvas returns straight colour, so 64 and 32 at alpha 128 become 64 * 255 / 128 = 127.5,
  // read as 128, and 63.75, read as 64. In opaque mode the same bytes keep their colours and alpha
  // reads as 255.
  struct Row {
    const char* alpha_mode;
    const char* drawn;
  } rows[] = {
      // Premultiplied texels come out straight; alpha 0 has no colour.
      {"premultiplied", "128,64,0,128,0,0,0,0"},
      {"opaque", "64,32,0,255,200,100,50,255"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.alpha_mode);
    Run(std::string("setUp(2, 1, 'rgba8unorm', '") + row.alpha_mode + "');");
    // The readback runs in the same callback as the fill, so it has to see a frame that is not yet
    // presented.
    Run(R"js(
      requestAnimationFrame(() => {
        fill([64, 32, 0, 128, 200, 100, 50, 0]);
        globalThis.got = drawn(canvas);
      });
    )js");
    page_->Frame();
    page_->RunUntilIdle();
    EXPECT_EQ(Eval("got"), row.drawn);
  }
  EXPECT_EQ(HostErrors(), std::vector<std::string>{});
}

TEST_F(CanvasLavapipeTest, CreateImageBitmapOutsideAFrameGetsTheNextFramesImage) {
  StartWith(2, 1);
  Run("setUp(2, 1, 'rgba8unorm', 'opaque');");
  // A frame drawn from a task, presented when the task ends; then the bitmap is asked for
  // outside any frame.
  Run("fill([1, 2, 3, 255, 4, 5, 6, 255]);");
  // No current texture is held any more, which confirms that the task's frame is over before the
  // bitmap is requested.
  ASSERT_EQ(Eval("ctx._cur"), "null");
  Run(R"js(
    createImageBitmap(canvas).then((b) => { globalThis.got = drawn(b); },
                                   (e) => { globalThis.got = e.name + ": " + e.message; });
  )js");
  // The promise is still pending and no snap was recorded: the request waits for a frame instead
  // of using the finished one.
  EXPECT_EQ(Eval("String(globalThis.got)"), "undefined");
  EXPECT_EQ(page_->RecordsOf(kOpSnap).size(), 0u);
  // Drops the first frame's records, so the order check below covers the second frame alone.
  page_->ClearSeen();

  Run("requestAnimationFrame(() => fill([10, 20, 30, 255, 40, 50, 60, 255]));");
  page_->Frame();
  page_->RunUntilIdle();
  // The second frame's bytes; 1, 2, 3 here would mean that the bitmap came from the earlier frame.
  EXPECT_EQ(Eval("got"), "10,20,30,255,40,50,60,255");
  // Read inside that frame, before its present.
  std::vector<uint32_t> ops;
  // Other records of the frame, such as the texture write, are skipped; only the place of the snap
  // between acquiring and presenting matters.
  for (const uint32_t op : Ops()) {
    if (op == kOpCurrentTexture || op == kOpSnap || op == kOpPresent) ops.push_back(op);
  }
  EXPECT_EQ(ops, (std::vector<uint32_t>{kOpCurrentTexture, kOpSnap, kOpPresent}));
  EXPECT_EQ(HostErrors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zantrel_host::wire::testing
