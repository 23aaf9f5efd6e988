/*
 * Sends requests through JxHttpRequest to a local HTTP server and checks what send returns, the
 * exact error text and the bytes that come back. The fixture opens the session and starts one
 * server, both once, and its tests share them. Tables of paths then go from good bodies, through
 * bad statuses, cut bodies and bad lengths, to URLs that never get a reply. The TLS test starts a
 * second server of its own, and the last test stays outside the fixture because it needs a process
 * without a session.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "corelib/system/JxHttpRequest.h"
#include "http_test_server.h"
#include "buffer_text.h"

namespace {

// Byte i is i % 251, so the sequence starts again at byte 251. 4096 is not a multiple of 251 (byte
// 4096 has the value 80), so a read block that is lost, repeated or swapped changes the
// comparison.
std::string pattern(uint32_t n) {
    std::string s(n, '\0');
    for (uint32_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i % 251);
    return s;
}

class HttpRequest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The session must exist before a test sends
    // anything, since send fails with "Invalid handle." without one. The agent string comes back
    // in the echo test.
    static void SetUpTestSuite() {
        JxHttpRequest::openSession("KasmoTest/1.0");
        server_ = new TestHttpServer();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // A fatal failure here skips the test body, so a server that did not start gives one clear
    // message instead of a row of connection errors.
    void SetUp() override { ASSERT_TRUE(server_->running()); }

    static JxString url(const std::string& path) { return server_->url(path).c_str(); }

    static TestHttpServer* server_;
};
TestHttpServer* HttpRequest::server_ = nullptr;

TEST_F(HttpRequest, WholeBodiesArriveWhateverTheirFraming) {
    const struct {
        const char* path;
        uint32_t length;
    } cases[] = {
        {"/fixed/10000", 10000},   // several 4096-byte reads and one shorter
        {"/fixed/1", 1},
        {"/chunked/10000", 10000}, // no Content-Length at all
        {"/chunked/0", 0},
        {"/empty", 0},             // Content-Length 0
        {"/redirect/300", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        JxHttpRequest request(url(c.path));
        JxBuffer out;
        // The buffer starts with five bytes, so the length checks also prove that send replaces
        // the old content, even when the new body is empty.
        out.append("stale", 5);
        EXPECT_TRUE(request.send(JxHttpRequest::kMethodGet, nullptr, 0, out));
        EXPECT_STREQ(request.errorString().cString(), "");
        EXPECT_EQ(out.length(), c.length);
        // EXPECT_TRUE keeps a mismatch from printing two binary bodies of up to 10000 bytes.
        EXPECT_TRUE(text(out) == pattern(c.length)) << "body differs";
    }
}

TEST_F(HttpRequest, ErrorStatusesAndBrokenBodiesAreFailures) {
    const struct {
        const char* path;
        const char* error;
    } cases[] = {
        {"/status/404", "HTTP status 404."},
        {"/status/500", "HTTP status 500."},
        {"/status/201", ""},                              // any 2xx is a success
        {"/truncated/10000", "Error reading from request."},
        {"/truncated/2", "Error reading from request."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        JxHttpRequest request(url(c.path));
        JxBuffer out;
        bool ok = request.send(JxHttpRequest::kMethodGet, nullptr, 0, out);
        // An empty error text marks a row that must succeed, so /status/201 expects true and the
        // other rows false.
        EXPECT_EQ(ok, *c.error == '\0');
        EXPECT_STREQ(request.errorString().cString(), c.error);
        // Whatever did arrive is never more than half of a truncated body.
        if (!ok) {
            EXPECT_LE(out.length(), 5000u);
        }
    }
}

TEST_F(HttpRequest, UnusableContentLengthIsRefused) {
    const struct {
        const char* path;
        const char* error;
    } cases[] = {
        {"/badlength", "HTTP Request error."},              // libcurl refuses the reply itself
        {"/listlength", "No valid content-length field."},  // "4, 4": not one decimal number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        JxHttpRequest request(url(c.path));
        JxBuffer out;
        EXPECT_FALSE(request.send(JxHttpRequest::kMethodGet, nullptr, 0, out));
        // The two texts show where the reply was refused: the general error when the transfer
        // itself fails, the specific one when the reply arrives but its length cannot be used.
        EXPECT_STREQ(request.errorString().cString(), c.error);
    }
}

// Sends each method to a path that answers with a description of the request, then searches that
// text. Method numbers 0 and 7 must both go out as GET, so an unknown number is not an error.
TEST_F(HttpRequest, MethodBodyAndHeadersReachTheServer) {
    const struct {
        int32_t method;
        const char* verb;
    } cases[] = {{JxHttpRequest::kMethodPost, "POST"}, {JxHttpRequest::kMethodPut, "PUT"},
                 {0, "GET"}, {7, "GET"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        // The query must arrive exactly as written, neither decoded nor escaped a second time.
        JxHttpRequest request(url("/echo?release=1&x=%C3%A9"));
        request.headers() += JxString("Content-Type: ") + JxHttpRequest::kFormContentType;
        // Header lines are separated by a newline, with none needed after the last.
        request.headers() += "\nX-Kasmo: 1";
        const char body[] = "name=K%C3%A4smo&n=2";
        JxBuffer out;
        // sizeof counts the closing NUL, so 1 comes off and 19 bytes are sent. The GET rows pass
        // the same pointer with length 0, and the echoed body must then be empty.
        uint32_t length = std::string(c.verb) == "GET" ? 0 : sizeof body - 1;
        ASSERT_TRUE(request.send(c.method, body, length, out)) << request.errorString().cString();
        std::string echo = text(out);
        EXPECT_NE(echo.find(std::string("\"method\": \"") + c.verb + "\""), std::string::npos) << echo;
        EXPECT_NE(echo.find("\"path\": \"/echo?release=1&x=%C3%A9\""), std::string::npos) << echo;
        EXPECT_NE(echo.find("\"content-type\": \"application/x-www-form-urlencoded; charset=utf-8\""),
                  std::string::npos) << echo;
        EXPECT_NE(echo.find("\"x-kasmo\": \"1\""), std::string::npos) << echo;
        EXPECT_NE(echo.find("\"user-agent\": \"KasmoTest/1.0\""), std::string::npos) << echo;
        EXPECT_NE(echo.find("\"pragma\": \"no-cache\""), std::string::npos) << echo;
        EXPECT_EQ(echo.find("cookie"), std::string::npos) << echo;
        EXPECT_NE(echo.find(std::string("\"body\": \"") + (length ? body : "") + "\""),
                  std::string::npos) << echo;
    }
}

TEST_F(HttpRequest, RequestsWithoutAConnectionOrServerFail) {
    const struct {
        std::string url;
        const char* error;
    } cases[] = {
        {"not a url", "Invalid handle."},
        {"ftp://127.0.0.1/x", "Invalid handle."},
        {"http://" + std::string(256, 'a') + "/", "Invalid handle."},
        {"http://127.0.0.1:1/", "HTTP Request error."},   // nothing listens there
    };
    for (const auto& c : cases) {
        // Cut to 40 characters so that the 256-letter host does not flood the trace.
        SCOPED_TRACE(c.url.substr(0, 40));
        JxHttpRequest request(c.url.c_str());
        JxBuffer out;
        EXPECT_FALSE(request.send(JxHttpRequest::kMethodGet, nullptr, 0, out));
        // URLs that cannot be used fail as an invalid handle; a well-formed one with no server
        // behind it fails later, as a request error.
        EXPECT_STREQ(request.errorString().cString(), c.error);
        EXPECT_EQ(out.length(), 0u);
    }
}

TEST_F(HttpRequest, UntrustedTlsCertificateIsRefused) {
    std::string data = KASMO_TEST_DATA_DIR;
    TestHttpServer tls(data + "/http_self_signed_cert.pem", data + "/http_self_signed_key.pem");
    ASSERT_TRUE(tls.running());
    JxHttpRequest request(tls.url("/fixed/10", "https").c_str());
    JxBuffer out;
    EXPECT_FALSE(request.send(JxHttpRequest::kMethodGet, nullptr, 0, out));
    // The refusal has no text of its own: it looks like any failed transfer, and none of the body
    // may reach the buffer.
    EXPECT_STREQ(request.errorString().cString(), "HTTP Request error.");
    EXPECT_EQ(out.length(), 0u);
}

// Runs in a fresh process, where no session has been opened yet.
TEST(HttpRequestDeathTest, RequestBeforeOpenSessionIsAnInvalidHandle) {
    // The threadsafe style starts the test program again for the child and runs just this test
    // there, so the fixture's openSession is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Checks made in the child cannot reach the parent, so the result travels as the exit code, 0
    // for the expected refusal. With a session this URL gives "HTTP Request error.", so the text
    // proves that the missing session was the cause.
    EXPECT_EXIT(
        {
            JxHttpRequest request("http://127.0.0.1:1/");
            JxBuffer out;
            bool refused = !request.send(JxHttpRequest::kMethodGet, nullptr, 0, out) &&
                           request.errorString() == "Invalid handle.";
            std::exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
