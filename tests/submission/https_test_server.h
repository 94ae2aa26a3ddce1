#pragma once
// A small HTTPS server for tests: a certificate for 127.0.0.1 made at test
// time with the openssl command line, and a server on 127.0.0.1 at a port of
// its own that serves one connection at a time on a thread of its own,
// records every request whole and answers as the test tells it.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A self-signed certificate and its key, written into folder.
struct TestCertificate {
    std::string certFile;
    std::string keyFile;
    bool ok = false;
};
TestCertificate MakeTestCertificate(const std::string& folder, const std::string& name);

// A port on 127.0.0.1 on which nothing listens.
int ClosedPort();

class TestHttpsServer {
public:
    struct Request {
        std::string head;  // request line and headers, up to the blank line
        std::string body;
    };

    explicit TestHttpsServer(const TestCertificate& certificate);
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    bool listening() const { return listener_ >= 0; }
    int port() const { return port_; }
    std::string url(const std::string& path) const;

    // Answers every request with this status and body (the default: 200, "ok").
    void answer(const std::string& body, int status = 200);
    // Reads every request and then answers nothing until the client leaves.
    void stall();

    // Moves out the requests received so far.
    std::vector<Request> takeRequests();
    size_t requestCount() const;
    // Connections accepted, whether or not their handshake succeeded.
    int connections() const { return connections_.load(); }

private:
    void Serve();
    void ServeOne(int socket);

    void* context_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    std::string reply_ = "ok";
    int status_ = 200;
    bool stall_ = false;
    std::vector<Request> requests_;
    std::thread thread_;
};
