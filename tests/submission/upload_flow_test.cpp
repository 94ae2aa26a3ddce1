// " Send photo " from start to toast: the checks before anything is sent,
// the upload on its own thread against the local HTTPS server, the toast of
// every kind of reply or failure, and the end of an upload with the editor.
#include <lodepng.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "https_test_server.h"
#include "photo_engine.h"
#include "photo_png.h"
#include "photo_submission.h"
#include "submission_fixture.h"
#include "temp_home.h"
#include "toasts.h"

namespace {

using Clock = std::chrono::steady_clock;

// kTitle is also the settings domain and begins every error toast's title.
const char* const kTitle = "Marolventa Pellaro";
const char* const kSupport = "support@example.org";
constexpr int kWidth = 16, kHeight = 8;

// Calls f until it answers true or time runs out.
template <typename F>
bool Eventually(F f, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    // f is always called at least once and is polled every 5 ms; the answer is false only when f
    // has answered false after the limit has passed.
    const auto end = Clock::now() + limit;
    while (!f()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class UploadFlow : public ::testing::Test {
protected:
    // Each test gets a fresh engine whose upload goes to the local server and trusts that server's
    // certificate. The toast list is global, so it is emptied first.
    void SetUp() override {
        ImGui::notifications.clear();
        ASSERT_TRUE(server.listening());
        run = std::make_unique<PhotoEngine>();
        run->productTitle = kTitle;
        run->settingsDomain = kTitle;
        run->photoUpload.addresses = {server.url("/submitimage.php"), "https://example.org/EULA.html", kSupport};
        run->photoUpload.transfer = TrustingServer();
        image_template<float>& photo = run->imageHandler.mainImage;
        ASSERT_TRUE(photo.allocate(kWidth, kHeight, 3));
        // Samples run from -0.05 to 1.05 in steps of 0.05, so some of them must clamp at each end
        // of the byte range.
        for (int i = 0; i < kWidth * kHeight * 3; ++i) photo.data[i] = float(i % 23) / 20.0f - 0.05f;
    }
    void TearDown() override {
        // The engine is destroyed first, which ends any upload still running, before the toasts
        // are cleared.
        run.reset();
        ImGui::notifications.clear();
    }

    // Sends the photo and waits for the toast of its outcome.
    void SendAndWait() {
        SendPhoto(*run);
        // Only returns once ReportFinishedUpload reports the upload as ended; the outcome's toast
        // is then checked by the caller.
        ASSERT_TRUE(Eventually([&] { return ReportFinishedUpload(*run); }));
    }

    // Error toasts have kTitle plus " Error" as their title and stay 30000 ms, where the thanks
    // toast stays 5000 ms.
    void ExpectErrorToast(const std::string& content) { ExpectOnlyToast(content, std::string(kTitle) + " Error", 30000); }

    // Declared before run, so the server is built first and destroyed last. The engine's
    // destructor, which joins its upload, therefore still has a live server.
    TestHttpsServer server{ServerCertificate()};
    std::unique_ptr<PhotoEngine> run;
};

TEST_F(UploadFlow, SendsTheSourcePhotoAsPngWithTheProductAndThanks) {
    SendAndWait();
    ExpectOnlyToast("Thank you!", "Your photo has been uploaded", 5000);
    EXPECT_FALSE(run->photoUpload.Busy());

    const auto requests = server.takeRequests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& body = requests[0].body;
    const std::string fileStart = "filename=\"data\"\r\nContent-Type: image/png\r\n\r\n";
    // The PNG lies between the userfile part's headers and the next boundary line. The end search
    // starts at begin, so the boundary before the file is skipped.
    const size_t begin = body.find(fileStart) + fileStart.size();
    const size_t end = body.find("\r\n--" + Boundary(requests[0].head), begin);
    ASSERT_NE(end, std::string::npos);
    std::vector<unsigned char> decoded;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng::decode(decoded, w, h, std::vector<unsigned char>(body.begin() + begin, body.begin() + end),
                              LCT_RGB, 8),
              0u);
    ASSERT_EQ(w, unsigned(kWidth));
    ASSERT_EQ(h, unsigned(kHeight));
    const float* samples = run->imageHandler.mainImage.data;
    // Each decoded byte must equal SampleToByte of the editor's main image, which shows that the
    // source photo was the one sent.
    for (size_t i = 0; i < decoded.size(); ++i)
        ASSERT_EQ(decoded[i], photo_png::SampleToByte(samples[i])) << "sample " << i;
    // The product field holds kTitle followed by " MacOS".
    EXPECT_NE(body.find("name=\"product\"\r\n\r\nMarolventa Pellaro MacOS\r\n"), std::string::npos);
}

// The second upload goes to a port where nothing listens, so none of its
// bytes are ever sent: its progress can only be the one it starts from.
TEST_F(UploadFlow, SecondUploadStartsItsProgressAtZero) {
    SendAndWait();
    // The first upload leaves Progress above zero, so a later zero can only come from a reset when
    // the next upload starts.
    ASSERT_GT(run->photoUpload.Progress(), 0.0f);
    ImGui::notifications.clear();
    run->photoUpload.addresses.endpoint = "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/submitimage.php";
    SendPhoto(*run);
    // Progress is read right after SendPhoto, before the connection to the closed port has failed,
    // and is read again after it has.
    EXPECT_EQ(run->photoUpload.Progress(), 0.0f);
    ASSERT_TRUE(Eventually([&] { return ReportFinishedUpload(*run); }));
    ExpectErrorToast("Failed");
    EXPECT_EQ(run->photoUpload.Progress(), 0.0f);
}

TEST_F(UploadFlow, WithoutAnEndpointNothingIsSent) {
    run->photoUpload.addresses.endpoint.clear();
    SendPhoto(*run);
    // With an empty endpoint, the send is refused before any connection with
    // kSubmissionUnavailableText, and no upload is left busy.
    ExpectErrorToast(kSubmissionUnavailableText);
    EXPECT_FALSE(run->photoUpload.Busy());
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(UploadFlow, PhotoOfMoreThan36MillionPixelsIsNotSent) {
    // The pixels are never read: the size alone refuses the photo, so the
    // buffer's pages are never touched.
    image_template<float>& photo = run->imageHandler.mainImage;
    // The buffer from allocate is released with delete[] before the record points at a calloc'd
    // one.
    delete[] photo.data;
    // 6001 x 6000 = 36,006,000 pixels, which is 6000 over the limit.
    const size_t samples = size_t(6001) * 6000 * 3;
    float* untouched = static_cast<float*>(std::calloc(samples, sizeof(float)));
    ASSERT_NE(untouched, nullptr);
    photo = image_template<float>{6001, 6000, 3, untouched};
    SendPhoto(*run);
    // The record is emptied before free, so the engine never releases the calloc'd buffer itself.
    photo = image_template<float>{0, 0, 0, nullptr};
    std::free(untouched);

    ExpectErrorToast("Image is too big. Please, send it to our support email: support@example.org.");
    EXPECT_FALSE(run->photoUpload.Busy());
    EXPECT_EQ(server.connections(), 0);
}

// 6000 x 6000 is exactly 36,000,000 and passes. 65536 x 65536 is 2^32, and 46341 x 46341 =
// 2,147,488,281 exceeds 2^31 - 1, so both are too large only when counted in 64 bits.
TEST(PhotoTooLargeToSend, CountsPixelsIn64Bits) {
    const struct {
        int32_t width, height;
        bool tooLarge;
    } cases[] = {
        {6000, 6000, false}, {6001, 6000, true},  {36000000, 1, false}, {36000001, 1, true},
        {65536, 65536, true},  // 0 as a 32-bit product
        {46341, 46341, true},  // negative as a 32-bit product
        {0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhotoTooLargeToSend(c.width, c.height), c.tooLarge) << c.width << " x " << c.height;
}

TEST_F(UploadFlow, WithoutAPhotoEncodingFails) {
    // An empty photo fails in the encode, so the toast is "Encoding Failed" and nothing reaches
    // the server.
    run->imageHandler.mainImage.allocate(0, 0, 3);
    SendPhoto(*run);
    ExpectErrorToast("Encoding Failed");
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(UploadFlow, SendWhileAnUploadRunsStartsNoSecond) {
    // A stalled server takes the request and never answers, so the upload stays busy until
    // something aborts it.
    server.stall();
    SendPhoto(*run);
    ASSERT_TRUE(Eventually([&] { return server.requestCount() == 1; }));
    // A second send while the first is busy starts nothing: there is still one connection and no
    // toast.
    SendPhoto(*run);
    EXPECT_TRUE(run->photoUpload.Busy());
    run->photoUpload.Abort();
    EXPECT_EQ(server.connections(), 1);
    EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(UploadFlow, ClosingTheEditorAbortsAndJoinsAStalledUpload) {
    TempHome home;
    server.stall();
    SendPhoto(*run);
    ASSERT_TRUE(Eventually([&] { return server.requestCount() == 1; }));
    const auto start = Clock::now();
    // Closing the editor must abort the upload rather than wait out TrustingServer's 60000 ms cap,
    // so it has to return in under 5 s. The aborted upload then gives no toast.
    run->Show(false, true);
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_FALSE(run->photoUpload.Busy());
    EXPECT_FALSE(ReportFinishedUpload(*run));
    EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(UploadFlow, DeletingTheRunAbortsAndJoinsAStalledUpload) {
    server.stall();
    SendPhoto(*run);
    ASSERT_TRUE(Eventually([&] { return server.requestCount() == 1; }));
    const auto start = Clock::now();
    // Destroying the engine aborts and joins the stalled upload the same way, within 5 s.
    run.reset();
    EXPECT_LT(SecondsSince(start), 5.0);
}

// ---- one table of replies and failures ----

enum class Address { Endpoint, HttpEndpoint, ClosedPort, HostNotInCertificate };

// Each row sets how the server answers, which address and certificate the upload uses, and its two
// time limits, together with the toast and request count expected.
struct OutcomeCase {
    const char* name;
    std::string reply;  // what the server answers; empty with stall
    bool stall;
    Address address;
    bool trustOtherAuthority;
    long lowSpeedSeconds;
    long totalTimeoutMs;
    std::string toast;  // "Thank you!" for success, else the error toast's content
    // This is 0 when the upload fails before any request reaches the server.
    size_t requestsSeen;
    int status = 200;  // of the server's answer
};

// These defaults are roomy enough that only the two stall rows, which each lower one of them, can
// time out.
const long kLowSpeed = 30, kTotal = 60000;

// Only the exact reply "ok" thanks the user. Any other reply, whether empty, ending in a line feed
// or holding percent signs, becomes the error toast's content verbatim.
const OutcomeCase kOutcomes[] = {
    {"Ok", "ok", false, Address::Endpoint, false, kLowSpeed, kTotal, "Thank you!", 1},
    {"OkAndLineFeed", "ok\n", false, Address::Endpoint, false, kLowSpeed, kTotal, "ok\n", 1},
    {"EmptyReply", "", false, Address::Endpoint, false, kLowSpeed, kTotal, "", 1},
    {"PercentSigns", "100% %s %n %d%%", false, Address::Endpoint, false, kLowSpeed, kTotal, "100% %s %n %d%%", 1},
    {"OverLongReply", std::string(kMaxReplyBytes + 1, 'x'), false, Address::Endpoint, false, kLowSpeed, kTotal,
     "Failed", 1},
    {"UntrustedCertificate", "ok", false, Address::Endpoint, true, kLowSpeed, kTotal, "Failed", 0},
    {"HostNotInCertificate", "ok", false, Address::HostNotInCertificate, false, kLowSpeed, kTotal, "Failed", 0},
    {"HttpAddress", "ok", false, Address::HttpEndpoint, false, kLowSpeed, kTotal, "Failed", 0},
    {"ClosedPort", "ok", false, Address::ClosedPort, false, kLowSpeed, kTotal, "Failed", 0},
    {"StalledServerBelowLowSpeed", "", true, Address::Endpoint, false, 1, kTotal, "Failed", 1},
    {"StalledServerPastTimeCap", "", true, Address::Endpoint, false, kLowSpeed, 1500, "Failed", 1},
    // Only a 2xx answer's body is the reply; a redirect is not followed.
    {"OkWithStatus201", "ok", false, Address::Endpoint, false, kLowSpeed, kTotal, "Thank you!", 1, 201},
    {"OkWithStatus302", "ok", false, Address::Endpoint, false, kLowSpeed, kTotal, "Failed", 1, 302},
    {"OkWithStatus404", "ok", false, Address::Endpoint, false, kLowSpeed, kTotal, "Failed", 1, 404},
    {"OkWithStatus500", "ok", false, Address::Endpoint, false, kLowSpeed, kTotal, "Failed", 1, 500},
};

// Shows the case's name in gtest's output instead of its raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class UploadOutcome : public UploadFlow, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(UploadOutcome, ShowsTheMatchingToast) {
    const OutcomeCase& c = GetParam();
    if (c.stall) server.stall();
    else server.answer(c.reply, c.status);
    const std::string port = std::to_string(server.port());
    std::string& endpoint = run->photoUpload.addresses.endpoint;
    // A plain http address on the same port must fail without the server ever seeing a connection,
    // which is checked at the end.
    if (c.address == Address::HttpEndpoint) endpoint = "http://127.0.0.1:" + port + "/submitimage.php";
    if (c.address == Address::ClosedPort)
        endpoint = "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/submitimage.php";
    // localhost reaches the same server under a host name the test expects the certificate not to
    // hold.
    if (c.address == Address::HostNotInCertificate) endpoint = "https://localhost:" + port + "/submitimage.php";
    TransferOptions& transfer = run->photoUpload.transfer;
    // When only the other authority is trusted, the server's certificate cannot be verified.
    if (c.trustOtherAuthority) transfer.caFile = OtherAuthority().certFile;
    transfer.lowSpeedSeconds = c.lowSpeedSeconds;
    transfer.totalTimeoutMs = c.totalTimeoutMs;

    // stderr is captured so the upload's log of the HTTP status can be checked.
    testing::internal::CaptureStderr();
    SendAndWait();
    const std::string log = testing::internal::GetCapturedStderr();
    const bool statusLogged = log.find("HTTP status " + std::to_string(c.status) + "\n") != std::string::npos;
    // The status is logged only for non-2xx answers. Rows that never get an answer keep status 200
    // and so expect no such line.
    EXPECT_EQ(statusLogged, c.status / 100 != 2) << log;
    if (c.toast == "Thank you!") ExpectOnlyToast(c.toast, "Your photo has been uploaded", 5000);
    else ExpectErrorToast(c.toast);
    EXPECT_EQ(server.requestCount(), c.requestsSeen);
    if (c.address == Address::HttpEndpoint) {
        EXPECT_EQ(server.connections(), 0);
    }
}

// Each instantiated test is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(RepliesAndFailures, UploadOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

}  // namespace
