#pragma once
// How deeply a property list nests, read from its bytes before any parser
// sees them: the property-list library recurses once per level, so a file of
// thousands of nested arrays would exhaust the stack.
#include <cstddef>

namespace plist_depth {

// The deepest nesting a settings file may have. The store's own files are a
// dictionary of strings (element depth 3 in XML, container depth 1 in binary).
constexpr int kMaxDepth = 32;

// True when the bytes nest no deeper than maxDepth. A binary property list
// ("bplist00") is measured in containers (arrays, sets, dictionaries) on the
// deepest path from its top object, and refused when its tables do not hold
// together or its references form a cycle; anything else is read as XML and
// measured in open elements, with comments, CDATA sections, processing
// instructions and the document type skipped as the XML reader skips them.
bool withinDepth(const char* data, size_t size, int maxDepth = kMaxDepth);

}  // namespace plist_depth
