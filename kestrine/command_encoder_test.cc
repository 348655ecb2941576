// GPUCommandEncoder and GPUCommandBuffer on Dawn's Null back end: the encoder-state texts the
// binding owns and when they come, copyBufferToBuffer's two forms, finish, the descriptors the
// encoder converts, and the release of every recording class under forced collection.
#include <gtest/gtest.h>

#include <string>

#include "kestrine/command_encoder_test_support.h"

namespace kestrine::testing {
namespace {

// Runs short scripts against the recording classes and compares the string each returns with the
// exact text expected. A script goes through Run by itself or through Check in a table of script
// and expected text. Inside a script, scoped gives the outcome of one call, as none, a reported
// message or a thrown error marked "threw", while reports gives the messages raised during a
// callback, in order and joined by " | ". The expected strings therefore fix the wording, the
// order and the route of an error together. Globals that a table uses have to be set by an earlier
// Run in the same test.
class CommandEncoderTest : public CommandsTest {};

// Texts of the binding's own, from the state it tracks, none of them thrown.
TEST_F(CommandEncoderTest, EncoderAndPassStateTexts) {
  // Puts color on globalThis because the rows below are separate scripts that could not see a
  // local of this one. It is a function so that each pass gets a new descriptor with its own
  // target() view. A failure here stops the test, since the rows calling color() would otherwise
  // fail for an unrelated reason.
  ASSERT_EQ(Run(R"js(
    globalThis.color = () => ({ colorAttachments: [{ view: target(), loadOp: 'clear',
                                                     storeOp: 'store' }] });
    return 'ok';
  )js"),
            "ok");
  // Calls that add no message matter as much as those that do. In the first row the first end() is
  // silent and the other three calls give one text each. In the row with two open passes,
  // beginning the second says nothing, its draw names the draw scope, its end() gives the lock
  // text, and first.end() is silent; the last begin and end together add the single "Encoder is
  // invalid". Render passes ended normally use the "GPURenderPassEncoder:" text, while compute
  // passes and passes begun on a finished encoder use the scope texts, with end() giving the bare
  // reason.
  Check(
      {
          // A render pass after its end.
          {"const p = device.createCommandEncoder().beginRenderPass(color());"
           "return reports(() => { p.end(); p.end(); p.draw(3); p.popDebugGroup(); });",
           "GPURenderPassEncoder: the pass has already ended | GPURenderPassEncoder: the pass has "
           "already ended | GPURenderPassEncoder: the pass has already ended"},
          // Counting and conversion still come first.
          {"const p = device.createCommandEncoder().beginRenderPass(color()); p.end();"
           "return scoped(() => p.draw());",
           "threw TypeError: Failed to execute 'call' on 'GPURenderPassEncoder': 1 argument "
           "required, but only 0 present"},
          // The ended test comes before the body's own conversions of the offsets.
          {"const p = device.createCommandEncoder().beginRenderPass(color()); p.end();"
           "return scoped(() => p.setBindGroup(0, null, new Uint32Array(2), 1, 5));",
           "GPURenderPassEncoder: the pass has already ended"},
          // A compute pass after its end.
          {"const p = device.createCommandEncoder().beginComputePass();"
           "return reports(() => { p.end(); p.dispatchWorkgroups(1); p.end(); });",
           "In a dispatch command, indirect:false: Encoding must not have ended | Encoding must "
           "not have ended"},
          // Passes begun on a finished encoder: the begin reports it, every command its scope,
          // end() the reason.
          {"const e = device.createCommandEncoder(); e.finish();"
           "return reports(() => { const p = e.beginRenderPass(color());"
           "  p.setViewport(0, 0, 1, 1, 0, 1); p.drawIndexedIndirect(buffer(32, 0x100), 0);"
           "  p.end(); });",
           "Encoding must not have ended | In a set_viewport command: Encoding must not have "
           "ended | In a draw command, kind: DrawIndirect: Encoding must not have ended | "
           "Encoding must not have ended"},
          {"const e = device.createCommandEncoder(); e.finish();"
           "return reports(() => { const p = e.beginComputePass(); p.setBindGroup(0, null);"
           "  p.end(); });",
           "Encoding must not have ended | In a set_bind_group command: Encoding must not have "
           "ended | Encoding must not have ended"},
          // A pass begun while another is open; once that one ends the encoder is invalid.
          {"const e = device.createCommandEncoder(); const first = e.beginComputePass();"
           "return reports(() => { const second = e.beginRenderPass(color()); second.draw(3);"
           "  second.end(); first.end(); e.beginComputePass().end(); });",
           "In a draw command, kind: Draw: Encoding must not have ended | Encoder is locked by a "
           "previously created render/compute pass. Before recording any new commands, the pass "
           "must be ended. | Encoder is invalid"},
          // end() after the encoder's finish: the finish's error first, then the end's.
          {"const e = device.createCommandEncoder(); const p = e.beginComputePass();"
           "return reports(() => { e.finish(); p.end(); });",
           "Command buffer recording ended before [ComputePassEncoder (unlabeled)] was ended. | "
           "Encoding must not have ended"},
          // A bundle encoder after its finish; debug commands are never recorded.
          {"const b = device.createRenderBundleEncoder({ colorFormats: ['rgba8unorm'] });"
           "return reports(() => { b.pushDebugGroup('g'); b.insertDebugMarker('m');"
           "  b.popDebugGroup(); b.finish(); b.draw(3);"
           "  b.drawIndexedIndirect(buffer(32, 0x100), 0); b.popDebugGroup(); b.finish(); });",
           "In a draw command, kind: Draw: Encoding must not have ended | In a draw command, "
           "kind: DrawIndirect: Encoding must not have ended | In a pop_debug_group command: "
           "Encoding must not have ended | In a bundle parameter: Render bundle encoder has "
           "already ended"},
          // Acceleration-structure builds keep the encoder-state checks.
          {"const e = device.createCommandEncoder();"
           "return reports(() => { e.buildAccelerationStructures([], []);"
           "  const p = e.beginComputePass(); e.buildAccelerationStructures([], []); p.end();"
           "  e.finish(); e.buildAccelerationStructures([], []); });",
           "acceleration structures are not supported by this build | Encoder is locked by a "
           "previously created render/compute pass. Before recording any new commands, the pass "
           "must be ended. | Recording in [CommandEncoder (unlabeled)] which is locked while "
           "[ComputePassEncoder (unlabeled)] is open. | Encoding must not have ended"},
      });
}

// Script run by a late conversion of setBindGroup ends the pass: the command is dropped and the
// ended pass is reported, not passed over in silence.
TEST_F(CommandEncoderTest, PassEndedByALateConversionIsReported) {
  // The pass is still open when setBindGroup is entered, so a check made only at entry would let
  // the call through. Reading the offsets then calls the custom iterator, which ends the pass, and
  // the report can come only from a check made after that conversion. The iterator hands back an
  // empty array's iterator so that the conversion itself succeeds and no TypeError hides the
  // report. The nested pass.end() is valid and silent, which leaves exactly one message.
  EXPECT_EQ(Run(R"js(
    const pass = device.createCommandEncoder().beginRenderPass({ colorAttachments: [
        { view: target(), loadOp: 'clear', storeOp: 'store' }] });
    const offsets = { [Symbol.iterator]() { pass.end(); return [][Symbol.iterator](); } };
    return reports(() => pass.setBindGroup(0, null, offsets));
  )js"),
            "GPURenderPassEncoder: the pass has already ended");
}

// Covers the short form (source, destination, optional size) and the long form (source, source
// offset, destination, destination offset, optional size). In these scripts a buffer as second
// argument goes with the short form and a number with the long one. The error text names the
// argument by its role in the form used, so a bad third argument is "size" in the short form and
// "destination" in the long one.
TEST_F(CommandEncoderTest, CopyBufferToBufferForms) {
  // Both buffers hold 32 bytes, the figure the last row's range error relies on. The rows can
  // share them because they only encode copies and submit none of them.
  ASSERT_EQ(Run("globalThis.src = buffer(32, 0x4); globalThis.dst = buffer(32, 0x8);"
                "return 'ok';"),
            "ok");
  // Start of the errors for arguments that the method converts itself; the rest of the message
  // follows after ": ". The text is written out instead of taken from
  // msg::kCopyBufferToBufferPrefix, so a change to that constant shows up as a failure here.
  // Errors in the argument count or in the first argument carry the general 'call' prefix instead,
  // and their rows spell it in full.
  const std::string prefix = "threw TypeError: Failed to execute 'GPUCommandEncoder.copyBufferToBuffer'";
  // The first row records five copies on one encoder, with the size left out, given, or passed as
  // undefined, and the "none" from finish shows that the implementation accepted them all. The
  // rows that throw fail in conversion, before a copy is recorded. In the last row the arguments
  // convert well but 24 + 16 = 40 passes the end of the 32-byte source, so the copy call gives
  // "none" and the error waits for finish. A valid finish after a copy therefore says more than a
  // quiet copy call.
  Check({
                 {"const e = device.createCommandEncoder();"
                  "return [await scoped(() => e.copyBufferToBuffer(src, dst)),"
                  " await scoped(() => e.copyBufferToBuffer(src, dst, 16)),"
                  " await scoped(() => e.copyBufferToBuffer(src, dst, 16, undefined)),"
                  " await scoped(() => e.copyBufferToBuffer(src, 0, dst, 0)),"
                  " await scoped(() => e.copyBufferToBuffer(src, 16, dst, 8, 8)),"
                  " await scoped(() => e.finish())].join();",
                  "none,none,none,none,none,none"},
                 {"return scoped(() => device.createCommandEncoder().copyBufferToBuffer(src, dst, -1));",
                  (prefix + ": size is outside the accepted range of $0 to $9007199254740991, "
                            "inclusive")},
                 {"return scoped(() => device.createCommandEncoder().copyBufferToBuffer(src, 0, 1, 0));",
                  (prefix + ": destination can not be converted to a GPUBuffer")},
                 {"return scoped(() => device.createCommandEncoder().copyBufferToBuffer(src, 1.5e300, dst, 0));",
                  (prefix + ": sourceOffset is outside the accepted range of $0 to "
                            "$9007199254740991, inclusive")},
                 {"return scoped(() => device.createCommandEncoder().copyBufferToBuffer(src));",
                  "threw TypeError: Failed to execute 'call' on 'GPUCommandEncoder': 2 arguments "
                  "required, but only 1 present"},
                 {"return scoped(() => device.createCommandEncoder().copyBufferToBuffer(1, dst));",
                  "threw TypeError: Failed to execute 'call' on 'GPUCommandEncoder': Argument 1 "
                  "can not be converted to a GPUBuffer"},
                 // An out-of-range copy is the implementation's, reported when the encoder
                 // finishes.
                 {"const e = device.createCommandEncoder();"
                  "return [await scoped(() => e.copyBufferToBuffer(src, 24, dst, 0, 16)),"
                  " await scoped(() => e.finish())].join(' / ');",
                  "none / Copy range (offset: 24, size: 16) does not fit in [Buffer (unlabeled)] "
                  "size (32)."},
             });
}

// Separates two kinds of failure. An argument that cannot be converted throws a TypeError from the
// call itself, whereas a command that converts but breaks a rule of encoding is kept by the
// implementation and reported when finish is called. Moving a check from one side to the other
// changes both the text and the moment at which a script sees it.
TEST_F(CommandEncoderTest, RecordingMethodsConvertTheirArguments) {
  // Shared by the rows whose argument count or conversion fails. The text says 'call' whatever the
  // method is, so it identifies the class and the argument but not the method. The rows have to
  // tell the methods apart by the script they run.
  const std::string call = "threw TypeError: Failed to execute 'call' on 'GPUCommandEncoder'";
  // 2 ** 53 is 9007199254740992, one more than the accepted maximum, so it is the smallest integer
  // that must be refused. Arguments are numbered from zero in these texts: the offset, second in
  // the call, is "Argument 1". An undefined buffer side and an object without a buffer both fail,
  // but with different texts: the first says that 'buffer' is required, the second that it cannot
  // be converted. In the row that expects only "none", the push and the pop balance, which is why
  // finish stays quiet.
  Check(
      {
          {"return scoped(() => device.createCommandEncoder().clearBuffer());",
           (call + ": 1 argument required, but only 0 present")},
          {"return scoped(() => device.createCommandEncoder().clearBuffer(buffer(8, 8), 2 ** 53));",
           (call + ": Argument 1 is outside the accepted range of $0 to $9007199254740991, "
                   "inclusive")},
          {"const e = device.createCommandEncoder(); const b = buffer(8, 8);"
           "return [await scoped(() => e.clearBuffer(b)), await scoped(() => e.clearBuffer(b, 4)),"
           " await scoped(() => e.pushDebugGroup()), await scoped(() => e.insertDebugMarker()),"
           " await scoped(() => e.popDebugGroup()), await scoped(() => e.finish())].join();",
           "none,none,none,none,none,none"},
          // An unbalanced debug group is the implementation's error at finish, never thrown.
          {"const e = device.createCommandEncoder(); e.popDebugGroup();"
           "return scoped(() => e.finish());",
           "PopDebugGroup called when no debug groups are currently pushed."},
          {"return scoped(() => device.createCommandEncoder().copyBufferToTexture("
           "  { offset: 4 }, { texture: target() }, [1]));",
           (call + ": 'buffer' of 'GPUTexelCopyBufferInfo' (Argument 0) can not be converted "
                   "to a GPUBuffer")},
          {"return scoped(() => device.createCommandEncoder().copyBufferToTexture("
           "  undefined, { texture: target() }, [1]));",
           (call + ": Argument 0 can not be converted to 'GPUTexelCopyBufferInfo' because "
                   "'buffer' is required in 'GPUTexelCopyBufferInfo'")},
          // buffer is read before bytesPerRow.
          {"return scoped(() => device.createCommandEncoder().copyTextureToBuffer("
           "  { texture: target() }, { buffer: 1, bytesPerRow: -1 }, [1]));",
           (call + ": 'buffer' of 'GPUTexelCopyBufferInfo' (Argument 1) can not be converted "
                   "to a GPUBuffer")},
          {"return scoped(() => device.createCommandEncoder().copyTextureToTexture("
           "  { texture: target(), aspect: 'colour' }, { texture: target() }, [1]));",
           (call + ": 'aspect' of 'GPUTexelCopyTextureInfo' (Argument 0) can not be converted "
                   "to 'GPUTextureAspect' because 'colour' is not a valid enum value")},
          {"return scoped(() => device.createCommandEncoder().resolveQuerySet("
           "  device.createQuerySet({ type: 'occlusion', count: 2 }), 0, 2, buffer(16, 0x200)));",
           (call + ": 5 arguments required, but only 4 present")},
      });
}

// Follows a label from the descriptor to the object that carries it, for the encoder and for the
// command buffer that finish returns. It also fixes that a failed finish still returns a command
// buffer, so a script has an object to hold even when the error went to a scope.
TEST_F(CommandEncoderTest, CreateCommandEncoderAndFinish) {
  // Names GPUDevice because createCommandEncoder is a method of the device, so its bad descriptor
  // is blamed on that class. The rows with a Symbol label do not use it: string conversion throws
  // its own error, which has no prefix.
  const std::string device_call = "threw TypeError: Failed to execute 'call' on 'GPUDevice'";
  // Empty labels show up only as separators. The first row joins four empty strings, "e" and
  // "null" into "////e/null", so undefined, null and an empty object all mean no label, while a
  // label of null becomes the string "null". In the same way "//7" is two empty labels and the
  // number 7 as text, and the gap in "one,,true" is the label of the second command buffer.
  // Calling finish on the queue fails on the receiver, with a text of its own.
  Check(
      {
          {"return [device.createCommandEncoder().label, device.createCommandEncoder(undefined).label,"
           " device.createCommandEncoder(null).label, device.createCommandEncoder({}).label,"
           " device.createCommandEncoder({ label: 'e' }).label,"
           " device.createCommandEncoder({ label: null }).label].join('/');",
           "////e/null"},
          {"return scoped(() => device.createCommandEncoder(1));",
           (device_call + ": Argument 1 can not be converted to a dictionary")},
          {"return scoped(() => device.createCommandEncoder({ label: Symbol() }));",
           "threw TypeError: Cannot convert a Symbol value to a string"},
          // Labels never change; a Symbol still throws (its string conversion's own error).
          {"const e = device.createCommandEncoder({ label: 'a' }); e.label = 'b';"
           "const threw = await scoped(() => { e.label = Symbol(); });"
           "return `${e.label} ${threw}`;",
           "a threw TypeError: Cannot convert a Symbol value to a string"},
          // Two finishes: two command buffers; the second's error reaches the scope of its call.
          {"const e = device.createCommandEncoder();"
           "let a, b; const first = await scoped(() => { a = e.finish({ label: 'one' }); });"
           "const second = await scoped(() => { b = e.finish(); });"
           "return [first, second, a !== b, a.label, b.label, a instanceof GPUCommandBuffer].join();",
           "none,Command encoding already finished.,true,one,,true"},
          {"return [device.createCommandEncoder().finish(undefined).label,"
           " device.createCommandEncoder().finish(null).label,"
           " device.createCommandEncoder().finish({ label: 7 }).label].join('/');",
           "//7"},
          {"return scoped(() => GPUCommandEncoder.prototype.finish.call(queue));",
           "threw TypeError: expected GPUCommandEncoder"},
          // A recording call after finish is forwarded and reported, never thrown.
          {"const e = device.createCommandEncoder(); e.finish();"
           "return scoped(() => e.clearBuffer(buffer(8, 8)));",
           "[CommandEncoder (unlabeled)] is already finished."},
      });
}

// A finished encoder lets go of the implementation's encoder at once; every later call still
// answers with the implementation's own texts, whatever state the encoder finished in.
TEST_F(CommandEncoderTest, AFinishedEncoderAnswersAsItDidBeforeItsRelease) {
  // Each call has its own scope, so one that stayed silent would show as "none" in its place.
  // Recording calls and finish have different texts after the end, and the rows alternate them to
  // show that one answer does not disturb the next. The label "named" must outlive the release
  // because the texts quote it, and the later finish with label "again" must not replace it. After
  // a finish with a pass still open, end() and beginComputePass() give the binding's reason while
  // clearBuffer gives the implementation's text.
  Check({
      {"const e = device.createCommandEncoder(); e.finish();"
       "return [await scoped(() => e.clearBuffer(buffer(8, 8))),"
       " await scoped(() => e.pushDebugGroup('g')), await scoped(() => e.popDebugGroup()),"
       " await scoped(() => e.insertDebugMarker('m')),"
       " await scoped(() => e.copyBufferToBuffer(buffer(8, 4), buffer(8, 8), 4)),"
       " await scoped(() => e.resolveQuerySet(device.createQuerySet({ type: 'occlusion',"
       " count: 1 }), 0, 1, buffer(256, 0x200), 0))].join(' / ');",
       "[CommandEncoder (unlabeled)] is already finished. / [CommandEncoder (unlabeled)] is already "
       "finished. / [CommandEncoder (unlabeled)] is already finished. / [CommandEncoder "
       "(unlabeled)] is already finished. / [CommandEncoder (unlabeled)] is already finished. / "
       "[CommandEncoder (unlabeled)] is already finished."},
      {"const e = device.createCommandEncoder({ label: 'named' }); e.finish();"
       "return [await scoped(() => e.clearBuffer(buffer(8, 8))), await scoped(() => e.finish()),"
       " await scoped(() => e.finish({ label: 'again' })),"
       " await scoped(() => e.clearBuffer(buffer(8, 8)))].join(' / ');",
       "[CommandEncoder \"named\"] is already finished. / Command encoding already finished. / "
       "Command encoding already finished. / [CommandEncoder \"named\"] is already finished."},
      // Finished with an error of its encoding, and finished while a pass held it.
      {"const e = device.createCommandEncoder(); e.popDebugGroup();"
       "const atFinish = await scoped(() => e.finish());"
       "return [atFinish, await scoped(() => e.clearBuffer(buffer(8, 8))),"
       " await scoped(() => e.finish())].join(' / ');",
       "PopDebugGroup called when no debug groups are currently pushed. / [CommandEncoder "
       "(unlabeled)] is already finished. / Command encoding already finished."},
      {"const e = device.createCommandEncoder(); const p = e.beginComputePass();"
       "const atFinish = await scoped(() => e.finish());"
       "return [atFinish, await scoped(() => p.end()),"
       " await scoped(() => e.clearBuffer(buffer(8, 8))),"
       " await scoped(() => e.beginComputePass().end())].join(' / ');",
       "Command buffer recording ended before [ComputePassEncoder (unlabeled)] was ended. / "
       "Encoding must not have ended / [CommandEncoder (unlabeled)] is already finished. / "
       "Encoding must not have ended"},
      // Its command buffers: submitted once, then again; the second finish's invalid one.
      {"const e = device.createCommandEncoder({ label: 'named' });"
       "const a = e.finish({ label: 'cb' }); const b = e.finish();"
       "return [await scoped(() => queue.submit([a])), await scoped(() => queue.submit([b])),"
       " await scoped(() => queue.submit([a])), a.label, e.label].join(' / ');",
       "none / [Invalid CommandBuffer from CommandEncoder \"named\"] is invalid. / [CommandBuffer "
       "\"cb\" from CommandEncoder \"named\"] cannot be submitted more than once. / cb / named"},
  });
}

// Submitting a command buffer a second or third time must keep giving the same text, with its
// label still quoted, and the label must stay readable from script afterwards. Without a label the
// texts say just [CommandBuffer].
TEST_F(CommandEncoderTest, ASubmittedCommandBufferAnswersAsItDidBeforeItsRelease) {
  // By the expected texts, a submit that fails still uses up the command buffers passed to it.
  // After submit([cb, cb]) reports duplicates, cb alone is refused as already submitted. After
  // [cb, invalid] reports the invalid one, cb is refused too. The last row shows the same with
  // labels: "one" is submitted, [two, one] fails because of "one", and "two" is then refused
  // although no submit containing it had succeeded.
  Check({
      {"const cb = device.createCommandEncoder().finish({ label: 'once' });"
       "return [await scoped(() => queue.submit([cb])), await scoped(() => queue.submit([cb])),"
       " await scoped(() => queue.submit([cb])), cb.label].join(' / ');",
       "none / [CommandBuffer \"once\"] cannot be submitted more than once. / [CommandBuffer "
       "\"once\"] cannot be submitted more than once. / once"},
      // The same command buffer twice in one submit, and beside an invalid one (nothing is
      // submitted then, so it may still be submitted later).
      {"const cb = device.createCommandEncoder().finish();"
       "return [await scoped(() => queue.submit([cb, cb])),"
       " await scoped(() => queue.submit([cb]))].join(' / ');",
       "Submit contains duplicates of [CommandBuffer]. / [CommandBuffer] cannot be submitted more "
       "than once."},
      {"const cb = device.createCommandEncoder().finish();"
       "const bad = device.createCommandEncoder(); bad.popDebugGroup();"
       "let invalid; await scoped(() => { invalid = bad.finish(); });"
       "return [await scoped(() => queue.submit([cb, invalid])),"
       " await scoped(() => queue.submit([cb])), await scoped(() => queue.submit([cb]))]"
       ".join(' / ');",
       "[Invalid CommandBuffer] is invalid. / [CommandBuffer] cannot be submitted more than once. / "
       "[CommandBuffer] cannot be submitted more than once."},
      // Making a stand-in raises nothing of its own: one report per call, no other event.
      {"const e = device.createCommandEncoder(); const cb = e.finish(); queue.submit([cb]);"
       "return reports(() => { queue.submit([cb]); e.clearBuffer(buffer(8, 8)); });",
       "[CommandBuffer] cannot be submitted more than once. | [CommandEncoder (unlabeled)] is "
       "already finished."},
      {"const one = device.createCommandEncoder().finish({ label: 'one' });"
       "const two = device.createCommandEncoder().finish({ label: 'two' });"
       "await scoped(() => queue.submit([one]));"
       "return [await scoped(() => queue.submit([two, one])),"
       " await scoped(() => queue.submit([two]))].join(' / ');",
       "[CommandBuffer \"one\"] cannot be submitted more than once. / [CommandBuffer \"two\"] "
       "cannot be submitted more than once."},
  });
}

// Every class of the command-recording families, made and dropped, then collected: the device
// goes on working and nothing is reported.
TEST_F(CommandEncoderTest, ReleaseUnderForcedCollection) {
  // The objects are made inside a function called on the spot, so its locals are out of reach once
  // it returns and nothing in the script keeps them from being collected. They are left in
  // different states on purpose: submitted, finished but not submitted, and with a compute pass
  // still open. The ASSERT matters because a script that threw halfway would leave fewer objects
  // for the collection to release.
  ASSERT_EQ(Run(R"js(
    (() => {
      const layout = device.createBindGroupLayout({ entries: [
          { binding: 0, visibility: 4, buffer: { type: 'storage' } }] });
      device.createPipelineLayout({ bindGroupLayouts: [layout] });
      device.createBindGroup({ layout, entries: [{ binding: 0, resource: buffer(16, 0x80) }] });
      const encoder = device.createCommandEncoder();
      encoder.beginComputePass().end();
      encoder.beginRenderPass({ colorAttachments: [
          { view: target(), loadOp: 'clear', storeOp: 'store' }] }).end();
      queue.submit([encoder.finish()]);
      device.createCommandEncoder().beginComputePass();  // never ended
      device.createCommandEncoder().finish();
      const bundleEncoder = device.createRenderBundleEncoder({ colorFormats: ['rgba8unorm'] });
      bundleEncoder.finish();
    })();
    return 'ok';
  )js"),
            "ok");
  // Has to stand between the two scripts: the first must have returned for its objects to be
  // garbage, and the second checks the device after they have gone.
  CollectGarbage();
  // Uses the device for a complete round of recording, finishing and submitting, then waits for
  // the queue so that the work is done before uncaptured is read. An empty list joins to an empty
  // string, which counts as false and gives "none"; otherwise the messages themselves appear in
  // the failed comparison.
  EXPECT_EQ(Run(R"js(
    const encoder = device.createCommandEncoder();
    encoder.clearBuffer(buffer(16, 8));
    queue.submit([encoder.finish()]);
    await queue.onSubmittedWorkDone();
    return uncaptured.join('|') || 'none';
  )js"),
            "none");
}

}  // namespace
}  // namespace kestrine::testing
