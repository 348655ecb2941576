// Every text that the console prints or throws.

export const kAssertionFailed = "Assertion failed";
export const kTrace = "Trace";
export const timerExists = (label) => `Timer '${label}' already exists`;
export const timerMissing = (label) => `Timer '${label}' does not exist`;
export const countMissing = (label) => `Count for '${label}' does not exist`;
export const timerElapsed = (label, ms) => `${label}: ${ms}ms`;
export const counted = (label, count) => `${label}: ${count}`;

// Column headers of console.table.
export const kTableIndex = "(index)";
export const kTableValues = "Values";
export const kTableIterationIndex = "(iteration index)";
export const kTableKey = "Key";

// Placeholders of inspected values.
export const circular = (id) => `[Circular *${id}]`;
export const reference = (id) => `<ref *${id}>`;
export const moreItems = (count) => `... ${count} more item${count === 1 ? "" : "s"}`;
export const emptyItems = (count) => `<${count} empty item${count === 1 ? "" : "s"}>`;
export const kItemsUnknown = "<items unknown>";
export const kPending = "<pending>";
export const kRejected = "<rejected>";
export const kRevokedProxy = "<Revoked Proxy>";
export const kGetter = "[Getter]";
export const kSetter = "[Setter]";
export const kGetterSetter = "[Getter/Setter]";
export const kInvalidDate = "Invalid Date";
export const kNullPrototype = "null prototype";
export const kAnonymous = "(anonymous)";
export const kCausedBy = "Caused by ";
export const kUint8Contents = "[Uint8Contents]";
