// Every text that the WebIDL conversions show scripts. A conversion error reads
// "<prefix>: <context> <kind text>", e.g. "Failed to construct 'X': Argument 1 is not a finite
// number.".

// The context of a value when the caller names none.
export const kDefaultContext = "Value";

export const kIllegalConstructor = "Illegal constructor";
export const kIllegalInvocation = "Illegal invocation";

export const requiredArguments = (required, present) =>
  `${required} argument${required === 1 ? "" : "s"} required, but only ${present} present.`;

// Kind texts, placed after the context.
export const notOfType = (type) => `is not of type '${type}'.`;
export const kBigIntToNumber = "is a BigInt and cannot be converted to a number.";
export const kNotFiniteNumber = "is not a finite number.";
export const outsideRange = (lower, upper) =>
  `is outside the accepted range of ${lower} to ${upper}, inclusive.`;
export const kNotFiniteFloat = "is not a finite floating-point value.";
export const kFloatRange = "is outside the range of a single-precision floating-point value.";
export const kSymbolToString = "is a symbol, which cannot be converted to a string.";
export const kNotByteString = "is not a valid ByteString.";
export const kSharedBuffer = "is backed by a SharedArrayBuffer, which is not allowed.";
export const kNotDictionary = "can not be converted to a dictionary.";
export const missingMember = (dictionary, member) =>
  `can not be converted to '${dictionary}' because '${member}' is required in '${dictionary}'.`;
export const badEnumValue = (enumeration, value) =>
  `can not be converted to '${enumeration}' because '${value}' is not a valid enum value.`;
export const kNotSequence = "can not be converted to a sequence.";
export const kNotRecord = "can not be converted to a record.";

// Contexts of nested values.
export const memberContext = (member, dictionary, parent) =>
  `'${member}' of '${dictionary}'${parent ? ` (${parent})` : ""}`;
export const elementContext = (parent, index) => `${parent}, index ${index}`;
export const recordKeyContext = (parent) => `${parent}, key`;
export const recordValueContext = (parent, key) => `${parent}, value of '${key}'`;
export const argumentContext = (position) => `Argument ${position}`;

// The prefixes of a failing call.
export const failedToConstruct = (interfaceName) => `Failed to construct '${interfaceName}'`;
export const failedToSet = (attribute, interfaceName) =>
  `Failed to set '${attribute}' on '${interfaceName}'`;
export const failedToExecute = (operation, interfaceName) =>
  `Failed to execute '${operation}' on '${interfaceName}'`;

export const notAnIterator = (interfaceName) =>
  `next() called on a value that is not a ${interfaceName} iterator object`;
