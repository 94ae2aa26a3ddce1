#pragma once
// Scripting descriptors of the stand-in host: a descriptor is a list of keyed
// integer, boolean and float values; in a host handle it is kept as 16-byte
// records, on disk as one "<key> <type> <value>" line per item.
#include <string>
#include <vector>

#include "host_api.h"

namespace host {

struct DescriptorItem {
    DescriptorKeyID key = 0;
    DescType type = 0;
    int32 integer = 0;
    bool boolean = false;
    double number = 0.0;
};

DescriptorItem integerItem(DescriptorKeyID key, int32 v);
DescriptorItem booleanItem(DescriptorKeyID key, bool v);
DescriptorItem floatItem(DescriptorKeyID key, double v);

std::string keyText(uint32 code);

std::vector<uint8_t> serializeDescriptor(const std::vector<DescriptorItem>& items);
bool parseDescriptor(const uint8_t* data, size_t size, std::vector<DescriptorItem>& items);

// The on-disk text: one "<key> <type> <value>" line per item.
std::string descriptorText(const std::vector<DescriptorItem>& items);
// Reads that text; error names the line of `name` that does not fit.
bool parseDescriptorText(const std::string& text, const std::string& name, std::vector<DescriptorItem>& items,
                         std::string& error);

// The descriptor as text in a file. Only a regular file is read
// (host_file.h); one is written the way a result is (image_writing.h):
// judged on the way, written beside the file and renamed over it. False
// with error ("cannot write PATH: <why>") otherwise.
bool saveDescriptorFile(const std::string& path, const std::vector<DescriptorItem>& items, std::string& error);
bool loadDescriptorFile(const std::string& path, std::vector<DescriptorItem>& items, std::string& error);

// Whether a descriptor can be saved to path, said before any work is done,
// with the reasons and words of checkOutput.
bool checkDescriptorFile(const std::string& path, std::string& error);

ReadDescriptorProcs* readDescriptorProcs();
WriteDescriptorProcs* writeDescriptorProcs();

}  // namespace host
