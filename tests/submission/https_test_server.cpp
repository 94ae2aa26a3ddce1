/*
 * MakeTestCertificate runs the openssl command to write a self-signed EC certificate and key for
 * 127.0.0.1. The server constructor loads them into an SSL_CTX, binds a loopback listener on a
 * port the kernel picks, and starts Serve on its own thread. Serve polls the listener, accepts one
 * connection at a time and hands it to ServeOne. ServeOne does the TLS handshake, reads the head
 * and then Content-Length bytes of body, records the request, and replies or stalls as answer() or
 * stall() last set. The reply settings and the request list are shared with the test thread under
 * lock_, and stop_ ends the polling loops so the destructor can join.
 */
#include "https_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>

extern char** environ;

namespace {

// A head with no blank line within this many bytes is not recorded; the server just replies.
constexpr size_t kMaxHeadBytes = 65536;
// Bounds the up-front reservation when a client claims a huge Content-Length. The body can still
// grow past it while reading.
constexpr size_t kMaxReserveBytes = size_t(64) << 20;
constexpr int kPollMs = 50;
// This is also the socket send and receive timeout, in whole seconds.
constexpr int kIdleLimitMs = 10000;  // a silent client is dropped after this

// Looks the program up on PATH and sends its output to /dev/null. The result is true only if it
// exits normally with status 0.
bool RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits until the socket has something to read, the server stops or the
// client has been silent too long.
bool WaitReadable(int socket, const std::atomic<bool>& stop) {
    // At most 10000 / 50 = 200 polls of 50 ms. Checking stop_ on every slice lets the destructor's
    // join wait at most one slice.
    for (int waited = 0; waited < kIdleLimitMs && !stop.load(); waited += kPollMs) {
        pollfd entry{socket, POLLIN, 0};
        if (poll(&entry, 1, kPollMs) > 0) return true;
    }
    return false;
}

// Reads more bytes into text; false at the end of the connection.
bool ReadMore(SSL* ssl, int socket, const std::atomic<bool>& stop, std::string& text) {
    char buffer[16384];
    while (true) {
        // Bytes OpenSSL has already decrypted do not show up on the socket, so poll only when none
        // are buffered.
        if (SSL_pending(ssl) == 0 && !WaitReadable(socket, stop)) return false;
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            return true;
        }
        const int error = SSL_get_error(ssl, n);
        // WANT_READ and WANT_WRITE mean a partial record or handshake traffic, so the read is
        // tried again. Any other result, a clean close included, ends the connection.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
    }
}

// Searches a lowercased copy but parses from the original at the same offset, which works because
// both have the same length. The header must follow a CRLF, so it is never the request line. A
// missing header or a non-numeric value gives 0.
size_t ContentLength(const std::string& head) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string key = "\r\ncontent-length:";
    const size_t at = lower.find(key);
    if (at == std::string::npos) return 0;
    return static_cast<size_t>(std::strtoull(head.c_str() + at + key.size(), nullptr, 10));
}

// Statuses without an entry still get a non-empty reason phrase.
const char* ReasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

TestCertificate MakeTestCertificate(const std::string& folder, const std::string& name) {
    TestCertificate made;
    made.certFile = folder + "/" + name + ".crt";
    made.keyFile = folder + "/" + name + ".key";
    // Makes an unencrypted P-256 key with two days of validity. The IP subjectAltName lets a
    // client that checks names accept the certificate for 127.0.0.1. ok reflects only the exit
    // status of openssl.
    made.ok = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-keyout", made.keyFile, "-out", made.certFile, "-days", "2", "-subj",
                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    return made;
}

// Binding port 0 makes the kernel pick a free port, which is read back and then released by
// closing the socket. The result is 0 if bind or getsockname fails.
int ClosedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

TestHttpsServer::TestHttpsServer(const TestCertificate& certificate) {
    // A client that leaves early must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // On any early return listener_ stays -1, so listening() reports false. context_ is set just
    // below, so the destructor still frees it.
    if (!context) return;
    context_ = context;
    if (SSL_CTX_use_certificate_chain_file(context, certificate.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, certificate.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel choose, and getsockname reads the choice back into address.
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s >= 0) close(s);
        return;
    }
    listener_ = s;
    port_ = ntohs(address.sin_port);
    // Started last, so the thread never sees listener_ or port_ before they are set.
    thread_ = std::thread([this] { Serve(); });
}

TestHttpsServer::~TestHttpsServer() {
    // Stop first so Serve leaves within one poll slice, then join before closing the listener the
    // thread is polling.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string TestHttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpsServer::answer(const std::string& body, int status) {
    std::lock_guard<std::mutex> guard(lock_);
    reply_ = body;
    status_ = status;
    // A new answer also ends stalling for later connections.
    stall_ = false;
}

void TestHttpsServer::stall() {
    std::lock_guard<std::mutex> guard(lock_);
    stall_ = true;
}

std::vector<TestHttpsServer::Request> TestHttpsServer::takeRequests() {
    std::lock_guard<std::mutex> guard(lock_);
    // Moving out leaves requests_ empty, so requestCount() starts again from 0.
    return std::move(requests_);
}

size_t TestHttpsServer::requestCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_.size();
}

void TestHttpsServer::Serve() {
    while (!stop_.load()) {
        pollfd entry{listener_, POLLIN, 0};
        // A timeout or poll error just goes back to check stop_.
        if (poll(&entry, 1, kPollMs) <= 0) continue;
        const int s = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) continue;
        // Counted before the handshake, so connections whose handshake fails are counted too.
        connections_.fetch_add(1);
        const timeval limit{kIdleLimitMs / 1000, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Connections that arrive meanwhile wait in the listen backlog of 8.
        ServeOne(s);
        close(s);
    }
}

void TestHttpsServer::ServeOne(int socket) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    if (!ssl) return;
    SSL_set_fd(ssl, socket);
    // Clears the handshake error from this thread's OpenSSL error queue so it cannot show up in a
    // later call.
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        return;
    }
    Request request;
    std::string received;
    size_t headEnd = std::string::npos;
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos && received.size() < kMaxHeadBytes)
        if (!ReadMore(ssl, socket, stop_, received)) break;
    if (headEnd != std::string::npos) {
        // The head keeps the last header's CRLF but not the blank line, so the Content-Length
        // search still finds a preceding CRLF. For "GET / HTTP/1.1\r\nA: b\r\n\r\n" the head ends
        // at "A: b\r\n".
        request.head = received.substr(0, headEnd + 2);
        const size_t wanted = ContentLength(request.head);
        // Bytes that arrived after the blank line are the start of the body.
        request.body = received.substr(headEnd + 4);
        request.body.reserve(std::min(wanted, kMaxReserveBytes));
        // Reads until at least the announced length arrives, or until the end of the connection,
        // the idle limit or stop. Extra bytes are kept.
        while (request.body.size() < wanted)
            if (!ReadMore(ssl, socket, stop_, request.body)) break;
    }
    std::string reply;
    int status = 200;
    bool stall = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A client that left during or right after the handshake sent no request.
        if (headEnd != std::string::npos) requests_.push_back(std::move(request));
        // The reply is copied under the lock so a concurrent answer() cannot change it halfway
        // through.
        reply = reply_;
        status = status_;
        stall = stall_;
    }
    if (stall) {
        // Keep the connection open and silent until the client goes away.
        std::string ignored;
        while (ReadMore(ssl, socket, stop_, ignored)) ignored.clear();
    } else {
        // A redirect names a place to go, which the client must not follow.
        const std::string location = status / 100 == 3 ? "Location: /elsewhere\r\n" : "";
        const std::string response = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
                                     "\r\nContent-Type: text/plain\r\n" + location + "Content-Length: " +
                                     std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply;
        size_t sent = 0;
        while (sent < response.size()) {
            const int n = SSL_write(ssl, response.data() + sent, static_cast<int>(response.size() - sent));
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        // Sends the TLS close notice; Serve then closes the socket.
        SSL_shutdown(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
}
