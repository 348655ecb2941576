// The record opcodes the host handles: the low byte of a record's header word.
#pragma once

#include <cstdint>

namespace zantrel_host::wire {

// Numbers the kinds of record the host tells apart, one value per name. Each value has to fit the
// single byte it travels in, so 255 is the ceiling and 72 the highest in use. Whatever writes the
// records must agree on these numbers, so changing one here alone makes the host read a record as
// another kind. The list is not in numeric order and has gaps, and two names given the same value
// would still compile here, so a new opcode must be checked against the whole list.
inline constexpr uint32_t kOpWrap = 1;
inline constexpr uint32_t kOpSelect = 2;
inline constexpr uint32_t kOpSetPipeline = 3;
inline constexpr uint32_t kOpSetBindGroup = 4;
inline constexpr uint32_t kOpSetVertexBuffer = 5;
inline constexpr uint32_t kOpSetIndexBuffer = 6;
inline constexpr uint32_t kOpDraw = 7;
inline constexpr uint32_t kOpDrawIndexed = 8;
inline constexpr uint32_t kOpViewport = 9;
inline constexpr uint32_t kOpScissor = 10;
inline constexpr uint32_t kOpBlend = 11;
inline constexpr uint32_t kOpStencil = 12;
inline constexpr uint32_t kOpEndPass = 13;
inline constexpr uint32_t kOpDrawIndirect = 14;
inline constexpr uint32_t kOpDrawIndexedIndirect = 15;
inline constexpr uint32_t kOpDispatch = 16;
inline constexpr uint32_t kOpDispatchIndirect = 17;
inline constexpr uint32_t kOpExecuteBundles = 18;
inline constexpr uint32_t kOpEncoder = 20;
inline constexpr uint32_t kOpBeginRenderPass = 21;
inline constexpr uint32_t kOpBeginComputePass = 22;
inline constexpr uint32_t kOpFinish = 23;
inline constexpr uint32_t kOpCopyBufferToBuffer = 24;
inline constexpr uint32_t kOpClearBuffer = 26;
inline constexpr uint32_t kOpResolveQuerySet = 28;
inline constexpr uint32_t kOpBuildAs = 29;
inline constexpr uint32_t kOpWriteBuffer = 30;
inline constexpr uint32_t kOpSubmit = 32;
inline constexpr uint32_t kOpDestroy = 42;
// Sits out of numeric order: 27 belongs between 26 and 28 above, where it looks free.
inline constexpr uint32_t kOpBundleFinish = 27;
inline constexpr uint32_t kOpCreate = 50;
inline constexpr uint32_t kOpViewDef = 51;
inline constexpr uint32_t kOpGetBindGroupLayout = 52;
inline constexpr uint32_t kOpPushScope = 54;
inline constexpr uint32_t kOpPopScope = 55;
inline constexpr uint32_t kOpDeviceDestroy = 56;
inline constexpr uint32_t kOpCompInfo = 57;
inline constexpr uint32_t kOpConfigure = 60;
inline constexpr uint32_t kOpCurrentTexture = 61;
inline constexpr uint32_t kOpPresent = 62;
inline constexpr uint32_t kOpFrameEnd = 63;
// From here several values fill gaps left higher up: 25 falls between 24 and 26, 31 between 30 and
// 32, 53 between 52 and 54.
inline constexpr uint32_t kOpCopyJson = 25;
inline constexpr uint32_t kOpWriteTexture = 31;
inline constexpr uint32_t kOpOnDone = 33;
inline constexpr uint32_t kOpMap = 40;
inline constexpr uint32_t kOpUnmap = 41;
inline constexpr uint32_t kOpUnmapRange = 43;
inline constexpr uint32_t kOpDrop = 53;
inline constexpr uint32_t kOpUp = 70;
inline constexpr uint32_t kOpUpEval = 71;
inline constexpr uint32_t kOpFgPrep = 72;
inline constexpr uint32_t kOpMapPull = 44;
inline constexpr uint32_t kOpSnap = 65;

// Words of a record with a fixed payload, header included.
inline constexpr uint32_t kBeginRenderPassFixedWords = 18;
inline constexpr uint32_t kAttachmentWords = 9;

}  // namespace zantrel_host::wire
