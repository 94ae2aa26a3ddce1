#pragma once
// Checks on a property list's bytes before the property-list library sees
// them. The library recurses once per nesting level, so a file of thousands
// of nested arrays would exhaust the stack; it aborts the process when it
// hands out a key with a zero byte inside; and it writes a string's zero
// character into XML as a zero byte, which no reader takes back.
#include <cstddef>

namespace plist_check {

// The deepest nesting a settings file may have. The store's own files are a
// dictionary of strings (element depth 3 in XML, container depth 1 in binary).
constexpr int kMaxDepth = 32;

// True when the library may be given the bytes:
// - a binary property list ("bplist00") nests no deeper than maxDepth
//   containers (arrays, sets, dictionaries) on any path from its top object;
//   its tables hold together, its references form no cycle, no string holds
//   a zero character, and every dictionary key is a string;
// - anything else is read as XML: it holds no zero byte and nests no deeper
//   than maxDepth open elements, counted with comments, CDATA sections,
//   processing instructions and the document type skipped as the XML reader
//   skips them.
bool readable(const char* data, size_t size, int maxDepth = kMaxDepth);

}  // namespace plist_check
