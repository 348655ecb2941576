// GPUQueue on Dawn's Null back end: the data checks of writeBuffer and writeTexture, submit,
// onSubmittedWorkDone and the queue's receivers.
#include <gtest/gtest.h>

#include <string>

#include "kestrine/command_encoder_test_support.h"

namespace kestrine::testing {
namespace {

// The scripts use helpers such as `scoped`, `buffer` and `target` that come with the fixture. In
// the expected texts, `none` means that no error arose, `threw` marks an exception raised by the
// call itself, and a bare message is an error the implementation reported without throwing.
class QueueTest : public CommandsTest {};

// Has no trailing colon, so each case adds its own. Errors about the data argument lack this
// prefix, and their cases spell out the whole text.
const std::string kQueueCall = "threw TypeError: Failed to execute 'call' on 'GPUQueue'";

// Covers which kinds of data are accepted, how the data offset and size are counted, and which
// failures are thrown rather than reported by the implementation.
TEST_F(QueueTest, WriteBufferData) {
  // Kept on globalThis so that the separate scripts below can all reach the same 64-byte buffer.
  ASSERT_EQ(Run("globalThis.dst = buffer(64, 0x8); return 'ok';"), "ok");
  // For typed arrays the data offset and size count elements, not bytes: a Uint32Array with 1 and
  // 2 writes bytes 4 to 12, and a Float64Array with 1 and 1 writes bytes 8 to 16. Counted in
  // bytes, those sizes of 2 and 1 would fail the multiple-of-4 rule. For an ArrayBuffer they are
  // bytes, so 8 + 12 = 20 overruns its 16. Empty data is a valid write.
  Check({
      {"return [await scoped(() => queue.writeBuffer(dst, 0, new Uint32Array(4), 1, 2)),"
       " await scoped(() => queue.writeBuffer(dst, 0, new ArrayBuffer(16))),"
       " await scoped(() => queue.writeBuffer(dst, 0, new SharedArrayBuffer(8))),"
       " await scoped(() => queue.writeBuffer(dst, 0, new DataView(new ArrayBuffer(16), 4, 8))),"
       " await scoped(() => queue.writeBuffer(dst, 0, new Float64Array(2), 1, 1)),"
       " await scoped(() => queue.writeBuffer(dst, 0, new Uint8Array(0)))].join();",
       "none,none,none,none,none,none"},
      {"return scoped(() => queue.writeBuffer(dst, 0, new Uint8Array(3)));",
       "threw DOMException: content size in bytes is not a multiple of 4"},
      {"return scoped(() => queue.writeBuffer(dst, 0, new Uint8Array(4), 5));",
       "threw DOMException: data offset is out of bounds"},
      {"return scoped(() => queue.writeBuffer(dst, 0, new ArrayBuffer(16), 8, 12));",
       "threw DOMException: data size + offset is out of bounds"},
      {"return scoped(() => queue.writeBuffer(dst, 0, 7));",
       "threw TypeError: data must be an ArrayBuffer, SharedArrayBuffer or ArrayBufferView"},
      {"return scoped(() => queue.writeBuffer(dst, 0));",
       kQueueCall + ": 3 arguments required, but only 2 present"},
      {"return scoped(() => queue.writeBuffer(1, 0, new Uint8Array(4)));",
       kQueueCall + ": Argument 1 can not be converted to a GPUBuffer"},
      {"return scoped(() => queue.writeBuffer(dst, 0, new Uint8Array(4), -1));",
       kQueueCall + ": Argument 4 is outside the accepted range of $0 to $9007199254740991, "
                    "inclusive"},
      // A write past the buffer's end is the implementation's error, in order and not thrown.
      {"return scoped(() => queue.writeBuffer(dst, 64, new Uint8Array(4)));",
       "Write range (bufferOffset: 64, size: 4) does not fit in [Buffer (unlabeled)] size (64)."},
  });
}

// Covers the data check, its place among the other conversions, and the strides of the layout.
TEST_F(QueueTest, WriteTextureData) {
  // One row of this texture is 4 texels of 4 bytes, 16 in all, and its 4 rows take 64 bytes. That
  // is why the full writes below use a 64-byte source and a bytesPerRow of 16.
  ASSERT_EQ(Run("globalThis.tex = target(4, 4, 'rgba8unorm', 0x2); return 'ok';"), "ok");
  // The first call runs outside `scoped` so that its return value shows, which is null. The
  // ordering cases each carry two bad arguments, and the expected text names the one converted
  // first: a bad texture wins over bad data, and bad data wins over a NaN stride. The one-texel
  // write needs just 4 bytes and a single row, so it passes without any stride, while a stride of
  // 0 is too small for a 16-byte row.
  Check({
      {"return [String(queue.writeTexture({ texture: tex }, new Uint8Array(64), "
       "{ bytesPerRow: 16 }, [4, 4])),"
       " await scoped(() => queue.writeTexture({ texture: tex }, new ArrayBuffer(64), "
       "{ bytesPerRow: 16 }, { width: 4, height: 4 }))].join();",
       "null,none"},
      {"return scoped(() => queue.writeTexture({ texture: tex }, [1, 2], {}, [1]));",
       "threw TypeError: expected ArrayBuffer or ArrayBufferView"},
      // The data is checked between the destination and the layout.
      {"return scoped(() => queue.writeTexture({ texture: 1 }, [1, 2], {}, [1]));",
       kQueueCall + ": 'texture' of 'GPUTexelCopyTextureInfo' (Argument 0) can not be "
                    "converted to a GPUTexture"},
      {"return scoped(() => queue.writeTexture({ texture: tex }, 5, { bytesPerRow: NaN }, [1]));",
       "threw TypeError: expected ArrayBuffer or ArrayBufferView"},
      {"return scoped(() => queue.writeTexture({ texture: tex }, new Uint8Array(4), "
       "{ bytesPerRow: NaN }, [1]));",
       kQueueCall + ": 'bytesPerRow' of 'GPUTexelCopyBufferLayout' (Argument 2) is not a finite "
                    "number"},
      {"return scoped(() => queue.writeTexture({ texture: tex }, new Uint8Array(4), {}, [1, 1, 1, 1]));",
       kQueueCall + ": Argument 3 A sequence of number used as a GPUExtent3D must have between 1 "
                    "and 3 elements, received 4 elements"},
      // An empty layout is offset 0 with neither stride; null is a stride of 0.
      {"return scoped(() => queue.writeTexture({ texture: tex }, new Uint8Array(4), {}, [1]));",
       "none"},
      {"return scoped(() => queue.writeTexture({ texture: tex }, new Uint8Array(64), "
       "{ bytesPerRow: null }, [4, 4]));",
       "The byte size of each row (16) is > bytesPerRow (0)."},
      {"return scoped(() => queue.writeTexture({ texture: tex }, new Uint8Array(4), {}));",
       kQueueCall + ": 4 arguments required, but only 3 present"},
  });
}

// Covers submit with empty, reused, wrong and invalid command buffers, and the promise of
// onSubmittedWorkDone, including a call on the wrong receiver.
TEST_F(QueueTest, SubmitAndWorkDone) {
  // A command buffer is used up by its first submit, and the second is an implementation error
  // rather than an exception. An object of the wrong class is thrown during conversion, with its
  // index in the list. Calling onSubmittedWorkDone on a device must give a rejected promise: a
  // synchronous throw would bypass the second handler of `then` and change the result.
  Check({
      {"return [String(queue.submit([])), await scoped(() => queue.submit([])),"
       " String(await queue.onSubmittedWorkDone())].join();",
       "undefined,none,null"},
      {"const cb = device.createCommandEncoder().finish();"
       "return [await scoped(() => queue.submit([cb])), await scoped(() => queue.submit([cb]))]"
       ".join(' / ');",
       "none / [CommandBuffer] cannot be submitted more than once."},
      {"return scoped(() => queue.submit([device.createCommandEncoder()]));",
       kQueueCall + ": Argument 0, index 0 can not be converted to a GPUCommandBuffer"},
      {"return scoped(() => queue.submit());",
       kQueueCall + ": 1 argument required, but only 0 present"},
      {"return GPUQueue.prototype.onSubmittedWorkDone.call(device).then(() => 'resolved',"
       " (e) => `${e.constructor.name}: ${e.message}`);",
       "TypeError: expected GPUQueue"},
      // A finish's error reaches the scope open at the finish, not at the submit.
      {"const e = device.createCommandEncoder(); e.popDebugGroup();"
       "let cb; const atFinish = await scoped(() => { cb = e.finish(); });"
       "const atSubmit = await scoped(() => queue.submit([cb]));"
       "return [atFinish, atSubmit].join(' / ');",
       "PopDebugGroup called when no debug groups are currently pushed. / [Invalid "
       "CommandBuffer] is invalid."},
      {"queue.label = 'x'; return queue.label;", ""},
  });
}

}  // namespace
}  // namespace kestrine::testing
