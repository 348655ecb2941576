// GPUBuffer on Vulkan over lavapipe, where GPU work takes real time: bytes written through a
// mapping reach the GPU and come back through a READ mapping (copies made directly on the
// library with the records' raw handles), and maps still waiting for the GPU are aborted by
// unmap and destroy.
#include <gtest/gtest.h>

#include <string>

#include "kestrine/buffer.h"
#include "kestrine/resources_test_support.h"

namespace kestrine {
namespace {

using testing::GlobalRecord;

class BufferLavapipeTest : public testing::ResourcesScriptTest {
 protected:
  BufferLavapipeTest() : ResourcesScriptTest(Backend::kLavapipe) {}

  WGPUBuffer Raw(const std::string& name) {
    return GlobalRecord<buffer::GPUBuffer>(runtime(), name)->raw();
  }
  void Copy(const std::string& from, const std::string& to, uint64_t size, int times = 1) {
    for (int i = 0; i < times; ++i) {
      std::optional<ImplError> error = testing::CopyBufferDirect(Device(), Raw(from), Raw(to), size);
      ASSERT_FALSE(error.has_value()) << error->message;
    }
  }
};

TEST_F(BufferLavapipeTest, MappedAtCreationReachesTheGpu) {
  ASSERT_EQ(Run(R"js(
    globalThis.src = device.createBuffer({size: 256, usage: GPUBufferUsage.COPY_SRC,
                                          mappedAtCreation: true});
    const bytes = new Uint8Array(src.getMappedRange());
    for (let i = 0; i < 256; i++) bytes[i] = (i * 7) & 255;
    src.unmap();
    globalThis.dst = device.createBuffer({size: 256,
        usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST});
    return bytes.byteLength;
  )js"),
            "0");
  Copy("src", "dst", 256);
  EXPECT_EQ(Run(R"js(
    await dst.mapAsync(GPUMapMode.READ);
    const bytes = new Uint8Array(dst.getMappedRange());
    let same = 0;
    for (let i = 0; i < 256; i++) same += bytes[i] === ((i * 7) & 255);
    dst.unmap();
    return [same, bytes.byteLength, dst.mapState].join();
  )js"),
            "256,256,unmapped");
}

TEST_F(BufferLavapipeTest, MapWriteUnmapReadBack) {
  ASSERT_EQ(Run(R"js(
    globalThis.src = device.createBuffer({size: 64,
        usage: GPUBufferUsage.MAP_WRITE | GPUBufferUsage.COPY_SRC});
    globalThis.dst = device.createBuffer({size: 64,
        usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST});
    await src.mapAsync(GPUMapMode.WRITE, 16, 32);
    const range = src.getMappedRange(16, 32);
    new Float32Array(range).set([1.5, -2, 3.25, 4, 5, 6, 7, 8]);
    src.unmap();
    return [range.byteLength, src.mapState].join();
  )js"),
            "0,unmapped");
  Copy("src", "dst", 64);
  EXPECT_EQ(Run(R"js(
    await dst.mapAsync(GPUMapMode.READ);
    const all = new Float32Array(dst.getMappedRange());
    return [all[3], all[4], all[5], all[6], all[11], all[12]].join(' ');
  )js"),
            "0 1.5 -2 3.25 8 0");
}

// A map waits for the copies that still use the buffer; unmap and destroy end it first. The
// copies are large enough that the map cannot complete in the few statements between.
TEST_F(BufferLavapipeTest, MapsAbortedWhileTheGpuIsBusy) {
  constexpr uint64_t kSize = 32 << 20;
  ASSERT_EQ(Run(R"js(
    globalThis.big = device.createBuffer({size: 32 << 20, usage: GPUBufferUsage.COPY_SRC});
    globalThis.a = device.createBuffer({size: 32 << 20,
        usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST});
    globalThis.b = device.createBuffer({size: 32 << 20,
        usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST});
    return 'ok';
  )js"),
            "ok");
  Copy("big", "a", kSize, 4);
  EXPECT_EQ(Run(R"js(
    const p = a.mapAsync(GPUMapMode.READ);
    const seen = [a.mapState];
    a.unmap();
    seen.push(a.mapState);
    try { await p; seen.push('mapped'); } catch (e) { seen.push(e.name, e.message); }
    seen.push(a.mapState);
    return seen.join();
  )js"),
            "pending,unmapped,OperationError,Buffer was unmapped before mapping was resolved.,"
            "unmapped");
  Copy("big", "b", kSize, 4);
  EXPECT_EQ(Run(R"js(
    const p = b.mapAsync(GPUMapMode.READ);
    b.destroy();
    const seen = [b.mapState];
    try { await p; seen.push('mapped'); } catch (e) { seen.push(e.name, e.message); }
    seen.push(b.mapState);
    return seen.join();
  )js"),
            "pending,OperationError,Buffer was destroyed before mapping was resolved.,unmapped");
  // A map aborted by an unmap does not undo the request made after it.
  Copy("big", "a", kSize, 4);
  EXPECT_EQ(Run(R"js(
    const first = a.mapAsync(GPUMapMode.READ).catch((e) => e.name);
    a.unmap();
    const second = a.mapAsync(GPUMapMode.READ);
    const seen = [await first, a.mapState];
    await second;
    seen.push(a.mapState);
    return seen.join();
  )js"),
            "OperationError,pending,mapped");
  EXPECT_EQ(Uncaptured(), "");
}

}  // namespace
}  // namespace kestrine
