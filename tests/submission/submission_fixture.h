#pragma once
// What the submission tests share: certificates made once per test program
// (the local server's, and one of another authority that nothing trusts),
// transfer options that trust the server's, and the parts of a sent request.
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "https_test_server.h"
#include "photo_upload.h"
#include "scratch_dir.h"
#include "toasts.h"

inline const ScratchDir& CertificateFolder() {
    static const ScratchDir folder;
    return folder;
}

inline const TestCertificate& ServerCertificate() {
    static const TestCertificate made = MakeTestCertificate(CertificateFolder().path(), "server");
    return made;
}

inline const TestCertificate& OtherAuthority() {
    static const TestCertificate made = MakeTestCertificate(CertificateFolder().path(), "other");
    return made;
}

// Trusts the local server; waits are short enough that a fault ends the test
// instead of hanging it.
inline TransferOptions TrustingServer() {
    TransferOptions options;
    options.caFile = ServerCertificate().certFile;
    options.connectTimeoutMs = 5000;
    options.totalTimeoutMs = 60000;
    return options;
}

inline std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value of a header in a request head (name in lower case), or "".
inline std::string HeaderValue(const std::string& head, const std::string& name) {
    const std::string lower = Lower(head);
    const size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    size_t begin = at + name.size() + 3;
    while (begin < head.size() && head[begin] == ' ') ++begin;
    return head.substr(begin, head.find("\r\n", begin) - begin);
}

// The boundary named by a multipart request's content type, or "".
inline std::string Boundary(const std::string& head) {
    const std::string type = HeaderValue(head, "content-type");
    const std::string key = "multipart/form-data; boundary=";
    return type.rfind(key, 0) == 0 ? type.substr(key.size()) : "";
}

// The exact body of the photo upload for these contents.
inline std::string ExpectedUploadBody(const std::string& boundary, const std::string& png, const std::string& product) {
    const std::string dash = "--" + boundary;
    return dash + "\r\nContent-Disposition: form-data; name=\"userfile\"; filename=\"data\"\r\n" +
           "Content-Type: image/png\r\n\r\n" + png + "\r\n" + dash +
           "\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\n\r\n" + dash +
           "\r\nContent-Disposition: form-data; name=\"product\"\r\n\r\n" + product + "\r\n" + dash + "--\r\n";
}

// The toast list holds exactly this one toast.
inline void ExpectOnlyToast(const std::string& content, const std::string& title, int ms) {
    ASSERT_EQ(ImGui::notifications.size(), 1u);
    EXPECT_EQ(std::string(ImGui::notifications[0].content), content);
    EXPECT_EQ(std::string(ImGui::notifications[0].title), title);
    EXPECT_EQ(ImGui::notifications[0].dismissTime, ms);
}
