// The editor's theme, font, header and icons from the bundle resources, in a
// bundle that carries them (RESOURCES_PRESENT 1) and in one without them.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "headless_editor.h"
#include "scratch_dir.h"
#include "widgets.h"

namespace {

// Records every icon handed to LoadButtonIcon: its bytes and its slot.
class RecordingRun : public FakeProduct {
public:
    // Copies the size bytes at data before forwarding, so the test can compare contents after the
    // call returns. It then calls the FakeProduct version, so the slot is still filled as it would
    // be without recording.
    void LoadButtonIcon(unsigned char* data, unsigned long size, void** texture) override {
        icons.emplace_back(std::vector<unsigned char>(data, data + size), texture);
        FakeProduct::LoadButtonIcon(data, size, texture);
    }
    // Holds one entry per LoadButtonIcon call, in call order. Each entry pairs the icon bytes with
    // the address of the slot it was meant for.
    std::vector<std::pair<std::vector<unsigned char>, void**>> icons;
};

// gtest builds a fresh settings and ui before each test and destroys them after, so no test sees
// another's home or frames.
class EditorResources : public ::testing::Test {
protected:
    SettingsHome settings;
    HeadlessImGui ui;
};

#if RESOURCES_PRESENT

// An unopened stream yields no characters, so a missing file reads as an empty vector rather than
// failing.
std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// For example, "swap" reads MAROLVENTA_RESOURCES_DIR/swap.png.
std::vector<unsigned char> committedPicture(const char* name) {
    return readFile(std::string(MAROLVENTA_RESOURCES_DIR) + "/" + name + ".png");
}

// The two vectors are parallel: pictures[i] is the file whose bytes should land in slots[i].
struct Names {
    std::vector<const char*> pictures;
    std::vector<void**> slots;
};

// Builds the expected LoadButtonIcon sequence from the same two flags that PrepareResources reads.
// There are 12 entries, or 15 with live icons. With dirt on, dirt3 appears twice, because it also
// fills noFaceIcon.
Names expectedIcons(RecordingRun& run) {
    const bool dirt = run.dirtIconSet;
    Names names;
    names.pictures = {"swap", "zoom", "brush", "eraser", "delete", "HandOpen", "HandClosed", "preset",
                      dirt ? "dirt1" : "face1", dirt ? "dirt2" : "face2", dirt ? "dirt3" : "face3",
                      dirt ? "dirt3" : "noface"};
    names.slots = {&run.swapIcon,     &run.zoomIcon,     &run.brushIcon,    &run.eraserIcon,
                   &run.deleteIcon,   &run.handOpenIcon, &run.handClosedIcon, &run.presetIcon,
                   &run.faceIcons[0], &run.faceIcons[1], &run.faceIcons[2], &run.noFaceIcon};
    // Live icons go after every other icon, so they take indices 12 to 14.
    if (run.liveIconSet) {
        names.pictures.insert(names.pictures.end(), {"live1", "live2", "live3"});
        names.slots.insert(names.slots.end(), {&run.liveIcons[0], &run.liveIcons[1], &run.liveIcons[2]});
    }
    return names;
}


// name only labels the case; dirt and live are copied into the run's flags before it loads.
struct IconSetCase {
    const char* name;
    bool dirt;
    bool live;
};
// gtest picks up this overload to print a parameter, so failure messages show the case name
// instead of raw bytes.
void PrintTo(const IconSetCase& c, std::ostream* os) { *os << c.name; }

class IconSets : public EditorResources, public ::testing::WithParamInterface<IconSetCase> {};

// The flags must be set before PrepareResources, and expectedIcons reads them back from the same
// run, so both sides agree on the set.
TEST_P(IconSets, EveryIconOfTheSetReachesItsSlotInOrder) {
    RecordingRun run;
    run.dirtIconSet = GetParam().dirt;
    run.liveIconSet = GetParam().live;
    run.PrepareResources();
    const Names want = expectedIcons(run);
    // ASSERT stops the test on a count mismatch, so run.icons[i] below never indexes past the end.
    ASSERT_EQ(run.icons.size(), want.pictures.size());
    for (size_t i = 0; i < want.pictures.size(); ++i) {
        // Compares the recorded bytes with the committed file. The picture name is streamed in so
        // the failing icon is named.
        EXPECT_EQ(run.icons[i].first, committedPicture(want.pictures[i])) << want.pictures[i];
        EXPECT_EQ(run.icons[i].second, want.slots[i]) << want.pictures[i];
    }
}

// Each case switches on at most one of dirt and live.
const IconSetCase kIconSets[] = {
    {"Faces", false, false},
    {"DirtServesTheFourthSlotWithDirt3", true, false},
    {"LiveIconsLast", false, true},
};

INSTANTIATE_TEST_SUITE_P(Editor, IconSets, ::testing::ValuesIn(kIconSets), CaseName());

// 0x00E9 is é and 0x0100 is Ā, so the checks pin the glyph ranges to end after Latin-1. An empty
// ConfigData means the font source was released once the atlas was built.
TEST_F(EditorResources, FontIsQuicksandAt22WithItsInputDropped) {
    RecordingRun run;
    run.PrepareResources();
    ImGuiIO& io = ImGui::GetIO();
    ASSERT_NE(io.FontDefault, nullptr);
    EXPECT_FLOAT_EQ(io.FontDefault->FontSize, 22.0f);
    EXPECT_FLOAT_EQ(io.FontGlobalScale, 1.0f);
    EXPECT_TRUE(io.Fonts->ConfigData.empty()) << "the atlas keeps only the rasterised glyphs";
    EXPECT_TRUE(io.Fonts->IsBuilt());
    EXPECT_NE(io.FontDefault->FindGlyphNoFallback(0x00E9), nullptr) << "Latin-1 is in the ranges";
    EXPECT_EQ(io.FontDefault->FindGlyphNoFallback(0x0100), nullptr) << "Latin Extended-A is not";
    // A frame draws with it.
    ui.frame([] { ImGui::TextUnformatted("Marolventa"); });
}

// On a screen of scale 2 the glyphs are made at 44 px and drawn at half
// that; icons keep their size in points.
TEST_F(EditorResources, DenseScreenRasterisesAtTwiceTheSizeAndKeepsIconSizes) {
    // The scale must be set before PrepareResources, because the font is rasterised then. With
    // scale 2 it builds at 22 × 2 = 44 px with a global scale of 0.5, so GetFontSize gives 44 ×
    // 0.5 = 22.
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(2.0f, 2.0f);
    RecordingRun run;
    run.PrepareResources();
    ImGuiIO& io = ImGui::GetIO();
    ASSERT_NE(io.FontDefault, nullptr);
    EXPECT_FLOAT_EQ(io.FontDefault->FontSize, 44.0f);
    EXPECT_FLOAT_EQ(io.FontGlobalScale, 0.5f);
    EXPECT_FLOAT_EQ(FontDensity(), 2.0f);
    float height = 0;
    ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("w");
        height = ImGui::GetFontSize();
        // With a 24-point image, padding 2 and a label hidden by ##, the width is 24 + 2 × 2 = 28,
        // whatever the density.
        ImGui::ImageButtonWithText(nullptr, "##icon", ImVec2(24, 24), ImVec2(0, 0), ImVec2(0, 0), ImVec2(1, 1), 2,
                                   ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1));
        ImGui::End();
    });
    EXPECT_FLOAT_EQ(height, 22.0f);
    ASSERT_NE(ui.controls().find("##icon"), nullptr);
    EXPECT_FLOAT_EQ(ui.controls().find("##icon")->rect.GetWidth(), 28.0f);
    // Font density is read through a free function, so it outlives this run. Resetting it to 1
    // keeps later tests from starting at 2.
    SetFontDensity(1.0f);
}

// Without a window device no header texture is made, so the load-once guard
// stays open and a second call loads again, atlas included.
TEST_F(EditorResources, SecondCallWithoutAHeaderTextureLoadsAgain) {
    RecordingRun run;
    run.PrepareResources();
    run.PrepareResources();
    // 24 is 2 × 12: the default set, with neither dirt nor live, loads twelve icons on each call.
    EXPECT_EQ(run.icons.size(), 24u);
    ImGuiIO& io = ImGui::GetIO();
    ASSERT_NE(io.FontDefault, nullptr);
    // A reload leaves a single font in the atlas instead of adding a second one.
    EXPECT_EQ(io.Fonts->Fonts.Size, 1);
    ui.frame([] { ImGui::TextUnformatted("again"); });
}

TEST_F(EditorResources, LoadTextureFromFileReadsTheSizeOfAPicture) {
    RecordingRun run;
    void* texture = nullptr;
    int width = 0, height = 0;
    EXPECT_TRUE(run.LoadTextureFromFile((std::string(MAROLVENTA_RESOURCES_DIR) + "/header.png").c_str(), &texture,
                                        &width, &height));
    // 758 × 185 matches the decoded size of header.png checked in CommittedPictures.
    EXPECT_EQ(width, 758);
    EXPECT_EQ(height, 185);
}

TEST(ProductBundles, CarryTheFontItsLicenceAndEveryPicture) {
    for (const char* bundle : {PELLARO_BUNDLE, ORNILLA_BUNDLE}) {
        const std::string resources = std::string(bundle) + "/Contents/Resources/";
        // The bundled font must match the system Quicksand file byte for byte.
        EXPECT_EQ(readFile(resources + "Quicksand-Regular.ttf"),
                  readFile("/usr/share/fonts/truetype/quicksand/Quicksand-Regular.ttf"))
            << bundle;
        const std::vector<unsigned char> licence = readFile(resources + "Quicksand-OFL.txt");
        EXPECT_NE(std::string(licence.begin(), licence.end()).find("Open Font License"), std::string::npos)
            << bundle;
        // HandOpen144 and HandClosed144 are checked here even though expectedIcons never loads
        // them.
        for (const char* name : {"header", "swap", "zoom", "brush", "eraser", "delete", "HandOpen", "HandClosed",
                                 "HandOpen144", "HandClosed144", "preset", "face1", "face2", "face3", "noface",
                                 "dirt1", "dirt2", "dirt3", "live1", "live2", "live3"})
            EXPECT_EQ(readFile(resources + name + ".png"), committedPicture(name)) << bundle << " " << name;
    }
}

// The pictures decode to RGBA at the sizes the screens draw them at (icons
// at twice their 24 points).
TEST(CommittedPictures, DecodeAtTheirSizes) {
    struct Size {
        const char* name;
        unsigned width, height;
    } sizes[] = {{"header", 758, 185}, {"face1", 48, 48}, {"swap", 48, 48}, {"HandOpen144", 32, 32}};
    for (const Size& s : sizes) {
        const std::vector<unsigned char> bytes = committedPicture(s.name);
        unsigned char* pixels = nullptr;
        unsigned width = 0, height = 0;
        // lodepng returns 0 on success and allocates pixels, which is why they are freed before
        // the size checks.
        ASSERT_EQ(lodepng_decode32(&pixels, &width, &height, bytes.data(), bytes.size()), 0u) << s.name;
        free(pixels);
        EXPECT_EQ(width, s.width) << s.name;
        EXPECT_EQ(height, s.height) << s.name;
    }
}

#else

// With no resource files nothing is loaded and FontDefault stays null, so ImGui uses its built-in
// font. SetupThemes still runs.
TEST_F(EditorResources, MissingResourcesLeaveTheBuiltInFontAndEmptySlots) {
    RecordingRun run;
    run.PrepareResources();
    EXPECT_TRUE(run.icons.empty());
    EXPECT_EQ(run.headerIcon, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(io.FontDefault, nullptr);
    EXPECT_FLOAT_EQ(io.FontGlobalScale, 1.0f);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Text].x, 0.9f) << "the theme is set all the same";
    ui.frame([] { ImGui::TextUnformatted("built-in"); });
}

TEST_F(EditorResources, LoadTextureFromFileRefusesWhatDoesNotDecode) {
    RecordingRun run;
    ScratchDir dir;
    // Sixty-four bytes of 0x5a, which are not a PNG, so decoding fails.
    const std::string garbage = dir.write("garbage.png", std::vector<unsigned char>(64, 0x5a));
    void* texture = nullptr;
    // Starting at -1 shows that a refused load writes no size.
    int width = -1, height = -1;
    for (const std::string& path : {garbage, dir.file("missing.png")}) {
        EXPECT_FALSE(run.LoadTextureFromFile(path.c_str(), &texture, &width, &height)) << path;
        EXPECT_EQ(width, -1);
        EXPECT_EQ(height, -1);
    }
    // A null path is refused as well.
    EXPECT_FALSE(run.LoadTextureFromFile(nullptr, &texture, &width, &height));
}

#endif

// Both bundles: a run whose header is loaded loads nothing a second time.
TEST_F(EditorResources, LoadedHeaderClosesTheGuard) {
    RecordingRun run;
    // Any non-null header value closes the guard. The value is only compared with null, never used
    // as a texture.
    run.headerIcon = reinterpret_cast<void*>(0x10);
    // Returns before loading anything: no icon calls are recorded and no font is set.
    run.PrepareResources();
    EXPECT_TRUE(run.icons.empty());
    EXPECT_EQ(ImGui::GetIO().FontDefault, nullptr);
}

TEST_F(EditorResources, UndecodableIconLeavesItsSlot) {
    RecordingRun run;
    // Sixteen bytes, only the first three non-zero, so the data does not decode.
    unsigned char garbage[16] = {1, 2, 3};
    // The sentinel shows that a failed decode leaves the slot untouched.
    void* slot = reinterpret_cast<void*>(0x20);
    run.LoadButtonIcon(garbage, sizeof garbage, &slot);
    EXPECT_EQ(slot, reinterpret_cast<void*>(0x20));
}

}  // namespace
