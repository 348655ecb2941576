// Every text that the web modules show scripts.

// File paths from URLs.
export const kMustBeFileUrl = "Must be a file URL";
export const kHostMustBeEmpty = "Host must be empty.";

// Base64.
export const kBase64DecodeFailed = "The string to be decoded is not correctly encoded.";
export const kBase64OutsideLatin1 =
  "The string to be encoded contains characters outside of the Latin1 range.";

// Events.
export const kEventAlreadyDispatching = "The event is already being dispatched.";
export const kEventNotInitialized = "The event is not initialized.";
export const kListenerNotCallable = "The 'handleEvent' property of the event listener is not callable.";
// The message of the ErrorEvent that reports an exception nobody caught.
export const uncaught = (text) => `Uncaught ${text}`;

// Text encoding.
export const invalidEncodingLabel = (label) =>
  `The encoding label provided ('${label}') is invalid.`;
export const kEncodedDataInvalid = "The encoded data is not valid.";

// Performance.
export const markMissing = (name) => `The mark '${name}' does not exist.`;
export const kNegativeTimestamp = "The timestamp must not be negative.";
export const kMeasureEndMarkWithOptions =
  "Options cannot be passed together with an end mark.";
export const kMeasureNeedsStartOrEnd = "Options must contain a start or an end.";
export const kMeasureOverSpecified =
  "Options cannot contain start, duration and end all together.";

// Image data.
export const kImageDataEmpty = "The input data has zero elements.";
export const kImageDataNotMultipleOf4 = "The input data length is not a multiple of 4.";
export const kImageDataWidthZero = "The source width is zero or not a number.";
export const kImageDataHeightZero = "The source height is zero or not a number.";
export const kImageDataNotMultipleOfWidth =
  "The input data length is not a multiple of (4 * width).";
export const kImageDataHeightMismatch =
  "The input data length is not equal to (4 * width * height).";
