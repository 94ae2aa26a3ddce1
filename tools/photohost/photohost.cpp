// photohost: a stand-in host for filter plug-ins. It loads a plug-in bundle,
// makes a document from an image file, calls the plug-in's entry with a
// sequence of selectors and writes the document back to a file.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "host_descriptor.h"
#include "host_document.h"
#include "host_session.h"
#include "plugin_loader.h"

namespace {

// Printed by --help with status 0, and appended to the messages for an option without its value,
// an unknown option and a missing --plugin or --in.
const char* const kUsage =
    "usage: photohost --plugin BUNDLE --in FILE [--out FILE] [options]\n"
    "  --sequence LIST     selectors to call (default prepare,start,finish;\n"
    "                      about, parameters, prepare, start, continue, finish;\n"
    "                      with parameters the plug-in shows its editor window)\n"
    "  --depth 8|16        document depth (default: the file's)\n"
    "  --mode rgb|gray|cmyk  document colour mode (default rgb)\n"
    "  --selection x,y,w,h a rectangular selection\n"
    "  --layer-mask        give the layer a (white) layer mask\n"
    "  --strength PCT --scale N --mask 0|1\n"
    "                      play these values as a recorded action's descriptor\n"
    "  --play FILE         play a recorded descriptor (the values above override it);\n"
    "                      its dialog shows only when the sequence has 'parameters'\n"
    "  --record FILE       save the descriptor the plug-in records at finish\n"
    "  --abort-at N        the abort procedure answers true from its N-th call\n"
    "  --host-sig SIG      the host signature (four characters, default 8BIM)\n"
    "  --classic           no channel lists: rectangles and advanceState only\n"
    "  --progress          draw the progress line on stderr also when it is not a terminal\n";

// A name's position is the selector number handed to the entry, and the result line indexes this
// table by that number, so the order and the count of six in selectorFromName must stay in step.
const char* const kSelectorNames[] = {"about", "parameters", "prepare", "start", "continue", "finish"};

int selectorFromName(const std::string& name) {
    for (int i = 0; i < 6; ++i)
        if (name == kSelectorNames[i]) return i;
    return -1;
}

// Accepts only a whole base-10 number within lo..hi: "8x" fails because end stops at 'x', an
// out-of-range value fails through errno, and the empty string is refused even though strtol
// reports no error for it.
bool parseInt(const std::string& s, long lo, long hi, long& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
    out = v;
    return true;
}

// One part per separator: "a,,b" gives an empty middle part, which selectorFromName then refuses;
// a trailing separator adds no part, and an empty string gives none.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, sep)) parts.push_back(item);
    return parts;
}

// Returns the exit status so callers can write return fail(...); input and setup errors end with
// 2, and a plug-in's error ends with 1.
int fail(const std::string& message) {
    std::fprintf(stderr, "photohost: %s\n", message.c_str());
    return 2;
}

// Replaces the item with the same key or appends it, so values given on the command line override
// those read from a --play file loaded earlier.
void setItem(std::vector<host::DescriptorItem>& items, const host::DescriptorItem& item) {
    for (host::DescriptorItem& i : items)
        if (i.key == item.key) {
            i = item;
            return;
        }
    items.push_back(item);
}

}  // namespace

int runHost(int argc, char** argv) {
    std::string plugin, in, out, record, play, sequence = "prepare,start,finish";
    std::string selection, strength, scale, mask, hostSig;
    long depth = 0, abortAt = 0;
    // The progress line is on by default only when stderr is a terminal; --progress forces it on.
    bool layerMask = false, classic = false, progressLine = isatty(STDERR_FILENO) != 0;
    host::ColorMode mode = host::ColorMode::RGB;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument by advancing i, and returns false when there is none.
        auto value = [&](std::string& to) {
            if (i + 1 >= argc) return false;
            to = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--layer-mask") layerMask = true;
        else if (arg == "--progress") progressLine = true;
        else if (arg == "--classic") classic = true;
        else if (!value(v)) return fail("missing value for " + arg + "\n" + kUsage);
        else if (arg == "--plugin") plugin = v;
        else if (arg == "--in") in = v;
        else if (arg == "--out") out = v;
        else if (arg == "--sequence") sequence = v;
        else if (arg == "--record") record = v;
        else if (arg == "--play") play = v;
        else if (arg == "--selection") selection = v;
        else if (arg == "--strength") strength = v;
        else if (arg == "--scale") scale = v;
        else if (arg == "--mask") mask = v;
        else if (arg == "--host-sig") hostSig = v;
        else if (arg == "--depth") {
            // Depth stays 0 when not given, which loadDocument receives as the file's own depth.
            if (!parseInt(v, 8, 16, depth) || (depth != 8 && depth != 16)) return fail("--depth must be 8 or 16");
        } else if (arg == "--abort-at") {
            // The upper bound keeps the value within int32 for the cast into the options.
            if (!parseInt(v, 1, 1L << 30, abortAt)) return fail("--abort-at must be a positive number");
        } else if (arg == "--mode") {
            if (v == "rgb") mode = host::ColorMode::RGB;
            else if (v == "gray") mode = host::ColorMode::Gray;
            else if (v == "cmyk") mode = host::ColorMode::CMYK;
            else return fail("--mode must be rgb, gray or cmyk");
        } else return fail("unknown option " + arg + "\n" + kUsage);
    }
    if (plugin.empty() || in.empty()) return fail(std::string("--plugin and --in are required\n") + kUsage);

    std::vector<int16> selectors;
    // An empty --sequence yields no selectors: no call is made and the document is still written.
    for (const std::string& name : split(sequence, ',')) {
        int s = selectorFromName(name);
        if (s < 0) return fail("unknown selector '" + name + "' in --sequence");
        selectors.push_back(static_cast<int16>(s));
    }

    host::SessionOptions options;
    options.classic = classic;
    options.abortAt = static_cast<int32>(abortAt);
    // As a host's progress bar: the plug-in's progress calls on one redrawn line.
    if (progressLine) options.progressLine = stderr;
    // Rows of the classic buffers carry padding, as many hosts' do.
    options.classicRowPadding = classic ? 16 : 0;
    // The four characters are copied into a NUL-terminated array for hostFourCC; any other length
    // is refused.
    if (!hostSig.empty()) {
        if (hostSig.size() != 4) return fail("--host-sig needs four characters");
        char code[5] = {hostSig[0], hostSig[1], hostSig[2], hostSig[3], 0};
        options.hostSig = hostFourCC(code);
    }

    std::string error;
    host::Document doc;
    if (!host::loadDocument(in, static_cast<int32>(depth), mode, doc, error)) return fail(error);
    // The mask is added before the output check and the selection, so both see the layer with its
    // mask.
    if (layerMask) host::addLayerMask(doc, 1.0);
    // A result or a record that could not be written is refused before any work is done.
    if (!out.empty() && !host::checkOutput(doc, out, error)) return fail(error);
    if (!record.empty() && !host::checkDescriptorFile(record, error)) return fail(error);
    // x and y may be negative, while w and h must be at least 1; the bounds of ±2^30 keep every
    // value within int32.
    if (!selection.empty()) {
        std::vector<std::string> parts = split(selection, ',');
        long r[4];
        if (parts.size() != 4) return fail("--selection needs x,y,w,h");
        for (int k = 0; k < 4; ++k)
            if (!parseInt(parts[k], k < 2 ? -(1L << 30) : 1, 1L << 30, r[k])) return fail("--selection needs x,y,w,h");
        if (!host::addRectSelection(doc, static_cast<int32>(r[0]), static_cast<int32>(r[1]), static_cast<int32>(r[2]),
                                    static_cast<int32>(r[3])))
            return fail("the selection lies outside the image");
    }

    // A played descriptor: a recorded file and/or values given here.
    std::vector<host::DescriptorItem> items;
    // Set by a --play file or by any of the three value options, and only then is a descriptor
    // offered to the plug-in.
    bool playing = false;
    if (!play.empty()) {
        if (!host::loadDescriptorFile(play, items, error)) return fail(error);
        playing = true;
    }
    long n = 0;
    if (!mask.empty()) {
        if (!parseInt(mask, 0, 1, n)) return fail("--mask must be 0 or 1");
        setItem(items, host::booleanItem(hostFourCC("IsMB"), n != 0));
        playing = true;
    }
    if (!scale.empty()) {
        if (!parseInt(scale, -(1L << 30), 1L << 30, n)) return fail("--scale must be a number");
        setItem(items, host::integerItem(hostFourCC("IsHB"), static_cast<int32>(n)));
        playing = true;
    }
    // An empty value never reaches strtod, so *end != '\0' alone catches text that is not a
    // number, such as "12abc".
    if (!strength.empty()) {
        char* end = nullptr;
        double pct = std::strtod(strength.c_str(), &end);
        if (*end != '\0') return fail("--strength must be a number");
        setItem(items, host::floatItem(hostFourCC("SenF"), pct));
        playing = true;
    }

    // The library is loaded only after every argument and file check has passed.
    host::LoadedPlugin loaded;
    if (!loaded.load(plugin)) return fail(loaded.error());

    // Declared after loaded and before session, so the session ends first and the slots are
    // released while the library is still open.
    host::PluginSlots slots;
    host::HostSession session(doc, slots, options);
    // The dialog is shown when 'parameters' appears anywhere in the sequence, even after start.
    if (playing) {
        bool dialog = false;
        for (int16 s : selectors) dialog = dialog || s == filterSelectorParameters;
        session.setPlayDescriptor(items, dialog ? plugInDialogDisplay : plugInDialogDontDisplay);
    }

    int16 failed = 0;
    // The first non-zero result stops the sequence: later selectors are not called, and neither
    // the record nor the document is written.
    for (int16 s : selectors) {
        int16 result = session.call(loaded.entry(), s);
        std::printf("%s -> %d\n", kSelectorNames[s], result);
        std::fflush(stdout);
        if (result != 0) {
            failed = result;
            break;
        }
    }
    if (failed != 0) return 1;

    // The descriptor is saved before the document; its file was already checked, so a failure here
    // comes from the save itself.
    if (!record.empty() && !host::saveDescriptorFile(record, session.currentDescriptor(), error)) return fail(error);
    std::string notice;
    if (!out.empty() && !host::saveDocument(doc, out, error, &notice)) return fail(error);
    // The notice is shown only after the document has been written.
    if (!notice.empty()) std::fprintf(stderr, "photohost: %s\n", notice.c_str());
    return 0;
}

// An allocation failure anywhere in the run ends with status 2 and a message, like the other input
// errors.
int main(int argc, char** argv) {
    try {
        return runHost(argc, argv);
    } catch (const std::bad_alloc&) {
        return fail("not enough memory");
    }
}
