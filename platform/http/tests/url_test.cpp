/*
 * Pins down how URLs are split into parts and how the handle calls refuse misuse. The two cracking
 * tests run tables of URLs through internetCrackUrl, one for accepted input and one for refused.
 * The handle test opens a session, a connection from it and a request from that, trying wrong
 * handles and arguments on the way. Failures show as a null or false result, and internetLastError
 * then gives the reason.
 */
#include <gtest/gtest.h>

#include "http/Internet.h"

namespace {

struct UrlCase {
    const char* url;
    http::InternetScheme scheme;
    const char* host;
    // Falls back to the scheme's default when the URL names no port: 80 for http, 443 for https.
    uint16_t port;
    // A URL without a path yields "/", even when a query follows the host directly.
    const char* path;
    // Keeps its leading question mark; empty when there is no query.
    const char* extra;
};

TEST(InternetCrackUrl, SplitsSchemeHostPortPathAndQuery) {
    const UrlCase cases[] = {
        {"http://example.org/a/b?x=1&y=2", http::kSchemeHttp, "example.org", 80, "/a/b", "?x=1&y=2"},
        {"https://example.org/a", http::kSchemeHttps, "example.org", 443, "/a", ""},
        {"https://example.org:8443/", http::kSchemeHttps, "example.org", 8443, "/", ""},
        {"http://127.0.0.1:9000", http::kSchemeHttp, "127.0.0.1", 9000, "/", ""},
        {"HTTP://Example.org?q", http::kSchemeHttp, "Example.org", 80, "/", "?q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        http::UrlComponents parts;
        ASSERT_TRUE(http::internetCrackUrl(c.url, parts));
        EXPECT_EQ(parts.scheme, c.scheme);
        EXPECT_EQ(parts.hostName, c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.urlPath, c.path);
        EXPECT_EQ(parts.extraInfo, c.extra);
    }
}

TEST(InternetCrackUrl, RefusesWhatIsNoHttpUrlAndLeavesOutputAlone) {
    const struct {
        const char* url;
        // Tells a well-formed URL of another scheme from malformed text. Port 99999 counts as
        // malformed: it exceeds 65535 and would wrap to 34463 in a uint16_t.
        uint32_t error;
    } cases[] = {
        {"ftp://example.org/x", http::kErrorUnrecognizedScheme},
        {"file:///etc/passwd", http::kErrorUnrecognizedScheme},
        {"no url at all", http::kErrorInvalidUrl},
        {"http://example.org:99999/", http::kErrorInvalidUrl},
        {"", http::kErrorInvalidUrl},
        {nullptr, http::kErrorInvalidUrl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(null)");
        http::UrlComponents parts;
        // A marker that would be lost if a refused URL were partly written out.
        parts.hostName = "untouched";
        EXPECT_FALSE(http::internetCrackUrl(c.url, parts));
        EXPECT_EQ(http::internetLastError(), c.error);
        EXPECT_EQ(parts.hostName, "untouched");
    }
}

TEST(InternetHandles, WrongOrMissingHandlesAreRefused) {
    http::InternetHandle session = http::internetOpen("agent");
    ASSERT_NE(session, nullptr);
    // A session is no connection, and a connection is no request.
    EXPECT_EQ(http::httpOpenRequest(session, "GET", "/", 0), nullptr);
    EXPECT_EQ(http::internetLastError(), http::kErrorInvalidHandle);
    http::InternetHandle connection = http::internetConnect(session, "127.0.0.1", 80);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(http::httpSendRequest(connection, nullptr, nullptr, 0));
    EXPECT_EQ(http::internetLastError(), http::kErrorInvalidHandle);
    EXPECT_EQ(http::internetConnect(nullptr, "127.0.0.1", 80), nullptr);
    EXPECT_EQ(http::internetConnect(session, "", 80), nullptr);
    EXPECT_EQ(http::internetLastError(), http::kErrorInvalidParameter);

    // A request not yet sent has nothing to read or query.
    http::InternetHandle request = http::httpOpenRequest(connection, "GET", "/", 0);
    ASSERT_NE(request, nullptr);
    std::string value;
    EXPECT_FALSE(http::httpQueryInfo(request, http::kQueryStatusCode, value));
    // Starts nonzero so that the check for 0 proves the failed read set the count.
    uint32_t got = 7;
    char byte;
    EXPECT_FALSE(http::internetReadFile(request, &byte, 1, got));
    EXPECT_EQ(got, 0u);
    // A body length without a body is refused before anything is sent.
    EXPECT_FALSE(http::httpSendRequest(request, nullptr, nullptr, 10));
    EXPECT_EQ(http::internetLastError(), http::kErrorInvalidParameter);

    EXPECT_TRUE(http::internetCloseHandle(request));
    // Closing the session first leaves the connection usable for cleanup.
    EXPECT_TRUE(http::internetCloseHandle(session));
    EXPECT_TRUE(http::internetCloseHandle(connection));
    EXPECT_FALSE(http::internetCloseHandle(nullptr));
}

}  // namespace
