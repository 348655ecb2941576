// GPUTexture and GPUTextureView: creation, attributes, views, the default view, destroy and
// release. The implementation's errors are never thrown here: creation and views report them to
// the device's error scopes in order, and destroy and release report nothing.
#include "kestrine/texture.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "kestrine/class_table.h"
#include "kestrine/device.h"
#include "kestrine/device_entries.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/glue.h"
#include "kestrine/masks.h"
#include "kestrine/release.h"
#include "kestrine/texture_gen.h"
#include "platform/gpu/string_view.h"
#include "webgpu/texture_format.h"

namespace kestrine {
namespace texture {

GPUTexture::~GPUTexture() {
  // `CreateTexture` sets `worker` last among the owning fields it needs here; a record without one
  // has no device thread to route through, so just the members' own destructors run.
  if (worker == nullptr) return;
  // The list is borrowed from `canvas`, a member that outlives this destructor body, so the
  // pointer holds for the whole release call.
  CanvasFrameViews* frame = canvas != nullptr ? &canvas->views() : nullptr;
  ReleaseTextureRecord(*worker, std::move(handle), std::move(default_view), frame);
}

GPUTextureView::~GPUTextureView() {
  ReleaseViewRecord(std::move(handle), canvas != nullptr ? &canvas->views() : nullptr);
}

namespace {

// The implementation's values by the binding's (its position in the WebIDL list).
constexpr std::array<WGPUTextureDimension, kGPUTextureDimensionCount> kDimensions = {
    WGPUTextureDimension_1D, WGPUTextureDimension_2D, WGPUTextureDimension_3D};
// Indexed by the binding enum's numeric value, so the order must follow the WebIDL list. A
// forgotten last entry would still compile and leave a zero value in its slot.
constexpr std::array<WGPUTextureViewDimension, kGPUTextureViewDimensionCount> kViewDimensions = {
    WGPUTextureViewDimension_1D,   WGPUTextureViewDimension_2D,
    WGPUTextureViewDimension_2DArray, WGPUTextureViewDimension_Cube,
    WGPUTextureViewDimension_CubeArray, WGPUTextureViewDimension_3D};
constexpr std::array<WGPUTextureAspect, kGPUTextureAspectCount> kAspects = {
    WGPUTextureAspect_All, WGPUTextureAspect_StencilOnly, WGPUTextureAspect_DepthOnly};

// There is no bounds check: `value` must be a converted enumerator below N. For example, the third
// aspect has value 2 and picks `WGPUTextureAspect_DepthOnly`.
template <typename Core, size_t N, typename Binding>
Core ToCore(const std::array<Core, N>& table, Binding value) {
  return table[static_cast<size_t>(value)];
}

// False for an ordinary texture, whose `canvas` is null.
bool Presented(const std::shared_ptr<CanvasTexture>& canvas) {
  return canvas != nullptr && canvas->presented();
}

// ---- GPUTexture members

uint32_t Width(Call& /*call*/, GPUTexture& texture) { return texture.width; }
uint32_t Height(Call& /*call*/, GPUTexture& texture) { return texture.height; }
uint32_t DepthOrArrayLayers(Call& /*call*/, GPUTexture& texture) {
  return texture.depth_or_array_layers;
}
uint32_t MipLevelCount(Call& /*call*/, GPUTexture& texture) { return texture.mip_level_count; }
uint32_t SampleCount(Call& /*call*/, GPUTexture& texture) { return texture.sample_count; }
uint32_t Usage(Call& /*call*/, GPUTexture& texture) { return texture.usage; }

// Searches the creation table backwards: `WGPUTextureDimension_2D` is found at index 1, and
// enumerator 1 gives the name "2d". A value outside the table gives an empty name.
std::string_view Dimension(Call& /*call*/, GPUTexture& texture) {
  for (size_t i = 0; i < kDimensions.size(); ++i) {
    if (kDimensions[i] == texture.dimension) return NameOf(static_cast<GPUTextureDimension>(i));
  }
  return {};
}

std::string_view Format(Call& /*call*/, GPUTexture& texture) {
  // Every record's format came from a binding format (createTexture or a canvas configuration).
  std::optional<GPUTextureFormat> format = zwebgpu::TextureFormatFromCore(texture.format);
  return format ? NameOf(*format) : std::string_view();
}

std::unique_ptr<GPUTextureView> CreateView(Call& /*call*/, GPUTexture& texture,
                                           GPUTextureViewDescriptor descriptor) {
  WGPUTextureViewDescriptor core{};
  // `core.label` points into `descriptor.label`, so the string may be moved into the record only
  // after the create call below.
  if (!descriptor.label.empty()) core.label = zplatform::gpu::ToWgpuStringView(descriptor.label);
  // An absent format or dimension becomes Undefined, which leaves the default to the
  // implementation.
  core.format = descriptor.format ? zwebgpu::TextureFormatToCore(*descriptor.format)
                                  : WGPUTextureFormat_Undefined;
  core.dimension = descriptor.dimension ? ToCore(kViewDimensions, *descriptor.dimension)
                                        : WGPUTextureViewDimension_Undefined;
  core.usage = descriptor.usage;
  core.aspect = ToCore(kAspects, descriptor.aspect);
  core.baseMipLevel = descriptor.baseMipLevel;
  // The sentinel keeps "absent" apart from 0: a missing count means all that remain from the base,
  // while a 0 from script is passed on as 0.
  core.mipLevelCount = descriptor.mipLevelCount.value_or(WGPU_MIP_LEVEL_COUNT_UNDEFINED);
  core.baseArrayLayer = descriptor.baseArrayLayer;
  core.arrayLayerCount = descriptor.arrayLayerCount.value_or(WGPU_ARRAY_LAYER_COUNT_UNDEFINED);

  // A presented canvas frame's texture is the stand-in's from now on: the implementation then
  // refuses the view with an error that names it.
  const bool presented = Presented(texture.canvas);
  WGPUTexture source = TextureForUse(texture.canvas.get(), texture.raw());
  std::optional<ImplError> error;
  zplatform::gpu::TextureViewHandle view;
  {
    // `Take` must run while the capture is alive, and the braces end the capture before the error
    // is reported.
    ErrorCapture capture;
    view.reset(wgpuTextureCreateView(source, &core));
    error = capture.Take();
  }
  ReportInline(*texture.worker, InlineOp::kCreateView, std::move(error));

  auto record = std::make_unique<GPUTextureView>();
  record->label = std::move(descriptor.label);
  if (texture.canvas != nullptr && !presented) {
    texture.canvas->views().Add(view.get());
    record->canvas = texture.canvas;
  }
  // Comes after `views().Add`, which needs the pointer while `view` still holds it.
  record->handle = std::move(view);
  return record;
}

// Does not look at `destroyed`, so a second call goes to `DestroyTexture` again. The handle stays
// in the record, and `raw()` and the attributes keep working.
void Destroy(BindingState& /*state*/, GPUTexture& texture) {
  // A presented frame's texture belongs to its present now.
  if (Presented(texture.canvas)) return;
  texture.destroyed = true;
  DestroyTexture(*texture.worker, texture.raw());
}

// ---- createTexture

std::unique_ptr<GPUTexture> CreateTexture(Call& /*call*/, device::GPUDevice& device,
                                          GPUTextureDescriptor descriptor) {
  // A bit the binding does not know makes the usage empty, which the implementation refuses.
  const uint32_t usage = (descriptor.usage & ~kTextureUsageBits) == 0 ? descriptor.usage : 0;
  // `core.viewFormats` points into this vector, so it has to live until the create call returns.
  const std::vector<WGPUTextureFormat> view_formats =
      zwebgpu::CollectViewFormats(descriptor.viewFormats);
  WGPUTextureDescriptor core{};
  if (!descriptor.label.empty()) core.label = zplatform::gpu::ToWgpuStringView(descriptor.label);
  core.usage = usage;
  core.dimension = ToCore(kDimensions, descriptor.dimension);
  core.size = {descriptor.size.width, descriptor.size.height,
               descriptor.size.depthOrArrayLayers};
  core.format = zwebgpu::TextureFormatToCore(descriptor.format);
  core.mipLevelCount = descriptor.mipLevelCount;
  core.sampleCount = descriptor.sampleCount;
  core.viewFormatCount = view_formats.size();
  core.viewFormats = view_formats.data();
  std::optional<ImplError> error;
  zplatform::gpu::TextureHandle handle;
  {
    ErrorCapture capture;
    handle.reset(wgpuDeviceCreateTexture(device.raw(), &core));
    error = capture.Take();
  }
  ReportInline(*device.worker, InlineOp::kCreateTexture, std::move(error));

  // Filled from the descriptor whether or not the implementation accepted it, so a refused texture
  // still reports the size and format that were asked for.
  auto texture = std::make_unique<GPUTexture>();
  texture->label = std::move(descriptor.label);
  texture->handle = std::move(handle);
  texture->worker = device.worker;
  texture->width = descriptor.size.width;
  texture->height = descriptor.size.height;
  texture->depth_or_array_layers = descriptor.size.depthOrArrayLayers;
  texture->mip_level_count = descriptor.mipLevelCount;
  texture->sample_count = descriptor.sampleCount;
  texture->dimension = core.dimension;
  texture->format = core.format;
  // The filtered mask, not the script's: 0x14 stays 20, while a mask with an unknown bit reads
  // back as 0.
  texture->usage = usage;
  return texture;
}

}  // namespace

WGPUTextureView DefaultView(GPUTexture& texture) {
  // Checked before the cached view, because a default view made before the present must not be
  // handed out after it.
  if (Presented(texture.canvas)) return texture.canvas->StandInView();
  if (texture.default_view) return texture.default_view.get();
  std::optional<ImplError> error;
  {
    ErrorCapture capture;
    texture.default_view.reset(wgpuTextureCreateView(texture.raw(), nullptr));
    error = capture.Take();
  }
  ReportInline(*texture.worker, InlineOp::kCreateView, std::move(error));
  // Reached just when the view is first made, so repeated calls do not list it twice.
  if (texture.canvas != nullptr) texture.canvas->views().Add(texture.default_view.get());
  return texture.default_view.get();
}

}  // namespace texture

const ClassDef& GPUTextureClass() {
  using namespace texture;  // NOLINT: the bodies of this block
  // Built on the first call and kept, so the returned reference stays valid. `destroy` is a
  // `FastMethod`, and its body takes the `BindingState` where the others take a `Call`.
  static const ClassDef kDef{
      ClassId::kGPUTexture,
      {LabelGetter<GPUTexture>(), LabelSetter(), Getter<&Width>("width"),
       Getter<&Height>("height"), Getter<&DepthOrArrayLayers>("depthOrArrayLayers"),
       Getter<&MipLevelCount>("mipLevelCount"), Getter<&SampleCount>("sampleCount"),
       Getter<&Dimension>("dimension"), Getter<&Format>("format"), Getter<&Usage>("usage"),
       FastMethod<&Destroy>("destroy"),
       Method<&CreateView, Arg<&ConvertGPUTextureViewDescriptor>>("createView")}};
  return kDef;
}

const ClassDef& GPUTextureViewClass() {
  static const ClassDef kDef{ClassId::kGPUTextureView,
                             {LabelGetter<texture::GPUTextureView>(), LabelSetter()}};
  return kDef;
}

const ClassDef& GPUExternalTextureClass() {
  static const ClassDef kDef{ClassId::kGPUExternalTexture, {}};
  return kDef;
}

// With `required = 1` a call without arguments fails the count check, whereas an explicit
// `undefined` counts as an argument and fails in the converter. `createView` has no such minimum.
EntryDef CreateTextureEntry() {
  return Method<&texture::CreateTexture, Arg<&ConvertGPUTextureDescriptor>>("createTexture",
                                                                           {.required = 1});
}

}  // namespace kestrine
