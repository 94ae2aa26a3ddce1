// One upload request against the local HTTPS server: its exact form, the
// reply collector and the size limit of the PNG.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "https_test_server.h"
#include "photo_upload.h"
#include "submission_fixture.h"

namespace {

const char* const kProduct = "Marolventa Ornilla MacOS";

TEST(SendImageToServer, PostsUserfileEmailAndProductInThisOrderWithoutExpect) {
    TestHttpsServer server(ServerCertificate());
    ASSERT_TRUE(server.listening());
    // Large enough that libcurl would otherwise ask for 100-continue; bytes
    // that look like a boundary or a line end must pass untouched.
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 1, 2, '-', '-', '\r', '\n'};
    // 2 << 20 is 2,097,152 bytes; the 15-byte head is kept at the front.
    png.resize(size_t(2) << 20);
    // Fills the rest with bytes derived from each index, so the bytes vary along the file.
    for (size_t i = 15; i < png.size(); ++i) png[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    // The email is empty, and the server's reply "ok" comes back as the result unchanged.
    EXPECT_EQ(SendImageToServer(&png, server.url("/submitimage.php"), "", kProduct, TrustingServer()), "ok");

    const auto requests = server.takeRequests();
    ASSERT_EQ(requests.size(), 1u);
    const TestHttpsServer::Request& sent = requests[0];
    // rfind at position 0 checks that the head begins with this request line.
    EXPECT_EQ(sent.head.rfind("POST /submitimage.php HTTP/1.1\r\n", 0), 0u) << sent.head;
    EXPECT_EQ(Lower(sent.head).find("\r\nexpect:"), std::string::npos) << sent.head;
    const std::string boundary = Boundary(sent.head);
    ASSERT_FALSE(boundary.empty()) << sent.head;
    // The whole body must match byte for byte, including the empty email part and the closing
    // boundary.
    EXPECT_EQ(sent.body, ExpectedUploadBody(boundary, std::string(png.begin(), png.end()), kProduct));
    EXPECT_EQ(HeaderValue(sent.head, "content-length"), std::to_string(sent.body.size()));
}

TEST(SendImageToServer, ReplyUpToTheLimitComesBackWholeAndALongerOneFails) {
    TestHttpsServer server(ServerCertificate());
    ASSERT_TRUE(server.listening());
    std::vector<unsigned char> png(100, 7);
    // A reply of exactly kMaxReplyBytes is the longest that comes back whole; one byte more turns
    // the result into "Failed".
    const std::string longest(kMaxReplyBytes, 'r');
    server.answer(longest);
    EXPECT_EQ(SendImageToServer(&png, server.url("/submitimage.php"), "", kProduct, TrustingServer()), longest);
    server.answer(longest + "!");
    EXPECT_EQ(SendImageToServer(&png, server.url("/submitimage.php"), "", kProduct, TrustingServer()), "Failed");
}

TEST(TessaronWriteCallback, AppendsWithinTheLimitAndRefusesBeyondIt) {
    std::string reply;
    char data[] = "abc";
    // The return is the count the callback takes, size times count; libcurl stops the transfer
    // when it gets less, as with the 0 returns below.
    EXPECT_EQ(TessaronWriteCallback(data, 1, 3, &reply), 3u);
    EXPECT_EQ(reply, "abc");
    // No data or no reply: nothing kept, the transfer goes on.
    EXPECT_EQ(TessaronWriteCallback(nullptr, 1, 3, &reply), 3u);
    EXPECT_EQ(TessaronWriteCallback(data, 1, 3, nullptr), 3u);
    EXPECT_EQ(reply, "abc");
    // A product that overflows, or a reply past the limit, stops the transfer.
    EXPECT_EQ(TessaronWriteCallback(data, SIZE_MAX, 2, &reply), 0u);
    std::vector<char> rest(kMaxReplyBytes - 3, 'x');
    // 3 + (kMaxReplyBytes - 3) fills the reply exactly to the limit, which is still accepted. One
    // more byte is refused and leaves the reply unchanged.
    EXPECT_EQ(TessaronWriteCallback(rest.data(), 1, rest.size(), &reply), rest.size());
    EXPECT_EQ(reply.size(), kMaxReplyBytes);
    EXPECT_EQ(TessaronWriteCallback(data, 1, 1, &reply), 0u);
    EXPECT_EQ(reply.size(), kMaxReplyBytes);
}

TEST(SendPhotoPng, PngAboveFortyMebibytesIsNotSentAndOneAtTheLimitIs) {
    TestHttpsServer server(ServerCertificate());
    ASSERT_TRUE(server.listening());
    const UploadRequest request{server.url("/submitimage.php"), kProduct, "support@example.org"};

    // One byte over kMaxUploadPngBytes is refused before any connection, and the message names the
    // request's support address.
    std::vector<unsigned char> png(kMaxUploadPngBytes + 1, 0x5a);
    EXPECT_EQ(SendPhotoPng(&png, request, TrustingServer()),
              "Data is too big. Please, send it to our support email: support@example.org.");
    EXPECT_EQ(server.connections(), 0);

    png.pop_back();
    EXPECT_EQ(SendPhotoPng(&png, request, TrustingServer()), "ok");
    const auto requests = server.takeRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The body is the multipart frame of an empty file plus the PNG's bytes, so the whole PNG was
    // sent.
    EXPECT_EQ(requests[0].body.size(), ExpectedUploadBody(Boundary(requests[0].head), "", kProduct).size() + png.size());
}

}  // namespace
