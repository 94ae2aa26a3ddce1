#include "host_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "host_file.h"
#include "host_session.h"
#include "image_writing.h"
#include "platform/paths.h"

// The reader and writer tokens the descriptor procedures hand out.
struct PIOpaqueReadDescriptor {
    // Filled once when the reader opens and never changed afterwards, so current stays a valid
    // pointer into it.
    std::vector<host::DescriptorItem> items;
    // Index of the item the next getKey returns.
    size_t next = 0;
    const host::DescriptorItem* current = nullptr;
};
struct PIOpaqueWriteDescriptor {
    std::vector<host::DescriptorItem> items;
};

namespace host {
namespace {

// Record layout: key in bytes 0 to 3 and type in bytes 4 to 7, both in host byte order. The value
// starts at byte 8: 4 bytes for an integer, 1 for a boolean, 8 for a float.
constexpr size_t kRecordSize = 16;

// Packs the first character into the top byte, the inverse of keyText. For example, "ABCD" gives
// 0x41424344. s must hold at least four characters.
uint32 codeFromText(const std::string& s) {
    uint32 v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[i]);
    return v;
}

// No descriptor means nothing is being played: no reader opens.
PIReadDescriptor openRead(PIDescriptorHandle descriptor, const DescriptorKeyID*) {
    if (descriptor == nullptr) return nullptr;
    auto* reader = new (std::nothrow) PIOpaqueReadDescriptor;
    if (reader == nullptr) return nullptr;
    // A handle whose contents are empty opens a reader with no items; records that do not parse
    // open none.
    if (*descriptor != nullptr) {
        HandleProcs* procs = handleProcs();
        size_t size = static_cast<size_t>(procs->getSizeProc(descriptor));
        if (!parseDescriptor(reinterpret_cast<const uint8_t*>(*descriptor), size, reader->items)) {
            delete reader;
            return nullptr;
        }
    }
    // Only a reader that was actually opened is counted.
    if (HostSession* s = HostSession::current()) ++s->readersOpened;
    return reader;
}

OSErr closeRead(PIReadDescriptor reader) {
    // Deleting a null reader does nothing, yet it is still counted as closed when a session
    // exists.
    delete reader;
    HostSession* s = HostSession::current();
    if (s == nullptr) return noErr;
    ++s->readersClosed;
    // The session's options decide this result, so a failing close can be staged.
    return s->options().readerCloseError;
}

Boolean getKey(PIReadDescriptor reader, DescriptorKeyID* key, DescType* type, int32* flags) {
    // At the end it returns false and leaves current at the last item returned. Flags are always
    // reported as 0.
    if (reader == nullptr || reader->next >= reader->items.size()) return false;
    reader->current = &reader->items[reader->next++];
    if (key) *key = reader->current->key;
    if (type) *type = reader->current->type;
    if (flags) *flags = 0;
    return true;
}

OSErr getInteger(PIReadDescriptor reader, int32* value) {
    // Also refused before the first getKey, while current is still null.
    if (!reader || !reader->current || reader->current->type != typeInteger) return errWrongDescriptorType;
    if (value) *value = reader->current->integer;
    return noErr;
}

OSErr getBoolean(PIReadDescriptor reader, Boolean* value) {
    if (!reader || !reader->current || reader->current->type != typeBoolean) return errWrongDescriptorType;
    if (value) *value = reader->current->boolean ? 1 : 0;
    return noErr;
}

OSErr getFloat(PIReadDescriptor reader, double* value) {
    if (!reader || !reader->current || reader->current->type != typeFloat) return errWrongDescriptorType;
    if (value) *value = reader->current->number;
    return noErr;
}

// Returns null if allocation fails; the put procedures then answer paramErr.
PIWriteDescriptor openWrite() { return new (std::nothrow) PIOpaqueWriteDescriptor; }

OSErr closeWrite(PIWriteDescriptor writer, PIDescriptorHandle* newDescriptor) {
    if (writer == nullptr) return paramErr;
    std::vector<uint8_t> bytes = serializeDescriptor(writer->items);
    // The writer is freed before newDescriptor is checked, so it is used up even when paramErr
    // follows.
    delete writer;
    if (newDescriptor == nullptr) return paramErr;
    Handle h = handleProcs()->newProc(static_cast<int32>(bytes.size()));
    if (h == nullptr) return memFullErr;
    // With no items the handle is made with size 0 and nothing is copied.
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    *newDescriptor = h;
    return noErr;
}

OSErr putInteger(PIWriteDescriptor writer, DescriptorKeyID key, int32 value) {
    if (!writer) return paramErr;
    writer->items.push_back(integerItem(key, value));
    return noErr;
}

OSErr putFloat(PIWriteDescriptor writer, DescriptorKeyID key, const double* value) {
    if (!writer || !value) return paramErr;
    writer->items.push_back(floatItem(key, *value));
    return noErr;
}

OSErr putBoolean(PIWriteDescriptor writer, DescriptorKeyID key, Boolean value) {
    if (!writer) return paramErr;
    writer->items.push_back(booleanItem(key, value != 0));
    return noErr;
}

}  // namespace

DescriptorItem integerItem(DescriptorKeyID key, int32 v) {
    DescriptorItem i;
    i.key = key, i.type = typeInteger, i.integer = v;
    return i;
}
DescriptorItem booleanItem(DescriptorKeyID key, bool v) {
    DescriptorItem i;
    i.key = key, i.type = typeBoolean, i.boolean = v;
    return i;
}
DescriptorItem floatItem(DescriptorKeyID key, double v) {
    DescriptorItem i;
    i.key = key, i.type = typeFloat, i.number = v;
    return i;
}

std::string keyText(uint32 code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
    return s;
}

std::vector<uint8_t> serializeDescriptor(const std::vector<DescriptorItem>& items) {
    // Zero-filled, so the unused bytes of each record are always 0 and equal items give equal
    // bytes.
    std::vector<uint8_t> out(items.size() * kRecordSize, 0);
    for (size_t n = 0; n < items.size(); ++n) {
        uint8_t* r = &out[n * kRecordSize];
        const DescriptorItem& i = items[n];
        std::memcpy(r, &i.key, 4);
        std::memcpy(r + 4, &i.type, 4);
        if (i.type == typeInteger) std::memcpy(r + 8, &i.integer, 4);
        else if (i.type == typeBoolean) r[8] = i.boolean ? 1 : 0;
        else std::memcpy(r + 8, &i.number, 8);
    }
    return out;
}

bool parseDescriptor(const uint8_t* data, size_t size, std::vector<DescriptorItem>& items) {
    // On this failure items is left as it was; on an unknown type it holds the records read before
    // it.
    if (size % kRecordSize != 0) return false;
    items.clear();
    for (size_t off = 0; off < size; off += kRecordSize) {
        DescriptorItem i;
        std::memcpy(&i.key, data + off, 4);
        std::memcpy(&i.type, data + off + 4, 4);
        if (i.type == typeInteger) std::memcpy(&i.integer, data + off + 8, 4);
        else if (i.type == typeBoolean) i.boolean = data[off + 8] != 0;
        else if (i.type == typeFloat) std::memcpy(&i.number, data + off + 8, 8);
        else return false;
        items.push_back(i);
    }
    return true;
}

std::string descriptorText(const std::vector<DescriptorItem>& items) {
    std::ostringstream out;
    // Seventeen significant digits, so a double saved as text reads back as the same value.
    out.precision(17);
    for (const DescriptorItem& i : items) {
        out << keyText(i.key) << ' ' << keyText(i.type) << ' ';
        if (i.type == typeInteger) out << i.integer;
        else if (i.type == typeBoolean) out << (i.boolean ? 1 : 0);
        else out << i.number;
        out << '\n';
    }
    return out.str();
}

bool parseDescriptorText(const std::string& text, const std::string& name, std::vector<DescriptorItem>& items,
                         std::string& error) {
    items.clear();
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty()) continue;
        // Fixed columns: key and type may themselves hold blanks.
        if (line.size() < 11 || line[4] != ' ' || line[9] != ' ') {
            error = name + ":" + std::to_string(lineNo) + ": expected \"<key> <type> <value>\"";
            return false;
        }
        DescriptorItem i;
        i.key = codeFromText(line.substr(0, 4));
        i.type = codeFromText(line.substr(5, 4));
        // Text after the number is ignored, while a number out of range or a missing number fails.
        std::istringstream value(line.substr(10));
        bool ok;
        if (i.type == typeInteger) ok = static_cast<bool>(value >> i.integer);
        else if (i.type == typeBoolean) {
            int b = 0;
            ok = static_cast<bool>(value >> b);
            i.boolean = b != 0;
        } else if (i.type == typeFloat) ok = static_cast<bool>(value >> i.number);
        else ok = false;
        if (!ok) {
            error = name + ":" + std::to_string(lineNo) + ": bad value or type";
            return false;
        }
        items.push_back(i);
    }
    return true;
}

bool saveDescriptorFile(const std::string& path, const std::vector<DescriptorItem>& items, std::string& error) {
    const std::string text = descriptorText(items);
    std::string why;
    if (image_io::writeFileBytes(path, text.data(), text.size(), why)) return true;
    error = cannotWrite(path, why);
    return false;
}

bool checkDescriptorFile(const std::string& path, std::string& error) {
    const std::string refusal = image_io::outputRefusal(path);
    // An empty refusal means the path may be written.
    if (refusal.empty()) return true;
    error = cannotWrite(path, refusal);
    return false;
}

bool loadDescriptorFile(const std::string& path, std::vector<DescriptorItem>& items, std::string& error) {
    const int fd = openHostFile(path, O_RDONLY, "read", error);
    if (fd < 0) return false;
    std::string text;
    const bool read = platform::readToEnd(fd, text);
    ::close(fd);
    if (!read) {
        error = "cannot read " + path;
        return false;
    }
    return parseDescriptorText(text, path, items, error);
}

ReadDescriptorProcs* readDescriptorProcs() {
    // A single table, built on first use and shared by every caller for the rest of the program.
    static ReadDescriptorProcs procs{openRead, closeRead, getKey, getInteger, getBoolean, getFloat};
    return &procs;
}

WriteDescriptorProcs* writeDescriptorProcs() {
    static WriteDescriptorProcs procs{openWrite, closeWrite, putInteger, putFloat, putBoolean};
    return &procs;
}

}  // namespace host
