#pragma once
// The photo upload: one multipart POST of the photo's PNG to the maker's
// photo-submission endpoint over verified HTTPS, and the job that encodes and
// sends it on a thread of its own while the editor keeps drawing.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Largest photo that is encoded, and largest PNG that is sent.
constexpr int64_t kMaxUploadPixels = 36000000;
constexpr size_t kMaxUploadPngBytes = 41943040;
// Largest reply taken from the endpoint; a longer one fails the transfer.
constexpr size_t kMaxReplyBytes = 4096;

// True when a photo of width x height has more pixels than may be sent.
bool PhotoTooLargeToSend(int32_t width, int32_t height);

// Where submissions go. Set when the project is configured (https:// only);
// an empty endpoint means this build sends nothing.
struct SubmissionAddresses {
    std::string endpoint;
    std::string licencePage;
    std::string supportEmail;
};
SubmissionAddresses ConfiguredSubmissionAddresses();

// How a transfer is made. The defaults are the editor's; tests trust their
// own certificate and wait less.
struct TransferOptions {
    std::string caFile;  // CA bundle trusted in place of the system's; empty: the system's
    long connectTimeoutMs = 15000;
    long lowSpeedBytesPerSecond = 1024;  // slower than this ...
    long lowSpeedSeconds = 30;           // ... for this long fails the transfer
    long totalTimeoutMs = 900000;
    const std::atomic<bool>* abort = nullptr;  // raised: the transfer stops at its next progress report
    std::atomic<float>* progress = nullptr;    // fraction of the request sent
};

// libcurl write callback: appends the received bytes to the std::string that
// reply points to. Answers 0, which fails the transfer, when the reply would
// grow past kMaxReplyBytes.
size_t TessaronWriteCallback(char* data, size_t size, size_t count, void* reply);

// POSTs the parts "userfile" (png as file "data", image/png), "email" and
// "product" to url and answers the reply text of a 2xx answer, or "Failed1"
// (no transfer handle), "Failed" (the transfer failed, or any other HTTP
// status, which goes to the standard error stream) or "Exception " + its text.
std::string SendImageToServer(std::vector<unsigned char>* png, std::string url, std::string email,
                              std::string product, const TransferOptions& options = TransferOptions());

// The reply texts of a photo that is not sent.
std::string ImageTooBigReply(const std::string& supportEmail);
std::string DataTooBigReply(const std::string& supportEmail);
extern const char* const kEncodingFailedReply;

// What one upload sends.
struct UploadRequest {
    std::string url;
    std::string product;  // the "product" part
    std::string supportEmail;
};

// Sends png unless it is larger than kMaxUploadPngBytes; answers the reply.
std::string SendPhotoPng(std::vector<unsigned char>* png, const UploadRequest& request,
                         const TransferOptions& options);

// One upload at a time: encodes the photo's bytes and sends them on a thread
// of its own. Owned by the main thread, which starts it and collects the
// reply; destroying it aborts and joins a running upload.
class PhotoUpload {
public:
    PhotoUpload() = default;
    ~PhotoUpload();
    PhotoUpload(const PhotoUpload&) = delete;
    PhotoUpload& operator=(const PhotoUpload&) = delete;

    // Starts encoding rgb (width x height 8-bit RGB) and sending it. False,
    // and nothing started, while an earlier upload has not been collected.
    bool Start(std::unique_ptr<unsigned char[]> rgb, int width, int height, UploadRequest request);
    // Started and its reply not yet collected.
    bool Busy() const { return worker_.joinable() || finished_.load(); }
    // Fraction of the request sent so far.
    float Progress() const { return progress_.load(); }
    // When the upload has ended: its reply into reply, true.
    bool TakeReply(std::string& reply);
    // Stops a running upload and waits for its thread; its reply is dropped.
    void Abort();

    SubmissionAddresses addresses = ConfiguredSubmissionAddresses();
    TransferOptions transfer;

private:
    std::thread worker_;
    std::atomic<bool> abort_{false};
    std::atomic<bool> finished_{false};
    std::atomic<float> progress_{0.0f};
    std::string reply_;  // written by the worker before finished_ is set
};
