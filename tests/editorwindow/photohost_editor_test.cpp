// The editor opened from the stand-in host: a filter run whose sequence asks
// for the dialog (parameters, prepare, start, finish) shows the editor
// window; Return applies and writes what a run without the dialog writes,
// the close button cancels the run, and without a display the run fails at
// once with a line that says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "host_document.h"
#include "product_bundles.h"
#include "scratch_dir.h"
#include "x_session.h"

namespace {

// Runs the host program against each product bundle on the shared Xvfb display and drives the
// filter's editor window from a second thread. The host runs in a std::thread while the test
// thread waits for a window titled after the product, then presses Return or sends a close
// request. The test joins that thread before it reads the host's printed selector results or the
// output file. Appending kDialogSequence to a run's arguments asks for the dialog; a run without
// it and without a display gives the reference output.
const std::vector<std::string> kDialogSequence = {"--sequence", "parameters,prepare,start,finish"};

class PhotohostEditor : public ::testing::TestWithParam<int> {
protected:
    // GetParam() is 0 or 1, from the instantiation at the end, and picks the entry of kProducts.
    const ProductBundle& product() const { return kProducts[GetParam()]; }
    // An anchored regular expression for xdotool's --name search: the title must begin with
    // "Marolventa ", the product name and " v", and any version text may follow.
    std::string titlePattern() const { return std::string("^Marolventa ") + product().name + " v"; }

    // A 96 x 80 portrait file.
    std::string portrait(const std::string& name) {
        host::Document doc = host::makeDocument(96, 80, 8, host::ColorMode::RGB);
        // Every pixel of the three composite channels comes from portraitValue, so each call
        // writes the same image, and both runs of the Return test read one input.
        for (int c = 0; c < 3; ++c)
            for (int32 y = 0; y < doc.height; ++y)
                for (int32 x = 0; x < doc.width; ++x)
                    doc.set(doc.composite[c], x, y, portraitValue(x, y, c, doc.width, doc.height));
        std::string error;
        const std::string path = dir.file(name);
        // EXPECT rather than ASSERT because the function returns a value; a failed save marks the
        // test failed but still returns the path.
        EXPECT_TRUE(host::saveDocument(doc, path, error)) << error;
        return path;
    }
    std::vector<std::string> photohost(const std::string& in, const std::string& out,
                                       const std::vector<std::string>& extra) {
        std::vector<std::string> command = {PHOTOHOST, "--plugin", product().bundle, "--in", in, "--out", out};
        command.insert(command.end(), extra.begin(), extra.end());
        return command;
    }
    // F_OK tests only that the file exists, not its contents.
    static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    // The editor window of a run started at started; 0 (and the test fails)
    // when none appeared while the test could still wait.
    unsigned long editorWindow(const std::string& display, std::chrono::steady_clock::time_point started) const {
        // Uses WaitForWindow's default deadline, so the wait gives up when the running test's
        // waits do.
        const unsigned long window = WaitForWindow(display, titlePattern());
        EXPECT_NE(window, 0u) << "no editor window after "
                              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
                              << " s";
        return window;
    }

    EngineHome home;
    ScratchDir dir;
};

TEST_P(PhotohostEditor, TheCloseButtonCancelsTheRunAndWritesNothing) {
    const std::string display = XvfbServer::Shared().display();
    ASSERT_FALSE(display.empty()) << XvfbServer::Shared().error();
    const std::string in = portrait("in.png"), out = dir.file("out.png");
    CommandResult host;
    const auto started = std::chrono::steady_clock::now();
    // host is written by the thread and read only after join, so the two threads never touch it at
    // once.
    std::thread running([&] { host = RunWithDisplay(display, photohost(in, out, kDialogSequence)); });
    const unsigned long window = editorWindow(display, started);
    // With no window the press is skipped; the host then runs until RunWithDisplay's deadline
    // kills it, and the output checks below fail.
    if (window) PressCloseButton(display, window);
    running.join();
    // The host prints each selector with its result; a start closed from the window reports -128.
    EXPECT_NE(host.output.find("parameters -> 0\nprepare -> 0\nstart -> -128\n"), std::string::npos) << host.output;
    // After the cancelled start the host calls no finish selector.
    EXPECT_EQ(host.output.find("finish ->"), std::string::npos) << host.output;
    EXPECT_FALSE(exists(out));
}

TEST_P(PhotohostEditor, ReturnAppliesAndWritesWhatARunWithoutTheDialogWrites) {
    const std::string display = XvfbServer::Shared().display();
    ASSERT_FALSE(display.empty()) << XvfbServer::Shared().error();
    const std::string in = portrait("in.png"), direct = dir.file("direct.png"), edited = dir.file("edited.png");
    // The reference run: no display and no sequence, so no window is involved.
    const CommandResult plain = RunWithDisplay("", photohost(in, direct, {}));
    ASSERT_EQ(plain.status, 0) << plain.output;

    CommandResult host;
    const auto started = std::chrono::steady_clock::now();
    std::thread running([&] { host = RunWithDisplay(display, photohost(in, edited, kDialogSequence)); });
    const unsigned long window = editorWindow(display, started);
    if (window) {
        // --sync waits until the window has focus, so the Return key reaches the editor and not
        // another window.
        Xdotool(display, {"windowfocus", "--sync", std::to_string(window)});
        // Return during the preview pass waits for it, then applies.
        Xdotool(display, {"key", "Return"});
    }
    running.join();
    EXPECT_NE(host.output.find("parameters -> 0\nprepare -> 0\nstart -> 0\nfinish -> 0\n"), std::string::npos)
        << host.output;
    ASSERT_TRUE(exists(edited));
    host::Document a, b;
    std::string error;
    ASSERT_TRUE(host::loadDocument(direct, 0, host::ColorMode::RGB, a, error)) << error;
    ASSERT_TRUE(host::loadDocument(edited, 0, host::ColorMode::RGB, b, error)) << error;
    // The bytes must match exactly, channel by channel: applying from the editor writes the same
    // pixels as the plain run.
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(a.composite[c].bytes, b.composite[c].bytes) << "channel " << c;
}

TEST_P(PhotohostEditor, WithoutADisplayTheRunFailsAtOnceAndSaysWhy) {
    const std::string in = portrait("in.png"), out = dir.file("out.png");
    const auto started = std::chrono::steady_clock::now();
    // An empty display removes both DISPLAY and WAYLAND_DISPLAY from the host's environment.
    const CommandResult host = RunWithDisplay("", photohost(in, out, kDialogSequence));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_NE(host.output.find(std::string("Marolventa ") + product().name + ": the editor window cannot open"),
              std::string::npos)
        << host.output;
    EXPECT_NE(host.output.find("start -> -23\n"), std::string::npos) << host.output;
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(host.status, 1) << "the host goes on and reports the failed selector";
    // Well under a window wait, so the failure comes from the missing display and not from a
    // timeout.
    EXPECT_LT(seconds, 60.0);
}

// The empty prefix leaves each test named after its product only.
INSTANTIATE_TEST_SUITE_P(, PhotohostEditor, ::testing::Values(0, 1), [](const ::testing::TestParamInfo<int>& info) {
    return std::string(kProducts[info.param].name);
});

}  // namespace
