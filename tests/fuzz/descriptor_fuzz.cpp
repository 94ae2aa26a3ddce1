// Feeds arbitrary bytes to the stand-in host's descriptor readers: the
// recorded file's text and the 16-byte records of a descriptor handle. A
// crash, a sanitizer report, or items that do not survive being written and
// read again is a finding.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_descriptor.h"

namespace {

bool same(const std::vector<host::DescriptorItem>& a, const std::vector<host::DescriptorItem>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key || a[i].type != b[i].type || a[i].integer != b[i].integer ||
            a[i].boolean != b[i].boolean || std::memcmp(&a[i].number, &b[i].number, sizeof(double)) != 0)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<host::DescriptorItem> items, again;
    std::string error;
    if (host::parseDescriptorText(text, "fuzz", items, error)) {
        if (!host::parseDescriptorText(host::descriptorText(items), "fuzz", again, error) || !same(items, again))
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    if (host::parseDescriptor(data, size, items)) {
        const std::vector<uint8_t> records = host::serializeDescriptor(items);
        if (!host::parseDescriptor(records.data(), records.size(), again) || !same(items, again)) std::abort();
    }
    return 0;
}
