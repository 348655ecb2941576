// DOMException with its names, legacy codes and code constants. Its prototype chain holds
// Error.prototype and each instance has a `stack`, so consoles show it like an error. Every DOMException name is
// registered with the runtime core, so that an op error of class "DOMException<Name>" reaches
// scripts as `new DOMException(message, name)`.
import { core, primordials } from "ext:core/mod.js";
import * as webidl from "ext:webidl/00_webidl.js";

const {
  ErrorCaptureStackTrace,
  ObjectDefineProperty,
  ObjectKeys,
  ObjectSetPrototypeOf,
} = primordials;

// The legacy code of each name that has one; every other name has code 0.
const kNameToCode = {
  __proto__: null,
  IndexSizeError: 1,
  HierarchyRequestError: 3,
  WrongDocumentError: 4,
  InvalidCharacterError: 5,
  NoModificationAllowedError: 7,
  NotFoundError: 8,
  NotSupportedError: 9,
  InUseAttributeError: 10,
  InvalidStateError: 11,
  SyntaxError: 12,
  InvalidModificationError: 13,
  NamespaceError: 14,
  InvalidAccessError: 15,
  TypeMismatchError: 17,
  SecurityError: 18,
  NetworkError: 19,
  AbortError: 20,
  URLMismatchError: 21,
  QuotaExceededError: 22,
  TimeoutError: 23,
  InvalidNodeTypeError: 24,
  DataCloneError: 25,
};

const kNamesWithoutCode = [
  "EncodingError", "NotReadableError", "UnknownError", "ConstraintError", "DataError",
  "TransactionInactiveError", "ReadOnlyError", "VersionError", "OperationError",
  "NotAllowedError", "OptOutError",
];

const kCodeConstants = {
  INDEX_SIZE_ERR: 1,
  DOMSTRING_SIZE_ERR: 2,
  HIERARCHY_REQUEST_ERR: 3,
  WRONG_DOCUMENT_ERR: 4,
  INVALID_CHARACTER_ERR: 5,
  NO_DATA_ALLOWED_ERR: 6,
  NO_MODIFICATION_ALLOWED_ERR: 7,
  NOT_FOUND_ERR: 8,
  NOT_SUPPORTED_ERR: 9,
  INUSE_ATTRIBUTE_ERR: 10,
  INVALID_STATE_ERR: 11,
  SYNTAX_ERR: 12,
  INVALID_MODIFICATION_ERR: 13,
  NAMESPACE_ERR: 14,
  INVALID_ACCESS_ERR: 15,
  VALIDATION_ERR: 16,
  TYPE_MISMATCH_ERR: 17,
  SECURITY_ERR: 18,
  NETWORK_ERR: 19,
  ABORT_ERR: 20,
  URL_MISMATCH_ERR: 21,
  QUOTA_EXCEEDED_ERR: 22,
  TIMEOUT_ERR: 23,
  INVALID_NODE_TYPE_ERR: 24,
  DATA_CLONE_ERR: 25,
};

const kConstruct = webidl.failedToConstruct("DOMException");

class DOMException {
  #message = "";
  #name = "";
  #code = 0;

  constructor(message = "", name = "Error") {
    message = webidl.converters.DOMString(message, kConstruct, webidl.argumentContext(1));
    name = webidl.converters.DOMString(name, kConstruct, webidl.argumentContext(2));
    this.#message = message;
    this.#name = name;
    this.#code = kNameToCode[name] ?? 0;
    this[webidl.brand] = webidl.brand;
    // An own `stack`, as errors have; formatted when first read, so it shows name and message.
    ErrorCaptureStackTrace(this, new.target ?? DOMException);
  }

  get message() {
    webidl.assertBranded(this, DOMExceptionPrototype);
    return this.#message;
  }

  get name() {
    webidl.assertBranded(this, DOMExceptionPrototype);
    return this.#name;
  }

  get code() {
    webidl.assertBranded(this, DOMExceptionPrototype);
    return this.#code;
  }
}

ObjectSetPrototypeOf(DOMException.prototype, primordials.Error.prototype);
webidl.configureInterface(DOMException);
const DOMExceptionPrototype = DOMException.prototype;

for (const key of ObjectKeys(kCodeConstants)) {
  const desc = { value: kCodeConstants[key], enumerable: true };
  ObjectDefineProperty(DOMException, key, desc);
  ObjectDefineProperty(DOMExceptionPrototype, key, desc);
}

for (const name of [...ObjectKeys(kNameToCode), ...kNamesWithoutCode]) {
  core.registerErrorBuilder(`DOMException${name}`, (message) => new DOMException(message, name));
}

export { DOMException, DOMExceptionPrototype };
