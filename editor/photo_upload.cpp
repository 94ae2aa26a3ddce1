// The photo upload over libcurl's multipart (mime) interface: HTTPS only,
// peer and host verified, bounded in time and in the size of the reply.
#include "photo_upload.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>

#include "photo_png.h"
#include "submission_config.h"

namespace {

// libcurl's global start, once per process, before the first handle.
void StartCurlOnce() {
    // Concurrent first calls from upload threads wait until the one global init has run.
    static std::once_flag started;
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// The "userfile" part reads the PNG bytes in place instead of copying them.
struct PngSource {
    // Not owned: the vector must outlive curl_easy_perform. offset is the next byte to hand out
    // and stays within 0..size.
    const std::vector<unsigned char>* png;
    size_t offset;
};

// Hands out at most size x count bytes from offset; returning 0 at the end closes the part. A
// 5000-byte PNG read with a 4096-byte buffer gives 4096, then 904, then 0.
size_t ReadPng(char* buffer, size_t size, size_t count, void* arg) {
    auto* source = static_cast<PngSource*>(arg);
    const size_t left = source->png->size() - source->offset;
    const size_t n = std::min(left, size * count);
    std::copy_n(source->png->data() + source->offset, n, buffer);
    source->offset += n;
    return n;
}

// Lets libcurl reposition the part's reader. SEEK_SET counts from 0, and a target before the start
// or past the end fails without moving.
int SeekPng(void* arg, curl_off_t offset, int origin) {
    auto* source = static_cast<PngSource*>(arg);
    curl_off_t base = 0;
    if (origin == SEEK_CUR) base = static_cast<curl_off_t>(source->offset);
    if (origin == SEEK_END) base = static_cast<curl_off_t>(source->png->size());
    const curl_off_t target = base + offset;
    if (target < 0 || target > static_cast<curl_off_t>(source->png->size())) return CURL_SEEKFUNC_FAIL;
    source->offset = static_cast<size_t>(target);
    return CURL_SEEKFUNC_OK;
}

// Reports the share sent and stops the transfer once abort is raised.
int ReportProgress(void* arg, curl_off_t, curl_off_t, curl_off_t sendTotal, curl_off_t sent) {
    const auto* options = static_cast<const TransferOptions*>(arg);
    // sendTotal is 0 until libcurl knows the upload size, and this test keeps that from dividing
    // by zero.
    if (options->progress && sendTotal > 0)
        options->progress->store(static_cast<float>(sent) / static_cast<float>(sendTotal));
    // A nonzero answer makes libcurl abort the transfer, so curl_easy_perform fails and the caller
    // answers "Failed".
    return options->abort && options->abort->load() ? 1 : 0;
}

// The handle, the form and the header list of one transfer, released in
// this order on every way out.
struct Transfer {
    // The handle goes first because the MIMEPOST and HTTPHEADER options leave it pointing at form
    // and headers.
    CURL* handle = nullptr;
    curl_mime* form = nullptr;
    curl_slist* headers = nullptr;
    ~Transfer() {
        if (handle) curl_easy_cleanup(handle);
        if (form) curl_mime_free(form);
        if (headers) curl_slist_free_all(headers);
    }
};

bool AddTextPart(curl_mime* form, const char* name, const std::string& text) {
    curl_mimepart* part = curl_mime_addpart(form);
    return part && curl_mime_name(part, name) == CURLE_OK &&
           curl_mime_data(part, text.data(), text.size()) == CURLE_OK;
}

// Every option of the request; false when libcurl refuses one.
bool SetOptions(const Transfer& transfer, const std::string& url, std::string* reply,
                const TransferOptions& options) {
    CURL* h = transfer.handle;
    // The && chain stops at the first refused option. Only https is allowed, for redirects too,
    // and VERIFYHOST 2 checks the certificate's name. NOPROGRESS 0 is what makes ReportProgress
    // run at all. NOSIGNAL keeps timeouts off signals on the worker thread. &options is stored, so
    // options must outlive the transfer.
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MIMEPOST, transfer.form) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTPHEADER, transfer.headers) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, TessaronWriteCallback) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEDATA, reply) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_VERBOSE, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ReportProgress) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_XFERINFODATA, &options) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytesPerSecond) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs) == CURLE_OK;
    if (ok && !options.caFile.empty()) ok = curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str()) == CURLE_OK;
    return ok;
}

}  // namespace

const char* const kEncodingFailedReply = "Encoding Failed";

SubmissionAddresses ConfiguredSubmissionAddresses() {
    return SubmissionAddresses{MAROLVENTA_SUBMISSION_ENDPOINT, MAROLVENTA_LICENCE_PAGE, MAROLVENTA_SUPPORT_EMAIL};
}

// libcurl fails the transfer on any answer other than n. size x count is checked for overflow
// first, and the limit test subtracts instead of adding, so it cannot wrap: with 4000 bytes held,
// a 200-byte chunk exceeds the 96 bytes left and answers 0.
size_t TessaronWriteCallback(char* data, size_t size, size_t count, void* reply) {
    size_t n = 0;
    if (__builtin_mul_overflow(size, count, &n)) return 0;
    auto* text = static_cast<std::string*>(reply);
    if (!data || !text || n == 0) return n;
    if (n > kMaxReplyBytes - std::min(text->size(), kMaxReplyBytes)) return 0;
    try {
        text->append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

std::string SendImageToServer(std::vector<unsigned char>* png, std::string url, std::string email,
                              std::string product, const TransferOptions& options) {
    try {
        StartCurlOnce();
        Transfer transfer;
        transfer.handle = curl_easy_init();
        if (!transfer.handle) return "Failed1";
        transfer.form = curl_mime_init(transfer.handle);
        if (!transfer.form) return "Failed1";

        // Lives on this frame until curl_easy_perform returns, since ReadPng and SeekPng get its
        // address.
        PngSource source{png, 0};
        curl_mimepart* file = curl_mime_addpart(transfer.form);
        const bool formBuilt =
            png && file && curl_mime_name(file, "userfile") == CURLE_OK &&
            curl_mime_filename(file, "data") == CURLE_OK &&
            curl_mime_data_cb(file, static_cast<curl_off_t>(png->size()), ReadPng, SeekPng, nullptr, &source) ==
                CURLE_OK &&
            curl_mime_type(file, "image/png") == CURLE_OK && AddTextPart(transfer.form, "email", email) &&
            AddTextPart(transfer.form, "product", product);
        // An empty Expect header: the body goes out without waiting for 100-continue.
        transfer.headers = curl_slist_append(nullptr, "Expect:");
        std::string reply;
        // A null png, a part libcurl refused, a header list it could not allocate or a refused
        // option all answer the same "Failed" as a failed transfer.
        if (!formBuilt || !transfer.headers || !SetOptions(transfer, url, &reply, options)) return "Failed";
        if (curl_easy_perform(transfer.handle) != CURLE_OK) return "Failed";
        // Only a 2xx answer is the endpoint's reply; the body of an error page
        // or a redirect says nothing about the photo, even when it reads "ok".
        long status = 0;
        if (curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return "Failed";
        if (status < 200 || status > 299) {
            std::fprintf(stderr, "Photo upload failed: HTTP status %ld\n", status);
            return "Failed";
        }
        return reply;
    } catch (const std::exception& e) {
        return std::string("Exception ") + e.what();
    }
}

// Multiplied in 64 bits, so 50000 x 50000 = 2,500,000,000 pixels is compared as it is instead of
// wrapping as an int32_t product would.
bool PhotoTooLargeToSend(int32_t width, int32_t height) {
    return static_cast<int64_t>(width) * static_cast<int64_t>(height) > kMaxUploadPixels;
}

std::string ImageTooBigReply(const std::string& supportEmail) {
    return "Image is too big. Please, send it to our support email: " + supportEmail + ".";
}

std::string DataTooBigReply(const std::string& supportEmail) {
    return "Data is too big. Please, send it to our support email: " + supportEmail + ".";
}

// The PNG's size is known only after encoding, so this limit is tested on the worker thread. The
// email part goes out empty; request.supportEmail only fills the refusal text.
std::string SendPhotoPng(std::vector<unsigned char>* png, const UploadRequest& request,
                         const TransferOptions& options) {
    if (png->size() > kMaxUploadPngBytes) return DataTooBigReply(request.supportEmail);
    return SendImageToServer(png, request.url, std::string(), request.product, options);
}

// ---- the upload job ----

PhotoUpload::~PhotoUpload() { Abort(); }

// The lambda captures this and a copy of options, whose address libcurl holds during the transfer,
// so both live as long as the thread. The destructor's Abort joins the thread before the members
// go.
bool PhotoUpload::Start(std::unique_ptr<unsigned char[]> rgb, int width, int height, UploadRequest request) {
    if (Busy()) return false;
    // Reset before the thread exists, so the worker never sees a stale abort, reply or progress.
    // Busy being false means no worker can touch reply_ now.
    abort_.store(false);
    progress_.store(0.0f);
    reply_.clear();
    TransferOptions options = transfer;
    options.abort = &abort_;
    options.progress = &progress_;
    // mutable so the lambda can free its own copy of the bytes.
    auto run = [this, width, height, options, rgb = std::move(rgb), request = std::move(request)]() mutable {
        std::string reply;
        try {
            std::vector<unsigned char> png;
            const unsigned error = photo_png::EncodeRgbPng(rgb.get(), static_cast<unsigned>(width),
                                                           static_cast<unsigned>(height), png, &abort_);
            // The raw bytes are freed before the send, so only the PNG is held during the upload;
            // for a 6000 x 6000 photo that releases 108,000,000 bytes.
            rgb.reset();
            // Any encoder error, an abort during compression included, answers the encoding
            // failure and sends nothing.
            reply = error ? kEncodingFailedReply : SendPhotoPng(&png, request, options);
        } catch (const std::exception&) {
            reply = kEncodingFailedReply;
        }
        reply_ = std::move(reply);
        finished_.store(true);
    };
    // std::thread throws std::system_error when no thread can start. The exception text then
    // becomes the reply at once, so Busy turns true and the next TakeReply toasts it. Start still
    // answers true.
    try {
        worker_ = std::thread(std::move(run));
    } catch (const std::exception& e) {
        reply_ = std::string("Exception ") + e.what();
        finished_.store(true);
    }
    return true;
}

bool PhotoUpload::TakeReply(std::string& reply) {
    if (!finished_.load()) return false;
    if (worker_.joinable()) worker_.join();
    reply = std::move(reply_);
    reply_.clear();
    // Lowered after the join, so Busy goes false only once worker_ is no longer joinable.
    finished_.store(false);
    return true;
}

// The encoder stops within one slice and libcurl at its next progress report, which bounds the
// join. abort_ is lowered afterwards, so the next Start begins clean.
void PhotoUpload::Abort() {
    abort_.store(true);
    if (worker_.joinable()) worker_.join();
    finished_.store(false);
    reply_.clear();
    abort_.store(false);
}
