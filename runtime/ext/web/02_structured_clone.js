// The structured clone of a value through the engine's serializer: Maps, Sets, Dates, RegExps,
// typed arrays, errors and cycles survive; functions, symbols and native objects throw a
// DOMException named "DataCloneError". Built-in modules use it where a standard asks for a
// serialized copy (performance entry details); scripts get no global for it.
import { op_structured_clone } from "ext:core/ops";
// Registers the DOMException builders that the op's DataCloneError needs.
import "ext:web/01_dom_exception.js";

function structuredClone(value) {
  return op_structured_clone(value);
}

export { structuredClone };
