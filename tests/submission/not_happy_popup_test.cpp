// The "Not happy?" popup in the headless editor: opened by " Not happy? ",
// its header and texts, " Send photo " against the local HTTPS server while
// the editor keeps drawing, "  Close  ", and the licence link handed to a
// stand-in xdg-open that records its arguments.
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "env_override.h"
#include "headless_editor.h"
#include "https_test_server.h"
#include "photo_submission.h"
#include "scratch_dir.h"
#include "submission_fixture.h"
#include "toasts.h"

namespace {

// The popup's window name, used both to look it up and to scope clicks and searches to it.
const char* const kPopup = "Not happy?";
const char* const kLicencePage = "https://example.org/legal/EULA.html?lang=en&v=2";

// A missing file reads as empty text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

EditorSession::Options BottomRowInView() {
    EditorSession::Options options;
    options.standInImageView = true;
    return options;
}

class NotHappyPopup : public ::testing::Test {
protected:
    // Points the upload at the local server and gives it a transfer set up to trust the server's
    // certificate. It then draws once and clears the notifications, so each test starts with none.
    void SetUp() override {
        ASSERT_TRUE(server.listening());
        PhotoEngine& run = editor.run();
        run.photoUpload.addresses = {server.url("/submitimage.php"), kLicencePage, "support@example.org"};
        run.photoUpload.transfer = TrustingServer();
        editor.finishPass();
        editor.frame();
        ImGui::notifications.clear();
    }

    bool popupOpen() { return editor.ui().popupOpen(kPopup); }

    // Opens the popup and draws until it shows (an auto-sized window stays
    // hidden in its first frame).
    void Open() {
        // The ASSERT below returns only from Open, so the test goes on after it.
        editor.click(" Not happy? ");
        ASSERT_TRUE(popupOpen());
        editor.frame();
        editor.frame();
    }


    // Declared first, so the run (and its upload) ends before the server.
    TestHttpsServer server{ServerCertificate()};
    EditorSession editor{BottomRowInView()};
};

TEST_F(NotHappyPopup, ShowsTheHeaderTheTextsAndItsThreeButtons) {
    Open();
    for (const char* label : {"End-User License Agreement.", " Send photo ", "  Close  "})
        EXPECT_NE(editor.ui().controls().find(label, kPopup), nullptr) << label;
    EXPECT_GE(editor.ui().drawCommandsWithTexture(editor.run().headerIcon), 1);
    const ImGuiWindow* popup = ImGui::FindWindowByName(kPopup);
    ASSERT_NE(popup, nullptr);
    // The popup draws at a reduced font scale of 0.82.
    EXPECT_FLOAT_EQ(popup->FontWindowScale, 0.82f);
    // Three lines, one under the other, at the popup's smaller font.
    const char* const lines[] = {
        "For better result, you can change the portrait scale at the bottom left of the window.",
        "If you are still unhappy with the result, please send us the photo so we could improve our neural net.",
        "By submitting the photo you are agreeing to our ",
    };
    // Starts below any real position so the first line always passes the ordering check.
    float previousY = -1.0f;
    for (const char* line : lines) {
        const std::vector<RecordedText> drawn = editor.ui().controls().texts(line);
        // Each text is drawn exactly once, in the popup.
        ASSERT_EQ(drawn.size(), 1u) << line;
        EXPECT_EQ(drawn[0].window, kPopup) << line;
        EXPECT_FLOAT_EQ(drawn[0].fontScale, 0.82f) << line;
        EXPECT_GT(drawn[0].position.y, previousY) << line;
        previousY = drawn[0].position.y;
    }
    // Only these four flags are masked, so any other flags the popup has do not affect the check.
    EXPECT_EQ(popup->Flags & (ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                              ImGuiWindowFlags_AlwaysAutoResize),
              102);
}

TEST_F(NotHappyPopup, CloseEndsThePopupWithoutSending) {
    Open();
    editor.click("  Close  ", kPopup);
    editor.frame();
    EXPECT_FALSE(popupOpen());
    // No connection at all shows that Close never starts an upload.
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(NotHappyPopup, SendUploadsThePhotoThenThanksAndCloses) {
    Open();
    editor.click(" Send photo ", kPopup);
    // The upload outcome arrives while frames keep being drawn, so the test draws until a toast
    // appears.
    ASSERT_TRUE(editor.framesUntil([] { return !ImGui::notifications.empty(); }));
    ExpectOnlyToast("Thank you!", "Your photo has been uploaded", 5000);
    // The popup closes in the frame after the outcome.
    editor.frame();
    EXPECT_FALSE(popupOpen());
    const auto requests = server.takeRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The multipart field "product" must hold the settings domain followed by " MacOS".
    EXPECT_NE(requests[0].body.find("name=\"product\"\r\n\r\n" + editor.run().settingsDomain + " MacOS\r\n"),
              std::string::npos);
}

TEST_F(NotHappyPopup, WhileSendingTheEditorDrawsOnAndASecondSendStartsNothing) {
    // The server holds the connection open, so the upload stays in flight.
    server.stall();
    Open();
    editor.click(" Send photo ", kPopup);
    // Once the request is recorded, the upload is known to be mid-transfer.
    ASSERT_TRUE(editor.framesUntil([&] { return server.requestCount() == 1; }));
    EXPECT_TRUE(popupOpen());
    EXPECT_TRUE(editor.run().photoUpload.Busy());
    // A second click while Busy() must not open a second connection.
    editor.click(" Send photo ", kPopup);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(editor.frame());
    EXPECT_EQ(server.connections(), 1);
    EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(NotHappyPopup, ClosedWhileSendingTheOutcomeIsStillToasted) {
    server.stall();
    // Shortens the upload's limit so the stalled transfer fails within the test.
    editor.run().photoUpload.transfer.totalTimeoutMs = 1500;
    Open();
    editor.click(" Send photo ", kPopup);
    ASSERT_TRUE(editor.framesUntil([&] { return server.requestCount() == 1; }));
    // Closing the popup does not cancel the outcome, which is still shown as a toast afterwards.
    editor.click("  Close  ", kPopup);
    editor.frame();
    EXPECT_FALSE(popupOpen());
    ASSERT_TRUE(editor.framesUntil([] { return !ImGui::notifications.empty(); }));
    ExpectOnlyToast("Failed", editor.run().productTitle + " Error", 30000);
    EXPECT_FALSE(popupOpen());
}

TEST_F(NotHappyPopup, FailureIsToastedUnderTheProductTitle) {
    // A 200 reply whose body is not "ok" counts as a failure, and the body becomes the toast's
    // text.
    server.answer("Upload refused: 100% full");
    Open();
    editor.click(" Send photo ", kPopup);
    ASSERT_TRUE(editor.framesUntil([] { return !ImGui::notifications.empty(); }));
    ExpectOnlyToast("Upload refused: 100% full", editor.run().productTitle + " Error", 30000);
    editor.frame();
    EXPECT_FALSE(popupOpen());
}

TEST_F(NotHappyPopup, SendWithoutAnEndpointSaysSoAndCloses) {
    // With no endpoint the toast is raised by the click itself, without drawing further frames.
    editor.run().photoUpload.addresses.endpoint.clear();
    Open();
    editor.click(" Send photo ", kPopup);
    ExpectOnlyToast(kSubmissionUnavailableText, editor.run().productTitle + " Error", 30000);
    editor.frame();
    EXPECT_FALSE(popupOpen());
    // Nothing is sent when the endpoint is empty.
    EXPECT_EQ(server.connections(), 0);
}

// A stand-in xdg-open first on PATH records its arguments, one per line.
class StandInOpener {
public:
    StandInOpener() {
        const std::string opener = dir.file("xdg-open");
        // "$@" hands the script each argument whole, so a page containing ? and & arrives as a
        // single logged line.
        std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log() << "'; done\n";
        // Must be executable for the PATH lookup to find it.
        chmod(opener.c_str(), 0755);
    }

    std::string log() const { return dir.file("arguments"); }
    // What the opener was given, once it ran; "" when it did not run.
    std::string arguments() const {
        // The opener runs as a separate process, so this polls up to 500 × 10 ms = 5 s for the log
        // to appear.
        for (int i = 0; i < 500 && ReadFile(log()).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ReadFile(log());
    }

private:
    static std::string SearchPath(const std::string& first) {
        const char* path = std::getenv("PATH");
        return path ? first + ":" + path : first;
    }

    ScratchDir dir;
    // Declared after dir, so dir exists when its path is put on PATH.
    EnvOverride path{"PATH", SearchPath(dir.path()).c_str()};
};

TEST_F(NotHappyPopup, LicenceLinkOpensThePageAsOneArgument) {
    StandInOpener opener;
    Open();
    editor.click("End-User License Agreement.", kPopup);
    // Exactly the page and one newline, showing it was passed as one argument.
    EXPECT_EQ(opener.arguments(), std::string(kLicencePage) + "\n");
    // Opening the licence page leaves the popup open and raises no toast.
    EXPECT_TRUE(popupOpen());
    EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(NotHappyPopup, LicenceLinkWithoutAPageSaysSo) {
    StandInOpener opener;
    editor.run().photoUpload.addresses.licencePage.clear();
    Open();
    editor.click("End-User License Agreement.", kPopup);
    ExpectOnlyToast(kLicencePageUnavailableText, editor.run().productTitle + " Error", 30000);
    // Gives any opener time to run before checking that it never logged anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ReadFile(opener.log()), "");
}

}  // namespace
