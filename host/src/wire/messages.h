// Every text the page wire shows: errors of single records ("wire: "), JSON errors
// ("wire json: "), its stderr lines ("[wire] ") and the replies' fixed texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zantrel_host::wire::msg {

// Takes 64 bits so that ids, opcodes, byte counts and ring positions all print in decimal through
// one helper.
inline std::string Num(uint64_t value) { return std::to_string(value); }
// Lower-case digits without a prefix or leading zeros: 255 gives ff, and the caller writes the 0x.
// Eight digits and the terminator are the most a 32-bit value needs, well within the 16 bytes.
inline std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}
// One allocation for the whole text: the record errors below come in storms from a broken page.
inline std::string Join(std::initializer_list<std::string_view> parts) {
  // The first pass adds up the sizes so that the appends of the second stay within the reserved
  // space. The parts are only views: temporaries such as Num(pos) in the list live until the full
  // expression with the call ends, but a list kept for later would dangle.
  size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view part : parts) text += part;
  return text;
}
// Rounds to one decimal: 12.34 gives 12.3 and 0.04 gives 0.0. A value too long for the buffer,
// such as 1e60, is cut off by snprintf rather than written past the end.
inline std::string OneDecimal(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// ---- records
inline std::string CorruptRecord(uint32_t header, uint64_t pos) {
  // The header is shown in hex and the position in decimal: header 0x1f at 70 reads "corrupt
  // record 0x1f at 70".
  return Join({"wire: corrupt record 0x", Hex(header), " at ", Num(pos)});
}
inline std::string TargetNotInRing(uint32_t target) {
  return Join({"wire: flush target ", Num(target), " is not within the ring"});
}
inline std::string Overrun(uint32_t op, uint32_t len) {
  // Opcode first, then length: (7, 3) reads "record 7 overruns its length 3". Both have the same
  // type, so swapped arguments would still compile.
  return Join({"wire: record ", Num(op), " overruns its length ", Num(len)});
}
inline std::string IdOutOfRange(uint32_t id) {
  return Join({"wire: client id ", Num(id), " out of range"});
}
inline std::string UnknownOp(uint32_t op, uint32_t len) {
  return Join({"wire: unknown op ", Num(op), " (len ", Num(len), ")"});
}
// JsonTooDeep spells this prefix out itself, so the two have to change together.
inline constexpr std::string_view kJsonPrefix = "wire json: ";
inline std::string JsonTooDeep(size_t depth, size_t byte) {
  // The 64 in the text repeats kMaxJsonDepth and must change with it. CheckJsonDepth stops at the
  // first bracket past the limit, so the depth it passes is 65, and the byte is that bracket's
  // offset.
  return std::string("wire json: nesting deeper than 64 (depth ") + Num(depth) + " at byte " +
         Num(byte) + ")";
}
// The parser's message follows unchanged, including the bracketed exception name and number that
// nlohmann puts at its start.
inline std::string JsonParse(std::string_view parser_message) {
  return std::string(kJsonPrefix) + std::string(parser_message);
}

// ---- passes and lookups
inline constexpr std::string_view kNoRenderPass = "wire: no render pass";
// Fixed texts are views of string literals: they need no allocation and stay valid for the whole
// run. Only texts that carry a value are built as strings.
inline constexpr std::string_view kNoComputePass = "wire: no compute pass";
inline constexpr std::string_view kSetBindGroupOutsidePass = "wire: setBindGroup outside a pass";
inline constexpr std::string_view kSetPipelineOutsidePass =
    "wire: setPipeline outside a matching pass";
inline std::string NotAPipeline(uint32_t id) {
  return std::string("wire: ") + Num(id) + " is not a pipeline";
}
inline constexpr std::string_view kEndWithoutPass = "wire: end() without a pass";
// Names the call as well as the id, because the id alone would not tell which use of a bundle
// failed.
inline std::string NotABundle(uint32_t id) {
  return std::string("wire: executeBundles: ") + Num(id) + " is not a GPURenderBundle";
}
inline constexpr std::string_view kUnknownBundleEncoder = "wire: finish of unknown bundle encoder";
inline std::string NotABundleEncoder(uint32_t id) {
  return std::string("wire: ") + Num(id) + " is not a GPURenderBundleEncoder";
}
inline constexpr std::string_view kRenderPassOnFinished =
    "wire: beginRenderPass on a finished encoder";
inline constexpr std::string_view kComputePassOnFinished =
    "wire: beginComputePass on a finished encoder";
inline std::string NotATextureView(uint32_t id) {
  return std::string("wire: ") + Num(id) + " is not a live GPUTextureView";
}
// The descriptor member is part of the text because a pass can refer to a query set in two places,
// here and in timestampWrites below. NotAQuerySet gives the id alone.
inline std::string NotAnOcclusionQuerySet(uint32_t id) {
  return std::string("wire: occlusionQuerySet ") + Num(id) + " is not a GPUQuerySet";
}
inline std::string NotATimestampQuerySet(uint32_t id) {
  return std::string("wire: timestampWrites.querySet ") + Num(id) + " is not a GPUQuerySet";
}
// The id is 64 bits wide here and in NotATexture, unlike in the lookups above, so a number past
// the 32-bit range prints in full: 4294967296 does not turn into 0.
inline std::string NotABuffer(uint64_t id) {
  return std::string("wire: ") + Num(id) + " is not a live GPUBuffer";
}
inline std::string NotATexture(uint64_t id) {
  return std::string("wire: ") + Num(id) + " is not a live GPUTexture";
}
inline std::string NotABindGroup(uint32_t id) {
  return std::string("wire: ") + Num(id) + " is not a GPUBindGroup";
}
inline constexpr std::string_view kErrorChainSeparator = ": ";

// ---- shader modules and pipelines
// Compact JSON text of a page value, as messages quote it.
inline std::string JsonText(const nlohmann::ordered_json& value) {
  // An indent of -1 keeps the text on one line. With ensure_ascii false, characters beyond ASCII
  // stay as they are, and the replace handler puts U+FFFD in place of invalid UTF-8, where the
  // default handler would throw while an error is being reported. The ordered type keeps the
  // members in their given order.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
// Takes finished text rather than an id, so a value that is no number, such as null or an object,
// can be quoted too. JsonText gives text of this form.
inline std::string NotAShaderModule(std::string_view value) {
  return std::string("wire: ") + std::string(value) + " is not a GPUShaderModule";
}
inline std::string NotAPipelineLayout(std::string_view value) {
  return std::string("wire: ") + std::string(value) + " is not a GPUPipelineLayout";
}

// ---- encoders and the device
inline constexpr std::string_view kNoDevice = "wire: no device";
inline constexpr std::string_view kFinishOnFinished = "wire: finish() on a finished encoder";

// ---- adapter and device requests
inline constexpr std::string_view kNoAdapter = "no adapter";
// For a name that is not recognised at all; FeatureNotAvailable is the text for a feature the
// adapter does not offer.
inline std::string UnknownFeature(std::string_view name) {
  return std::string("requiredFeatures: unknown feature ") + std::string(name);
}
inline std::string FeatureNotAvailable(std::string_view name) {
  return std::string("requiredFeatures: ") + std::string(name) +
         " is not available on this adapter";
}
inline std::string BadRequiredLimits(std::string_view reader_message) {
  return std::string("requiredLimits: ") + std::string(reader_message);
}
// The "wire-poll" thread of a new device could not be started.
inline constexpr std::string_view kPollerPanic = "wire poller";

// ---- object creation
inline std::string CreateKind(uint32_t kind) {
  return std::string("wire: create kind ") + Num(kind);
}
// A member decoder's failure: the member's name, its compact JSON text and the reader's reason.
inline std::string DecodeFailed(std::string_view name, std::string_view value,
                                std::string_view reason) {
  // The name "size", the value [4,-1] and the reason "not a size" give "size: [4,-1] (not a
  // size)". There is no "wire: " in front, so a caller that wants the prefix has to add it.
  return std::string(name) + ": " + std::string(value) + " (" + std::string(reason) + ")";
}
inline constexpr std::string_view kExpectedTextureFormat = "a valid texture format";
// Ends in a space because the accepted names follow directly.
inline constexpr std::string_view kExpectedOneOfPrefix = "one of ";
// Carries no "wire: " prefix, whereas IndexFormat below does.
inline std::string VertexFormat(std::string_view text) {
  return std::string("vertex format ") + std::string(text);
}
inline std::string IndexFormat(std::string_view text) {
  return std::string("wire: index format ") + std::string(text);
}
// The two query set texts spell an optional value: None when there is no type, Some(...) around
// one that was given.
inline constexpr std::string_view kQuerySetTypeNone = "wire: query set type None";
// `quoted` is the text as a quoted string literal.
inline std::string QuerySetTypeSome(std::string_view quoted) {
  // Adds no quotes of its own: the argument "time" must arrive with its quotes to come out as
  // Some("time").
  return std::string("wire: query set type Some(") + std::string(quoted) + ")";
}
inline std::string TextureFormatUnsupported(std::string_view name) {
  // The quotes are added here, so the name comes in bare, unlike the argument of QuerySetTypeSome.
  // Nothing inside the name is escaped.
  return std::string("texture format \"") + std::string(name) + "\" is not supported by this build";
}
inline std::string AddressModeUnsupported(std::string_view name) {
  return std::string("address mode \"") + std::string(name) + "\" is not supported by this build";
}
inline constexpr std::string_view kAccelerationStructuresUnsupported =
    "acceleration structures are not supported by this build";
// kind, milliseconds, then the compact JSON of the descriptor's label, size and format.
inline std::string SlowCreate(uint32_t kind, double ms, std::string_view label,
                              std::string_view size, std::string_view format) {
  // The last three arguments are JSON, so strings keep their quotes: kind 2, 12.34 ms, label
  // "atlas", size [4,4] and format "rgba8unorm" give: [slow] create 2 12.3 ms "atlas" [4,4]
  // "rgba8unorm".
  return std::string("[slow] create ") + Num(kind) + " " + OneDecimal(ms) + " ms " +
         std::string(label) + " " + std::string(size) + " " + std::string(format);
}

// ---- bind group layouts, pipeline layouts, bind groups
inline std::string BindGroupLayoutEntry(std::string_view entry) {
  return std::string("wire: bind group layout entry ") + std::string(entry);
}
inline std::string NotABindGroupLayout(std::string_view element) {
  return std::string("wire: ") + std::string(element) + " is not a GPUBindGroupLayout";
}
inline constexpr std::string_view kCreateBindGroupLayout = "wire: createBindGroup layout";
inline std::string BindingResource(std::string_view resource) {
  return std::string("wire: binding resource ") + std::string(resource);
}
inline std::string GetBindGroupLayoutOn(uint32_t id) {
  return std::string("wire: getBindGroupLayout on ") + Num(id);
}

// ---- replies
inline std::string MappedRangeUnreadable(uint64_t offset, uint64_t size) {
  // The size is printed before the offset although the offset is passed first: (256, 64) reads
  // "the mapped range of 64 B at 256". Both are uint64_t, so a swap would go unnoticed by the
  // compiler.
  return std::string("wire: the mapped range of ") + Num(size) + " B at " + Num(offset) +
         " could not be read";
}
inline constexpr std::string_view kEmptyScopeStack = "popErrorScope: empty stack";
// This and kLostUnknown are the two reason values WebGPU defines for a lost device, so their
// spelling is fixed by the standard.
inline constexpr std::string_view kLostDestroyed = "destroyed";
inline constexpr std::string_view kLostUnknown = "unknown";

// ---- shared buffer
inline std::string CreateSharedBuffer(uint64_t size, std::string_view error) {
  return std::string("CreateSharedBuffer ") + Num(size) + ": " + std::string(error);
}
inline std::string PostSharedBuffer(std::string_view error) {
  return std::string("PostSharedBufferToScript: ") + std::string(error);
}
inline constexpr std::string_view kHelloOffOrigin =
    "hello from a document off the allowed origin: no shared buffer";

// ---- stderr lines
inline constexpr std::string_view kRingClamped = "[wire] --wire-ring clamped to 16383 MiB";
inline constexpr std::string_view kUncapturedPrefix = "[wire] uncaptured: ";
// Only the message is expected to be escaped; the reason goes in as it is, so it should be a fixed
// word such as kLostDestroyed. A raw line break in either would split the stderr line.
inline std::string DeviceLostLine(std::string_view reason, std::string_view escaped_message) {
  return std::string("[wire] device lost (") + std::string(reason) + "): " +
         std::string(escaped_message);
}
// `name` is escaped by the caller; `backend` as BackendTypeName spells it.
inline std::string AdapterLine(std::string_view name, std::string_view backend) {
  return std::string("[wire] adapter: ") + std::string(name) + " (" + std::string(backend) + ")";
}
inline std::string SlowDestroyTexture(uint32_t id, double ms) {
  return std::string("[slow] destroy texture ") + Num(id) + " " + OneDecimal(ms) + " ms";
}
inline std::string SlowDestroy(uint32_t id, double ms) {
  return std::string("[slow] destroy buffer ") + Num(id) + " " + OneDecimal(ms) + " ms (wire-gc)";
}

// ---- copies, writes and submits
inline constexpr std::string_view kCopyOnFinished = "wire: copy on a finished encoder";
inline constexpr std::string_view kClearOnFinished = "wire: clearBuffer on a finished encoder";
inline constexpr std::string_view kResolveOnFinished =
    "wire: resolveQuerySet on a finished encoder";
inline std::string NotAQuerySet(uint32_t id) {
  return std::string("wire: ") + Num(id) + " is not a GPUQuerySet";
}
inline constexpr std::string_view kNoQueue = "wire: no queue";
inline std::string SubmitNotCommandBuffer(uint32_t id) {
  return std::string("wire: submit of ") + Num(id) + ": not a command buffer";
}
inline constexpr std::string_view kStagingRangeNull = "wire: write batch staging range is null";

// ---- maps
inline std::string MappedRangeNotWritable(uint64_t offset, uint64_t size) {
  // Same argument order as MappedRangeUnreadable: offset first in the call, size first in the
  // text.
  return std::string("wire: the mapped range of ") + Num(size) + " B at " + Num(offset) +
         " is not writable";
}

// ---- acceleration structure builds
inline constexpr std::string_view kBuildAsOnFinished =
    "wire: buildAccelerationStructures on a finished encoder";
inline std::string NotALiveBlas(uint32_t id) {
  return Join({"wire: ", Num(id), " is not a live GPUBlas"});
}
inline std::string NotALiveTlas(uint32_t id) {
  return Join({"wire: ", Num(id), " is not a live GPUTlas"});
}
// Says that the bad id came from an instance of a TLAS; NotALiveBlas names the id without that
// context.
inline std::string InstanceNotALiveBlas(uint32_t id) {
  return Join({"wire: TLAS instance: ", Num(id), " is not a live GPUBlas"});
}

// ---- host calls
inline constexpr std::string_view kNoUpscalerBackend =
    "no upscaler backend (run with --sl and / or --fsr and / or --xess)";
// A shorter form of kNoUpscalerBackend with the same three options; an option added to one text
// belongs in the other too.
inline constexpr std::string_view kNoUpscalerBackendReason = "no upscaler backend (--sl / --fsr / --xess)";
inline constexpr std::string_view kReflexNeedsSl = "Reflex: run with --sl";
inline constexpr std::string_view kFramegenNeedsFsr = "frame generation: run with --fsr";
inline constexpr std::string_view kFramegenSuperseded = "superseded by a later host.framegen.set";
inline constexpr std::string_view kFramegenNoDevice = "host.framegen.set: no device";
inline constexpr std::string_view kUpdateOffOrigin =
    "host.update: the page is off the allowed origin";
inline std::string UnknownUpCall(uint32_t call) {
  return Join({"wire: host.upscaler call ", Num(call)});
}
// With enabled true and the outcome kFramegenSetOk the line reads "[host] fsr fg: set enabled=true
// -> ok". A failure's text takes the place of "ok". The tag is [host], not the [wire] of the other
// lines.
inline std::string FramegenSetLine(bool enabled, std::string_view outcome) {
  return Join({"[host] fsr fg: set enabled=", enabled ? "true" : "false", " -> ", outcome});
}
inline constexpr std::string_view kFramegenSetOk = "ok";
inline std::string FramegenError(std::string_view text) {
  return Join({"host.framegen: ", text});
}
// The prefix ends in a colon and a space because the failure's own text follows it, while
// kEvaluateRecord is complete in itself. The pair for prepare below is built the same way.
inline constexpr std::string_view kEvaluatePrefix = "host.upscaler.evaluate: ";
inline constexpr std::string_view kEvaluateRecord = "wire: host.upscaler.evaluate record";
inline constexpr std::string_view kPreparePrefix = "host.framegen.prepare: ";
inline constexpr std::string_view kPrepareRecord = "wire: host.framegen.prepare record";

// ---- snapshots and map pulls
inline constexpr std::string_view kSnapNoDevice = "no device";
// Goes without the "wire: " that kNoQueue carries; SnapshotFailedLine puts its own tag before the
// text it is given.
inline constexpr std::string_view kSnapNoQueue = "no queue";
inline std::string NotTheCanvasTexture(uint32_t id) {
  return Num(id) + " is not the canvas texture of this frame";
}
inline std::string NoRowsFit(uint32_t width, uint32_t height, uint64_t area_bytes) {
  return Num(width) + "x" + Num(height) + ": no rows fit the snapshot area " + Num(area_bytes) +
         " B";
}
inline constexpr std::string_view kCanvasNotReadable = "canvas format not readable";
// "Part" is a numbered piece of the transfer, not the phrase "take part": part 2 with 1000 bytes
// reads "the page did not take part 2 (1000 B)".
inline std::string PageDidNotTakePart(uint32_t part, uint64_t bytes) {
  return "the page did not take part " + Num(part) + " (" + Num(bytes) + " B)";
}
// MapPull gives this both for a token with no kept map and for a kept map that has no buffer, so
// the text does not tell the two cases apart.
inline std::string NothingToPull(uint32_t token) { return "map " + Num(token) + ": nothing to pull"; }
// `escaped` has been through EscapeLine.
inline std::string SnapshotFailedLine(std::string_view escaped) {
  return "[wire] snapshot failed: " + std::string(escaped);
}
// Adds only the tag: MapPull runs the error's text through EscapeLine before the call, which keeps
// a message with line breaks on one stderr line.
inline std::string MapPullFailedLine(std::string_view escaped) {
  return "[wire] map pull failed: " + std::string(escaped);
}
// `format` is "None" or "Some(<name in upper camel case>)".
inline std::string ShotNotReadableLine(uint32_t width, uint32_t height, std::string_view format) {
  // The format goes in as given, so its None or Some(...) wrapping shows in the line, as in
  // "canvas 1920x1080 Some(Rgba16Float) not readable".
  return "[wire] shot: canvas " + Num(width) + "x" + Num(height) + " " + std::string(format) +
         " not readable";
}
// The `--wire-shot` capture's lines; `path` and `escaped` have been through EscapeLine.
inline std::string ShotWrittenLine(std::string_view path) {
  return "[wire] shot: " + std::string(path);
}
inline std::string ShotFailedLine(std::string_view escaped) {
  return "[wire] shot failed: " + std::string(escaped);
}
// Why the capture file could not be written: the system's reason.
inline std::string ShotFileError(std::string_view path, std::string_view reason) {
  // Has neither a tag nor a "wire: " prefix, and puts both arguments in unescaped.
  return Join({"cannot write ", path, ": ", reason});
}

// ---- canvas, present and the frame clock
inline constexpr std::string_view kCanvasFormatName = "canvas format";
inline constexpr std::string_view kNoOwnSwapchain = "wire: no swapchain";
inline constexpr std::string_view kCurTexBeforeConfigure =
    "wire: getCurrentTexture before configure";
// One opcode of the hitch line: "op{} {:.1} x{}".
inline std::string HitchOp(uint32_t op, double ms, uint64_t count) {
  // Opcode 7 with 3.14 ms over 12 records gives "op7 3.1 x12". HitchLine takes its `ops` as one
  // finished text, so joining several of these is left to the caller.
  return Join({"op", Num(op), " ", OneDecimal(ms), " x", Num(count)});
}
// Milliseconds throughout, except `kind`. The first row holds the whole tick and then the four
// parts that HitchLine prints as its sum; the last row describes the frame before.
struct HitchFigures {
  double tick_ms, to_frame_end_ms, decode_ms, to_ready_ms, ready_post_ms;
  uint32_t kind;
  double gap_ms, page_ms, queue_ms, dec_ms;  // -1.0 for an empty series
};
inline std::string HitchLine(const HitchFigures& f, std::string_view ops) {
  return Join({"[hitch] tick ", OneDecimal(f.tick_ms), " ms = to FRAME_END ",
               OneDecimal(f.to_frame_end_ms), " + decode ", OneDecimal(f.decode_ms),
               " + to ready ", OneDecimal(f.to_ready_ms), " + ready->post ",
               OneDecimal(f.ready_post_ms), " (kind ", Num(f.kind), ") | frame before: gap ",
               OneDecimal(f.gap_ms), " page ", OneDecimal(f.page_ms), " queue ",
               OneDecimal(f.queue_ms), " dec ", OneDecimal(f.dec_ms), " | decoded since: ", ops});
}

}  // namespace zantrel_host::wire::msg
