// ImageData: RGBA pixels in a Uint8ClampedArray with a width, a height and a colour space.
import { primordials } from "ext:core/mod.js";
import * as webidl from "ext:webidl/00_webidl.js";
import { createFilteredInspectProxy, privateCustomInspect } from "ext:console/01_console.js";
import { DOMException } from "ext:web/01_dom_exception.js";
import * as msg from "ext:web/messages.js";

const {
  ArrayBufferIsView,
  ObjectPrototypeIsPrototypeOf,
  TypedArrayPrototypeGetLength,
  TypedArrayPrototypeGetSymbolToStringTag,
  Uint8ClampedArray,
} = primordials;

const converters = webidl.converters;
const convertColorSpace = webidl.createEnumConverter("PredefinedColorSpace",
  ["srgb", "display-p3"]);
const convertSettings = webidl.createDictionaryConverter("ImageDataSettings", [
  { key: "colorSpace", converter: convertColorSpace },
]);
const kDimension = { enforceRange: true };

const isUint8ClampedArray = (V) =>
  ArrayBufferIsView(V) && TypedArrayPrototypeGetSymbolToStringTag(V) === "Uint8ClampedArray";

class ImageData {
  #data;
  #width;
  #height;
  #colorSpace;

  // new ImageData(sw, sh, settings?) or new ImageData(data, sw, sh?, settings?)
  constructor(arg0, arg1, arg2 = undefined, arg3 = undefined) {
    const prefix = webidl.failedToConstruct("ImageData");
    webidl.requiredArguments(arguments.length, 2, prefix);
    const context = webidl.argumentContext;

    if (arguments.length > 3 || isUint8ClampedArray(arg0)) {
      const data = converters.Uint8ClampedArray(arg0, prefix, context(1));
      const width = converters["unsigned long"](arg1, prefix, context(2), kDimension);
      const height = arg2 === undefined ? undefined
        : converters["unsigned long"](arg2, prefix, context(3), kDimension);
      const settings = convertSettings(arg3, prefix, context(4));
      const length = TypedArrayPrototypeGetLength(data);
      if (length === 0) throw new DOMException(msg.kImageDataEmpty, "InvalidStateError");
      if (length % 4 !== 0) {
        throw new DOMException(msg.kImageDataNotMultipleOf4, "InvalidStateError");
      }
      if (width === 0) throw new DOMException(msg.kImageDataWidthZero, "IndexSizeError");
      const pixels = length / 4;
      if (pixels % width !== 0) {
        throw new DOMException(msg.kImageDataNotMultipleOfWidth, "IndexSizeError");
      }
      if (height !== undefined && pixels / width !== height) {
        throw new DOMException(msg.kImageDataHeightMismatch, "IndexSizeError");
      }
      this.#init(data, width, pixels / width, settings.colorSpace);
      return;
    }

    const width = converters["unsigned long"](arg0, prefix, context(1), kDimension);
    const height = converters["unsigned long"](arg1, prefix, context(2), kDimension);
    const settings = convertSettings(arg2, prefix, context(3));
    if (width === 0) throw new DOMException(msg.kImageDataWidthZero, "IndexSizeError");
    if (height === 0) throw new DOMException(msg.kImageDataHeightZero, "IndexSizeError");
    this.#init(new Uint8ClampedArray(width * height * 4), width, height, settings.colorSpace);
  }

  #init(data, width, height, colorSpace) {
    this[webidl.brand] = webidl.brand;
    this.#data = data;
    this.#width = width;
    this.#height = height;
    this.#colorSpace = colorSpace ?? "srgb";
  }

  get width() {
    webidl.assertBranded(this, ImageDataPrototype);
    return this.#width;
  }

  get height() {
    webidl.assertBranded(this, ImageDataPrototype);
    return this.#height;
  }

  get data() {
    webidl.assertBranded(this, ImageDataPrototype);
    return this.#data;
  }

  get colorSpace() {
    webidl.assertBranded(this, ImageDataPrototype);
    return this.#colorSpace;
  }

  [privateCustomInspect](inspect, options) {
    return inspect(createFilteredInspectProxy({
      object: this,
      evaluate: ObjectPrototypeIsPrototypeOf(ImageDataPrototype, this),
      keys: ["data", "width", "height", "colorSpace"],
    }), options);
  }
}
webidl.configureInterface(ImageData);
const ImageDataPrototype = ImageData.prototype;

export { ImageData };
