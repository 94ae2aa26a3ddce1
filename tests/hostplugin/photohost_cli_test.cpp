// photohost as a program: options, the per-selector lines, the exit status,
// 8- and 16-bit files with alpha, scripted playback, recording and abort.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "host_document.h"
#include "image_file_fixtures.h"
#include "other_owner.h"
#include "photohost_run.h"
#include "replace_rights.h"

namespace {

using namespace photohost_run;

// A PNG file that declares width x height RGB pixels in its header and
// holds the start of a compressed stream, far short of those pixels.
std::vector<unsigned char> pngHeaderOnly(uint32_t width, uint32_t height) {
    std::vector<unsigned char> header = be32s({width, height});
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    return pngChunks({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
                     {{"IHDR", header}, {"IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00}}, {"IEND", {}}});
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

class PhotohostTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/photohost_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // A 16 x 8 RGB file (with alpha when asked) at 8 or 16 bits.
    std::string makeImage(const std::string& name, int32 depth, bool alpha) {
        host::Document doc = host::makeDocument(16, 8, depth, host::ColorMode::RGB);
        for (int c = 0; c < 3; ++c)
            for (int32 y = 0; y < 8; ++y)
                for (int32 x = 0; x < 16; ++x) doc.set(doc.composite[c], x, y, (x * 16 + y * 3 + c * 40) / 300.0);
        if (alpha) host::addTransparency(doc, 0.9);  // not opaque: writers drop an all-opaque alpha
        std::string path = dir + "/" + name, error;
        EXPECT_TRUE(host::saveDocument(doc, path, error)) << error;
        return path;
    }
    host::Document load(const std::string& path, int32 depth = 0) {
        host::Document doc;
        std::string error;
        EXPECT_TRUE(host::loadDocument(path, depth, host::ColorMode::RGB, doc, error)) << error;
        return doc;
    }
    bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    std::string dir;
};

TEST_F(PhotohostTest, DefaultSequenceInvertsAnEightBitFile) {
    const std::string in = makeImage("in.png", 8, false), out = dir + "/out.png";
    RunResult r = runPhotohost("--in '" + in + "' --out '" + out + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("prepare -> 0\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("start -> 0\n"), std::string::npos);
    EXPECT_NE(r.output.find("finish -> 0\n"), std::string::npos);
    host::Document a = load(in), b = load(out);
    for (int c = 0; c < 3; ++c)
        for (int32 x = 0; x < 16; ++x)
            EXPECT_EQ(static_cast<int>(b.composite[c].bytes[x]), 255 - a.composite[c].bytes[x]) << c << "," << x;
}

// A host runs a filter many times in one process: three runs over one
// loading, the first with the dialog, the parameters kept between them. At
// exit nothing the host or the plug-in made is left (the sanitizer build
// fails a leak with a status of its own).
TEST_F(PhotohostTest, SeveralRunsInOneProcessLeaveNothingBehind) {
    const std::string in = makeImage("in.png", 8, false), out = dir + "/out.png";
    const std::string run = "prepare,start,finish";
    RunResult r = runPhotohost("--in '" + in + "' --out '" + out + "' --sequence parameters," + run + "," + run + "," +
                               run);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("effect dialog=1\nstart -> 0\nfinish -> 0\nprepare -> 0\neffect dialog=0\nstart -> 0\n"
                            "finish -> 0\nprepare -> 0\neffect dialog=0\nstart -> 0\nfinish -> 0\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("LeakSanitizer"), std::string::npos) << r.output;
    // Three inversions leave the colours inverted.
    host::Document a = load(in), b = load(out);
    for (int c = 0; c < 3; ++c)
        for (int32 x = 0; x < 16; ++x)
            EXPECT_EQ(static_cast<int>(b.composite[c].bytes[x]), 255 - a.composite[c].bytes[x]) << c << "," << x;
}

TEST_F(PhotohostTest, SixteenBitFileWithScriptedMaskAndStrength) {
    const std::string in = makeImage("in16.png", 16, true), out = dir + "/out16.png";
    RunResult r = runPhotohost("--in '" + in + "' --out '" + out + "' --mask 1 --strength 50 --scale 2");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("effect dialog=0"), std::string::npos);
    host::Document a = load(in), b = load(out);
    ASSERT_EQ(b.depth, 16);
    ASSERT_TRUE(b.hasTransparency);
    for (int32 x = 0; x < 16; ++x) {
        EXPECT_NEAR(b.get(b.transparency, x, 3), 0.5, 1.5 / 32768);
        for (int c = 0; c < 3; ++c) {
            const double inv = 1.0 - a.get(a.composite[c], x, 3);
            EXPECT_NEAR(b.get(b.composite[c], x, 3), 1.0 - (1.0 - inv) * 0.5, 2.0 / 32768) << c << "," << x;
        }
    }

    // Opaque, each colour of a 16-bit file is written back inverted in its own
    // channel: compared with the values the source was made of, so a channel
    // mixed up by the save itself shows.
    const std::string opaque = makeImage("opaque16.png", 16, false), inverted = dir + "/inverted16.png";
    RunResult plain = runPhotohost("--in '" + opaque + "' --out '" + inverted + "'");
    ASSERT_EQ(plain.status, 0) << plain.output;
    host::Document i = load(inverted);
    ASSERT_EQ(i.depth, 16);
    for (int c = 0; c < 3; ++c)
        for (int32 x = 0; x < 16; ++x) {
            const double made = std::min(1.0, (x * 16 + 3 * 3 + c * 40) / 300.0);  // as makeImage set row 3
            EXPECT_NEAR(i.get(i.composite[c], x, 3), 1.0 - made, 2.0 / 32768) << c << "," << x;
        }
}

TEST_F(PhotohostTest, RecordThenPlay) {
    const std::string in = makeImage("in.png", 8, true), rec = dir + "/action.txt", out = dir + "/o.png";
    RunResult first = runPhotohost("--in '" + in + "' --mask 1 --strength 40 --scale 3 --record '" + rec + "'");
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_TRUE(load(in).hasTransparency);
    std::ifstream f(rec);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "IsMB bool 1\nIsHB long 3\nSenF doub 40\n");

    // The mask off is recorded as off; with standard input closed the record file is descriptor 0.
    const std::string off = dir + "/off.txt";
    RunResult maskOff = runPhotohost("--in '" + in + "' --mask 0 --strength 40 --scale 3 --record '" + off + "' 0<&-");
    ASSERT_EQ(maskOff.status, 0) << maskOff.output;
    std::ifstream g(off);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>()),
              "IsMB bool 0\nIsHB long 3\nSenF doub 40\n");

    RunResult played = runPhotohost("--in '" + in + "' --out '" + out + "' --play '" + rec + "'");
    ASSERT_EQ(played.status, 0) << played.output;
    host::Document b = load(out);
    ASSERT_TRUE(b.hasTransparency) << played.output;
    EXPECT_NEAR(b.get(b.transparency, 0, 0), 0.4, 1.0 / 255);

    // With standard input closed the played file opens as descriptor 0.
    RunResult closedInput = runPhotohost("--in '" + in + "' --play '" + rec + "' 0<&-");
    EXPECT_EQ(closedInput.status, 0) << closedInput.output;
    EXPECT_NE(closedInput.output.find("effect dialog=0"), std::string::npos) << closedInput.output;

    // With the parameters selector the played action shows its dialog.
    RunResult dialog = runPhotohost("--in '" + in + "' --play '" + rec + "' --sequence parameters,prepare,start,finish");
    EXPECT_NE(dialog.output.find("parameters -> 0\n"), std::string::npos);
    EXPECT_NE(dialog.output.find("effect dialog=1"), std::string::npos) << dialog.output;
}

// A played file that cannot be used is refused before the plug-in runs, with
// the line at fault: a file that opens but cannot be read (photohost's own
// memory, unreadable at its start), a line cut short or out of its columns,
// a type or value photohost does not know.
TEST_F(PhotohostTest, APlayedFileThatCannotBeUsedIsRefused) {
    const std::string in = makeImage("in.png", 8, false);
    const std::string columns = ": expected \"<key> <type> <value>\"";
    const struct {
        const char* name;
        const char* text;  // null: the path is a file of the system
        std::string error;
    } cases[] = {
        {"/proc/self/mem", nullptr, "cannot read /proc/self/mem"},
        {"no value", "IsHB long \n", ":1" + columns},
        {"no value after a sound line", "IsMB bool 1\nSenF doub \n", ":2" + columns},
        {"no blank after the key", "IsHBxlong 3\n", ":1" + columns},
        {"no blank after the type", "IsHB longx3\n", ":1" + columns},
        {"a type photohost does not know", "IsHB text 3\n", ":1: bad value or type"},
        {"a value that is no number", "IsHB long x\n", ":1: bad value or type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string play = c.name;
        if (c.text) {
            play = dir + "/action.txt";
            std::ofstream(play) << c.text;
        }
        const RunResult r = runPhotohost("--in '" + in + "' --play '" + play + "'");
        EXPECT_EQ(r.status, 2) << r.output;
        const std::string error = c.text ? play + c.error : c.error;
        EXPECT_NE(r.output.find("photohost: " + error + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find(" -> "), std::string::npos) << "the plug-in ran\n" << r.output;
    }
}

// What is not a plug-in is refused with the reason before anything runs.
TEST_F(PhotohostTest, WhatIsNotAPlugInIsRefusedWithTheReason) {
    const std::string in = makeImage("in.png", 8, false);
    for (const char* folder : {"/plain", "/empty.plugin", "/empty.plugin/Contents", "/empty.plugin/Contents/Linux",
                               "/two.plugin", "/two.plugin/Contents", "/two.plugin/Contents/Linux", "/bad.plugin",
                               "/bad.plugin/Contents", "/bad.plugin/Contents/Linux"})
        ASSERT_EQ(mkdir((dir + folder).c_str(), 0700), 0) << folder;
    for (const char* file : {"/empty.plugin/Contents/Linux/notes.txt", "/two.plugin/Contents/Linux/a.so",
                             "/two.plugin/Contents/Linux/b.so", "/bad.plugin/Contents/Linux/bad.so"})
        std::ofstream(dir + file) << "x";
    // A bundle whose one library cannot be loaded: the reason is the dynamic loader's.
    const std::string badLibrary = dir + "/bad.plugin/Contents/Linux/bad.so";
    ASSERT_EQ(dlopen(badLibrary.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
    const std::string badReason = dlerror();
    // A shared library that is loaded but has no entry: the C library.
    Dl_info libc{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&dlsym), &libc), 0);
    const std::string noEntry = libc.dli_fname;
    const struct {
        std::string plugin;
        std::string error;
    } cases[] = {
        {dir + "/missing.plugin", "no such plug-in: " + dir + "/missing.plugin"},
        {dir + "/plain", "not a plug-in bundle (no Contents/Linux): " + dir + "/plain"},
        {dir + "/empty.plugin", "no shared library in " + dir + "/empty.plugin/Contents/Linux"},
        {dir + "/two.plugin", "more than one shared library in " + dir + "/two.plugin/Contents/Linux"},
        {noEntry, "no PluginMain in " + noEntry},
        {dir + "/bad.plugin", badReason},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plugin);
        const RunResult r = runPhotohost("--in '" + in + "' --plugin '" + c.plugin + "'");
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("photohost: " + c.error + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find(" -> "), std::string::npos) << r.output;
    }
}

TEST_F(PhotohostTest, AbortStopsWithCancelAndWritesNoFile) {
    const std::string in = makeImage("in.png", 8, false), out = dir + "/never.png";
    RunResult r = runPhotohost("--in '" + in + "' --out '" + out + "' --abort-at 2");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("start -> -128\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("finish ->"), std::string::npos);
    EXPECT_FALSE(exists(out));

    // Stopped at the first progress call, the drawn line (at 0 %) still ends with the call.
    RunResult first = runPhotohost("--in '" + in + "' --progress --abort-at 1");
    EXPECT_NE(first.output.find("\rprogress:   0%\n"), std::string::npos) << first.output;
    // Run to the end, the line ends once, with the call that drew it: no empty line after a later call.
    RunResult whole = runPhotohost("--in '" + in + "' --progress");
    EXPECT_NE(whole.output.find("\rprogress: 100%\n"), std::string::npos) << whole.output;
    EXPECT_EQ(whole.output.find("\n\n"), std::string::npos) << whole.output;
}

TEST_F(PhotohostTest, ClassicPathWithSelectionAndModes) {
    const std::string in = makeImage("in.png", 8, false), out = dir + "/sel.png";
    RunResult r = runPhotohost("--in '" + in + "' --out '" + out + "' --classic --selection 4,2,8,3");
    ASSERT_EQ(r.status, 0) << r.output;
    host::Document a = load(in), b = load(out);
    EXPECT_EQ(b.composite[0].bytes[0], a.composite[0].bytes[0]);                  // outside
    EXPECT_EQ(b.composite[0].bytes[3 * 16 + 5], 255 - a.composite[0].bytes[3 * 16 + 5]);  // inside
    // Every sample: inverted inside the selection (columns 4-11, rows 2-4), kept outside it.
    for (int c = 0; c < 3; ++c)
        for (int32 y = 0; y < 8; ++y)
            for (int32 x = 0; x < 16; ++x) {
                const int before = a.composite[c].bytes[y * 16 + x];
                const bool inside = x >= 4 && x < 12 && y >= 2 && y < 5;
                EXPECT_EQ(b.composite[c].bytes[y * 16 + x], inside ? 255 - before : before) << c << ": " << x << "," << y;
            }

    RunResult gray = runPhotohost("--in '" + in + "' --mode gray");
    EXPECT_EQ(gray.status, 1);
    EXPECT_NE(gray.output.find("start -> -23"), std::string::npos);
    EXPECT_NE(gray.output.find("Not enough channels, please use RGB image: 1"), std::string::npos);
    RunResult cmyk = runPhotohost("--in '" + in + "' --mode cmyk");
    EXPECT_NE(cmyk.output.find("start -> -1\n"), std::string::npos) << cmyk.output;

    // A document of either mode that the plug-in leaves alone is written with
    // the colours it was loaded with (grey: their luma).
    for (const char* mode : {"gray", "cmyk"}) {
        SCOPED_TRACE(mode);
        const std::string kept = dir + "/" + mode + ".png";
        const RunResult r = runPhotohost("--in '" + in + "' --mode " + mode + " --sequence about --out '" + kept + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        const host::Document k = load(kept);
        for (int32 y = 0; y < 8; ++y)
            for (int32 x = 0; x < 16; ++x) {
                const double luma = 0.299 * a.get(a.composite[0], x, y) + 0.587 * a.get(a.composite[1], x, y) +
                                    0.114 * a.get(a.composite[2], x, y);
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(k.get(k.composite[c], x, y), mode[0] == 'g' ? luma : a.get(a.composite[c], x, y),
                                1.01 / 255)
                        << "plane " << c << " at " << x << "," << y;
            }
    }
}

TEST_F(PhotohostTest, HostSignatureAndBadOptions) {
    const std::string in = makeImage("in.png", 8, false);
    EXPECT_EQ(runPhotohost("--in '" + in + "' --host-sig AffP").status, 0);
    EXPECT_EQ(runPhotohost("--in '" + in + "' --depth 12").status, 2);
    EXPECT_EQ(runPhotohost("--in '" + in + "' --sequence prepare,jump").status, 2);
    EXPECT_EQ(runPhotohost("--in '" + dir + "/missing.png'").status, 2);
    EXPECT_EQ(runPhotohost("--in '" + in + "' --selection 100,100,5,5").status, 2);
}

// A named pipe or a device node where a file belongs is refused without
// waiting on it, and an output of that kind is left as it was (the result is
// never renamed over it). The device is /dev/null bound over a file in a
// mount namespace of photohost's own, which any user may have where the
// kernel allows user namespaces (making a device node needs root).
TEST_F(PhotohostTest, APipeOrDeviceInPlaceOfAFileIsRefusedAndLeftAlone) {
    const std::string in = makeImage("in.png", 8, false), pipe = dir + "/pipe.png", device = dir + "/null.png";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    { std::ofstream(device).flush(); }  // where the device goes
    const std::vector<std::string> withDevice = {IN_OWN_MOUNTS, "--null-device", device};
    const struct {
        std::vector<std::string> args;
        std::string error;
        std::vector<std::string> launcher;
    } cases[] = {
        {{"--in", pipe}, "photohost: cannot read " + pipe + ": not a regular file\n", {}},
        {{"--in", in, "--play", pipe}, "photohost: cannot read " + pipe + ": not a regular file\n", {}},
        {{"--in", in, "--record", pipe}, "photohost: cannot write " + pipe + ": not a regular file\n", {}},
        {{"--in", in, "--out", pipe}, "photohost: cannot write " + pipe + ": not a regular file\n", {}},
        {{"--in", device}, "photohost: cannot read " + device + ": not a regular file\n", withDevice},
        {{"--in", in, "--out", device}, "photohost: cannot write " + device + ": not a regular file\n", withDevice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        const ChildResult r = runPhotohostChild(c.args, RLIM_INFINITY, test_support::waitDeadline(), c.launcher);
        EXPECT_FALSE(r.timedOut) << "photohost waited on the pipe";
        if (r.timedOut) continue;
        ASSERT_NE(r.status, 125) << "the device could not be set up\n" << r.output;
        if (r.status == 124) {
            GTEST_SKIP() << "this kernel lets a user who is not root make no user namespace\n" << r.output;
        }
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
        struct stat st {};
        ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        // Outside photohost's namespace, the file the device was bound over.
        ASSERT_EQ(lstat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_size == 0);
    }
}

// --out onto what is already there, the way cp writes: through a symbolic
// link to the file it leads to (replaced atomically; the link stays); a link
// to nothing refused and left as it is; a replaced file keeping its
// permission bits; a file the user may not write refused, except for root,
// who may write any (and the file keeps its bits).
struct OutputPlace {
    const char* name;
    const char* linkTo;    // out.png is a link to this name in the folder (hop.png: to real.png); null: out.png itself
    const char* existing;  // the file there before the run; null: none
    mode_t mode;           // its permission bits
    const char* refusal;   // "cannot write OUT: " + this; null: written (for a read-only file: by root only)
    bool foreignOwner;     // the existing file belongs to another owner and group (root) or another group of ours
};

const OutputPlace kOutputPlaces[] = {
    {"NewFile", nullptr, nullptr, 0, nullptr, false},
    {"FileKeepsItsPrivateBits", nullptr, "out.png", 0600, nullptr, false},
    {"FileKeepsBitsWiderThanTheUmask", nullptr, "out.png", 0666, nullptr, false},
    {"LinkToAFile", "real.png", "real.png", 0640, nullptr, false},
    {"LinkToAFileInAnotherFolder", "sub/real.png", "sub/real.png", 0600, nullptr, false},
    {"LinkToALink", "hop.png", "real.png", 0640, nullptr, false},
    {"LinkToNothing", "missing.png", nullptr, 0, "a symbolic link to nothing", false},
    {"LinkIntoAMissingFolder", "gone/missing.png", nullptr, 0, "a symbolic link to nothing", false},
    {"LinkToItself", "out.png", nullptr, 0, "Too many levels of symbolic links", false},
    {"ReadOnlyFile", nullptr, "out.png", 0444, "Permission denied", false},
    {"LinkToAReadOnlyFile", "real.png", "real.png", 0444, "Permission denied", false},
    {"FileKeepsItsOwnerAndGroup", nullptr, "out.png", 0640, nullptr, true},
    {"LinkToAFileKeepsItsOwnerAndGroup", "real.png", "real.png", 0660, nullptr, true},
};

void PrintTo(const OutputPlace& c, std::ostream* os) { *os << c.name; }

class PhotohostOutput : public PhotohostTest, public ::testing::WithParamInterface<OutputPlace> {};

TEST_P(PhotohostOutput, IsWrittenThroughLinksAndKeepsTheFilesBits) {
    const OutputPlace& c = GetParam();
    const std::string in = makeImage("in.png", 8, false), out = dir + "/out.png";
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    const std::string existing = c.existing ? dir + "/" + c.existing : std::string();
    const Ownership ownership = foreignOwnership();
    if (c.existing) {
        std::ofstream(existing) << "earlier";
        ASSERT_EQ(chmod(existing.c_str(), c.mode), 0);
        if (c.foreignOwner) {
            ASSERT_EQ(chown(existing.c_str(), ownership.owner, ownership.group), 0);
        }
    }
    if (c.linkTo) {
        ASSERT_EQ(symlink(c.linkTo, out.c_str()), 0);
        // hop.png is a second link on the way.
        if (std::string(c.linkTo) == "hop.png") {
            ASSERT_EQ(symlink("real.png", (dir + "/hop.png").c_str()), 0);
        }
    }
    // Root writes a file that no one may write; anyone else is refused, as by cp.
    const bool readOnly = c.existing && (c.mode & 0222) == 0;
    const bool written = !c.refusal || (readOnly && geteuid() == 0);
    const mode_t umaskNow = umask(022);
    umask(umaskNow);

    const ChildResult r = runPhotohostChild({"--in", in, "--out", out});
    if (written) {
        EXPECT_EQ(r.status, 0) << r.output;
    } else {
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("photohost: cannot write " + out + ": " + c.refusal + "\n"), std::string::npos)
            << r.output;
    }
    struct stat st {};
    if (c.linkTo) {
        ASSERT_EQ(lstat(out.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        std::vector<char> target(256, '\0');
        EXPECT_GT(readlink(out.c_str(), target.data(), target.size() - 1), 0);
        EXPECT_STREQ(target.data(), c.linkTo);
    }
    const std::string file = c.existing ? existing : out;
    if (written) {
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.existing ? c.mode : 0666 & ~umaskNow);
        if (c.foreignOwner) {
            EXPECT_EQ(st.st_uid, ownership.owner);
            EXPECT_EQ(st.st_gid, ownership.group);
        } else if (!c.existing) {
            // A new file is the writer's, as any file it makes.
            EXPECT_EQ(st.st_uid, geteuid());
            EXPECT_EQ(st.st_gid, getegid());
        }
        host::Document doc;
        std::string error;
        EXPECT_TRUE(host::loadDocument(file, 0, host::ColorMode::RGB, doc, error)) << error;
    } else if (c.existing) {
        std::ifstream kept(existing);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "earlier");
        ASSERT_EQ(stat(existing.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    } else {
        EXPECT_NE(stat(out.c_str(), &st), 0) << "a file was made where the link leads";
    }
    for (const std::string& folder : {dir, dir + "/sub"})
        for (const std::string& name : folderEntries(folder)) EXPECT_NE(name.rfind(".tmp", 0), 0u) << name;
}

INSTANTIATE_TEST_SUITE_P(Places, PhotohostOutput, ::testing::ValuesIn(kOutputPlaces),
                         [](const ::testing::TestParamInfo<OutputPlace>& info) { return std::string(info.param.name); });

TEST_F(PhotohostTest, AHugeDeclaredSizeIsRefusedBeforeDecoding) {
    const std::string in = dir + "/huge.png";
    {
        const std::vector<unsigned char> png = pngHeaderOnly(30000, 30000);
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    RunResult r = runPhotohost("--in '" + in + "' --out '" + dir + "/out.png'");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("is 30000 x 30000 pixels: larger than a document can be"), std::string::npos) << r.output;
    EXPECT_FALSE(exists(dir + "/out.png"));
}

// Inputs that crashed the image library before the structure checks end as
// every file that does not load: "cannot load", status 2.
TEST_F(PhotohostTest, HostileImageFilesAreFilesThatDoNotLoad) {
    std::vector<std::string> names = folderEntries(HOSTILE_FILES);
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        const std::string in = std::string(HOSTILE_FILES) + "/" + name;
        const RunResult r = runPhotohost("--in '" + in + "' --out '" + dir + "/out.png'");
        EXPECT_EQ(r.status, 2) << name << ": " << r.output;
        EXPECT_NE(r.output.find("photohost: cannot load " + in + "\n"), std::string::npos) << name << ": " << r.output;
    }
    EXPECT_FALSE(exists(dir + "/out.png"));
    EXPECT_EQ(runPhotohost("--in '" + makeImage("photo.jpg", 8, false) + "'").status, 0);
}

// A file cut short, its last 20 bytes gone, says why it does not load.
TEST_F(PhotohostTest, ACutFileIsRefusedWithItsReason) {
    for (const char* name : {"photo.jpg", "photo.png", "photo.tif", "photo.webp"}) {
        const std::string in = makeImage(name, 8, false);
        struct stat st;
        ASSERT_EQ(stat(in.c_str(), &st), 0);
        ASSERT_EQ(truncate(in.c_str(), st.st_size - 20), 0);
        const RunResult r = runPhotohost("--in '" + in + "' --out '" + dir + "/out.png'");
        EXPECT_EQ(r.status, 2) << name << ": " << r.output;
        EXPECT_NE(r.output.find("photohost: cannot load " + in + ": the file ends before its image data\n"),
                  std::string::npos)
            << name << ": " << r.output;
    }
    EXPECT_FALSE(exists(dir + "/out.png"));
}

// A result larger than the process may write (`ulimit -f`) is refused
// with the reason and status 2 whether SIGXFSZ is ignored or left as the
// shell leaves it (by default it ends the process), and leaves neither a
// partial file nor a temporary one; an earlier result stays as it was.
TEST_F(PhotohostTest, AFailedSaveLeavesNoPartialFileAndKeepsAnEarlierOne) {
    const std::string in = makeImage("in.png", 16, true);
    const std::string out = dir + "/out.png";
    const struct {
        const char* what;
        void (*fileSizeSignal)(int);
    } dispositions[] = {{"SIGXFSZ ignored", SIG_IGN}, {"SIGXFSZ at its default action", SIG_DFL}};
    for (const auto& d : dispositions) {
        SCOPED_TRACE(d.what);
        std::remove(out.c_str());
        // Enough room for the input's own checks, too little for the result.
        ChildResult r = runPhotohostChild({"--in", in, "--out", out}, 100, test_support::waitDeadline(), {}, d.fileSizeSignal);
        EXPECT_EQ(r.status, 2) << "signal " << r.signal << "\n" << r.output;
        EXPECT_NE(r.output.find("photohost: cannot write " + out + ": the file is larger than this process may write\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"in.png"});

        { std::ofstream(out) << "earlier result"; }
        r = runPhotohostChild({"--in", in, "--out", out}, 100, test_support::waitDeadline(), {}, d.fileSizeSignal);
        EXPECT_EQ(r.status, 2) << "signal " << r.signal << "\n" << r.output;
        std::ifstream kept(out);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
                  "earlier result");
        EXPECT_EQ(folderEntries(dir).size(), 2u);
    }
}

// A bad --out is refused before the plug-in runs (after the photo is
// loaded, so what the format cannot hold is known): status 2, the reason,
// no selector called, nothing written, an existing file left as it was. The
// read-only folder is a read-only mount of photohost's own, which root may
// not write either.
TEST_F(PhotohostTest, ABadOutputIsRefusedBeforeThePluginRuns) {
    const std::string photo = makeImage("in.png", 8, false), seeThrough = makeImage("clear.png", 8, true);
    const std::string locked = dir + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
    { std::ofstream(locked + "/kept.png") << "earlier"; }
    { std::ofstream(dir + "/file") << "a file, not a folder"; }
    ASSERT_EQ(mkdir((dir + "/resultfolder").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/resultfolder.png").c_str(), 0700), 0);
    const std::vector<std::string> readOnly = {IN_OWN_MOUNTS, "--read-only", locked};
    const std::string formats = "not an image format photohost writes (.jpg, .png, .tif, .webp or .bmp)";
    const std::string folder = "a folder; name the image file to write in it";
    const struct {
        std::string out;
        std::string in;
        std::string why;
        std::vector<std::string> launcher;
    } cases[] = {
        {"result.xyz", photo, formats, {}},
        {"result", photo, formats, {}},
        {"result.gif", photo, formats, {}},
        {"result.psd", photo, formats, {}},
        {"resultfolder", photo, folder, {}},
        {"resultfolder/", photo, folder, {}},
        {"resultfolder.png", photo, folder, {}},
        {"missing/result.png", photo, "No such file or directory", {}},
        {"file/result.png", photo, "Not a directory", {}},
        {"locked/result.png", photo, "Read-only file system", readOnly},
        {"locked/kept.png", photo, "Read-only file system", readOnly},
        {"result.jpg", seeThrough, "JPEG cannot store transparency; use .png or .tif", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const std::string out = dir + "/" + c.out;
        const ChildResult r = runPhotohostChild({"--in", c.in, "--out", out}, RLIM_INFINITY, test_support::waitDeadline(), c.launcher);
        if (r.status == 124) {
            std::printf("no user namespace for this user: %s not tried\n", c.out.c_str());
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("photohost: cannot write " + out + ": " + c.why + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find(" -> "), std::string::npos) << "the plug-in ran\n" << r.output;
    }
    EXPECT_FALSE(exists(dir + "/result.jpg"));
    std::ifstream kept(locked + "/kept.png");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "earlier");
    for (const std::string& name : folderEntries(locked)) EXPECT_NE(name.rfind("result", 0), 0u) << name;
    for (const std::string& name : folderEntries(dir))
        EXPECT_TRUE(name.rfind("result", 0) != 0 || name.rfind("resultfolder", 0) == 0) << name;
    for (const char* name : {"resultfolder", "resultfolder.png"})
        EXPECT_TRUE(folderEntries(dir + "/" + name).empty()) << name;
}

// A link in a sticky folder everyone may write (as /tmp) is followed only
// where the kernel would follow it: when it is the user's own or the folder
// owner's. One that another user planted there, at any step on the way to
// the file (the file's own link, a link it leads to, a folder of the path),
// is refused, so root never replaces a private file it points to. In a
// folder that is not sticky any link is followed. Only root can make
// another user's link: the planted rows are not tried by anyone else.
TEST_F(PhotohostTest, ALinkPlantedInASharedFolderIsNotFollowed) {
    const std::string in = makeImage("in.png", 8, false), shared = dir + "/shared", secret = dir + "/private.png";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir((dir + "/plain").c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir + "/plain").c_str(), 0777), 0);
    const std::string planted =
        "a symbolic link that another user made in a folder everyone may write; it is not followed";
    struct Link {
        const char* name;  // in the test's folder
        const char* to;
        bool plantedByOther;
    };
    const struct {
        const char* out;  // in the test's folder; every row leads to private.png
        std::vector<Link> links;
        std::string why;  // "<dir>" stands for the test's folder; empty: written
    } cases[] = {
        {"shared/own.png", {{"shared/own.png", "../private.png", false}}, ""},
        {"shared/planted.png", {{"shared/planted.png", "../private.png", true}}, planted},
        {"shared/behind.png",
         {{"shared/behind.png", "hop.png", false}, {"shared/hop.png", "../private.png", true}},
         "it leads to <dir>/shared/hop.png, " + planted},
        {"shared/mid/private.png", {{"shared/mid", "..", true}}, "<dir>/shared/mid is " + planted},
        {"shared/chain/private.png",
         {{"shared/chain", "hop", true}, {"shared/hop", "..", false}},
         "<dir>/shared/chain is " + planted},
        {"shared/through.png",
         {{"shared/through.png", "mid/private.png", false}, {"shared/mid", "..", true}},
         "it leads to <dir>/shared/mid, " + planted},
        {"shared/ownmid/private.png", {{"shared/ownmid", "..", false}}, ""},
        {"plain/mid/private.png", {{"plain/mid", "..", true}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        { std::ofstream(secret, std::ios::trunc) << "earlier"; }
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        bool made = true;
        for (const Link& link : c.links) {
            const std::string at = dir + "/" + link.name;
            std::remove(at.c_str());
            ASSERT_EQ(symlink(link.to, at.c_str()), 0);
            if (link.plantedByOther) made = made && lchown(at.c_str(), kOtherUser, kOtherGroup) == 0;
        }
        if (!made) {
            std::printf("only root can make another user's link: %s not tried\n", c.out);
            continue;
        }
        const std::string out = dir + "/" + c.out;
        const ChildResult r = runPhotohostChild({"--in", in, "--out", out});
        std::ifstream kept(secret);
        const std::string contents((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
        if (c.why.empty()) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_NE(contents, "earlier");
        } else {
            std::string why = c.why;
            const size_t at = why.find("<dir>");
            if (at != std::string::npos) why.replace(at, 5, dir);
            EXPECT_EQ(r.status, 2) << r.output;
            EXPECT_NE(r.output.find("photohost: cannot write " + out + ": " + why + "\n"), std::string::npos)
                << r.output;
            EXPECT_EQ(contents, "earlier");
            EXPECT_EQ(r.output.find(" -> "), std::string::npos) << "the plug-in ran\n" << r.output;
        }
        struct stat st {};
        for (const Link& link : c.links) {
            ASSERT_EQ(lstat((dir + "/" + link.name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << link.name;
        }
        ASSERT_EQ(stat(secret.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        for (const std::string& folder : {dir, shared, dir + "/plain"})
            for (const std::string& name : folderEntries(folder)) EXPECT_NE(name.rfind(".tmp", 0), 0u) << name;
    }
}

// --record is judged before the plug-in runs and written the way --out is:
// through the user's own links, never through one another user planted in
// a sticky folder everyone may write, at the record's own name or a folder
// on the way (so photohost run as root never writes where such a link
// points), nor into a missing folder or through a link to nothing; and past
// the file-size limit it fails with the reason, with SIGXFSZ at its default
// action, rather than ending photohost. Only root can make another user's
// link: those rows are not tried by anyone else.
TEST_F(PhotohostTest, ARecordIsJudgedAndWrittenAsTheResultIs) {
    const std::string in = makeImage("in.png", 8, true), shared = dir + "/shared", victim = dir + "/victim.txt";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string planted =
        "a symbolic link that another user made in a folder everyone may write; it is not followed";
    const std::string recorded = "IsMB bool 1\nIsHB long 3\nSenF doub 40\n";
    const struct {
        const char* record;  // in the test's folder
        const char* link;    // null, or a link made there first (to victim.txt)
        const char* to;
        bool plantedByOther;
        rlim_t sizeLimit;
        std::string why;     // "<dir>" stands for the test's folder; empty: recorded
    } cases[] = {
        {"shared/mid/victim.txt", "shared/mid", "..", true, RLIM_INFINITY, "<dir>/shared/mid is " + planted},
        {"shared/last.txt", "shared/last.txt", "../victim.txt", true, RLIM_INFINITY, planted},
        {"shared/own.txt", "shared/own.txt", "../victim.txt", false, RLIM_INFINITY, ""},
        {"missing/action.txt", nullptr, nullptr, false, RLIM_INFINITY, "No such file or directory"},
        {"dead.txt", "dead.txt", "nowhere.txt", false, RLIM_INFINITY, "a symbolic link to nothing"},
        {"action.txt", nullptr, nullptr, false, 10, "the file is larger than this process may write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        { std::ofstream(victim, std::ios::trunc) << "earlier"; }
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        if (c.link) {
            const std::string at = dir + "/" + c.link;
            std::remove(at.c_str());
            ASSERT_EQ(symlink(c.to, at.c_str()), 0);
            if (c.plantedByOther && lchown(at.c_str(), kOtherUser, kOtherGroup) != 0) {
                std::printf("only root can make another user's link: %s not tried\n", c.record);
                continue;
            }
        }
        const std::string record = dir + "/" + c.record;
        const ChildResult r =
            runPhotohostChild({"--in", in, "--mask", "1", "--strength", "40", "--scale", "3", "--record", record},
                              c.sizeLimit, test_support::waitDeadline(), {}, SIG_DFL);
        std::ifstream kept(victim);
        const std::string contents((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
        if (c.why.empty()) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(contents, recorded);
        } else {
            std::string why = c.why;
            const size_t at = why.find("<dir>");
            if (at != std::string::npos) why.replace(at, 5, dir);
            EXPECT_EQ(r.status, 2) << "signal " << r.signal << "\n" << r.output;
            EXPECT_NE(r.output.find("photohost: cannot write " + record + ": " + why + "\n"), std::string::npos)
                << r.output;
            EXPECT_EQ(contents, "earlier");
            // Only the size of the record is known no sooner than it is written.
            EXPECT_EQ(r.output.find(" -> ") == std::string::npos, c.sizeLimit == RLIM_INFINITY)
                << "the plug-in ran\n" << r.output;
            EXPECT_FALSE(exists(dir + "/action.txt"));
            EXPECT_FALSE(exists(dir + "/nowhere.txt"));
        }
        struct stat st {};
        if (c.link) {
            ASSERT_EQ(lstat((dir + "/" + c.link).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.link;
        }
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        for (const std::string& folder : {dir, shared})
            for (const std::string& name : folderEntries(folder)) EXPECT_NE(name.rfind(".tmp", 0), 0u) << name;
    }
}

// Whether --out may replace a file that is there is judged before the plug-in
// runs as the kernel will judge the rename: in a sticky folder another
// user's file, however open its bits, is refused ("another user's file in a
// sticky folder...") unless photohost runs as the file's or the folder's
// owner or holds CAP_FOWNER (root without it is refused too), and a folder
// the user may not write is refused. Each row runs photohost as its writer;
// only root can arrange them, so they are not tried by anyone else.
TEST_F(PhotohostTest, AFileTheUserMayNotReplaceIsRefusedBeforeThePluginRuns) {
    const std::string in = makeImage("in.png", 8, false);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);  // the writers reach the photo and the folders
    for (const replace_rights::Row& row : replace_rights::kRows) {
        SCOPED_TRACE(row.name);
        const std::string folder = dir + "/" + row.name, out = folder + "/out.png";
        if (!replace_rights::arrange(row, folder, out, "earlier")) {
            std::printf("only root can give files to other users: %s not tried\n", row.name);
            continue;
        }
        const ChildResult r = runPhotohostChild({"--in", in, "--out", out}, RLIM_INFINITY, test_support::waitDeadline(),
                                                {}, SIG_IGN, [&] { return replace_rights::becomeWriter(row.writer); });
        ASSERT_NE(r.status, 126) << "could not become the row's writer";
        std::ifstream kept(out);
        const std::string contents((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
        if (row.refusal) {
            EXPECT_EQ(r.status, 2) << r.output;
            EXPECT_NE(r.output.find("photohost: cannot write " + out + ": " + row.refusal + "\n"), std::string::npos)
                << r.output;
            EXPECT_EQ(r.output.find(" -> "), std::string::npos) << "the plug-in ran\n" << r.output;
            EXPECT_EQ(contents, "earlier");
        } else {
            EXPECT_EQ(r.status, 0) << r.output;
            host::Document doc;
            std::string error;
            EXPECT_TRUE(host::loadDocument(out, 0, host::ColorMode::RGB, doc, error)) << error;
        }
        for (const std::string& name : folderEntries(folder)) EXPECT_NE(name.rfind(".tmp", 0), 0u) << name;
    }
}

// A file of a format the loaders never read is refused unread, by its
// content first and by its name when the content says nothing; the message
// names the format and the ones photohost reads.
TEST_F(PhotohostTest, AFormatPhotohostDoesNotReadIsNamed) {
    const std::string reads = "is not one photohost reads (JPEG, PNG, TIFF, BMP, WebP and Photoshop files)";
    const struct {
        const char* name;
        FREE_IMAGE_FORMAT written;
        int bits;
        const char* format;
    } cases[] = {
        {"sound.gif", FIF_GIF, 8, "GIF"},
        {"gif-named.png", FIF_GIF, 8, "GIF"},
        {"picture.tga", FIF_TARGA, 24, "TARGA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir + "/" + c.name;
        FIBITMAP* bitmap = FreeImage_Allocate(16, 8, c.bits);
        ASSERT_NE(bitmap, nullptr);
        const bool saved = FreeImage_Save(c.written, bitmap, in.c_str(), 0);
        FreeImage_Unload(bitmap);
        ASSERT_TRUE(saved);
        const RunResult r = runPhotohost("--in '" + in + "' --out '" + dir + "/out.png'");
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("photohost: cannot load " + in + ": its format (" + c.format + ") " + reads + "\n"),
                  std::string::npos)
            << r.output;
    }
    EXPECT_FALSE(exists(dir + "/out.png"));
}

// The layer's transparency comes through the run into the written file,
// whatever form the source gave it.
TEST_F(PhotohostTest, TransparencyIsWrittenWithTheResult) {
    // A palette picture whose index 0 is fully transparent (a tRNS entry).
    FIBITMAP* palette = FreeImage_Allocate(8, 4, 8);
    RGBQUAD* colours = FreeImage_GetPalette(palette);
    for (int i = 0; i < 256; ++i) colours[i] = {BYTE(i), BYTE(255 - i), BYTE(i / 2), 0};
    BYTE transparency[256];
    std::fill(std::begin(transparency), std::end(transparency), BYTE(255));
    transparency[0] = 0;
    FreeImage_SetTransparencyTable(palette, transparency, 256);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) FreeImage_GetScanLine(palette, y)[x] = BYTE(x < 4 ? 0 : 40 + x);
    const std::string in = dir + "/palette.png", out = dir + "/out.png";
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, palette, in.c_str(), 0));
    FreeImage_Unload(palette);

    const RunResult r = runPhotohost("--in '" + in + "' --out '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    const host::Document result = load(out);
    ASSERT_TRUE(result.hasTransparency);
    EXPECT_EQ(result.get(result.transparency, 1, 1), 0.0);
    EXPECT_EQ(result.get(result.transparency, 6, 1), 1.0);

    // A layer opaque to its last pixel (a white layer mask) has no
    // transparency to lose, so JPEG takes it.
    const std::string opaque = makeImage("opaque.png", 8, false), jpeg = dir + "/opaque.jpg";
    const RunResult written = runPhotohost("--in '" + opaque + "' --layer-mask --out '" + jpeg + "'");
    EXPECT_EQ(written.status, 0) << written.output;
    EXPECT_TRUE(exists(jpeg));

    // The save itself refuses what the check before the run refuses (the
    // plug-in may have made the layer see-through since) and writes nothing.
    const host::Document clear = load(in);
    const std::string seeThrough = dir + "/see-through.jpg";
    std::string error;
    EXPECT_FALSE(host::saveDocument(clear, seeThrough, error));
    EXPECT_EQ(error, "cannot write " + seeThrough + ": JPEG cannot store transparency; use .png or .tif");
    EXPECT_FALSE(exists(seeThrough));
}

}  // namespace
