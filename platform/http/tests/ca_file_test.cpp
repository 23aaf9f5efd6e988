/*
 * Checks which handles accept a CA file, how the path travels from default to session to
 * connection to request, and that an unreadable file stops a send.
 */
#include <gtest/gtest.h>

#include "http/Internet.h"

namespace {

TEST(InternetCaFile, OnlySessionsTakeOneAndAnUnreadableFileRefusesTheRequest) {
    EXPECT_FALSE(http::internetSetCaFile(nullptr, "/x.pem"));
    EXPECT_EQ(http::internetLastError(), http::kErrorInvalidHandle);

    http::InternetHandle session = http::internetOpen("test");
    ASSERT_NE(session, nullptr);
    // Made before the path is set, so it only serves as a handle of the wrong kind.
    http::InternetHandle connection = http::internetConnect(session, "127.0.0.1", 1);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(http::internetSetCaFile(connection, "/x.pem"));

    // Taken by connections made afterwards; checked before any traffic.
    ASSERT_TRUE(http::internetSetCaFile(session, "/nonexistent/kasmo-ca.pem"));
    http::InternetHandle later = http::internetConnect(session, "127.0.0.1", 1);
    http::InternetHandle request = http::httpOpenRequest(later, "GET", "/", http::kFlagSecure);
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(http::httpSendRequest(request, nullptr, nullptr, 0));
    // This number shows that the file was checked first; an attempt to connect would have failed
    // with a different one.
    EXPECT_EQ(http::internetLastError(), http::kErrorSecureFailure);

    // The default CA file goes to sessions opened after it is set.
    http::internetSetDefaultCaFile("/nonexistent/kasmo-ca.pem");
    http::InternetHandle second = http::internetOpen("test");
    // Clears the process-wide default for other tests; second already holds its own copy.
    http::internetSetDefaultCaFile(nullptr);
    http::InternetHandle c2 = http::internetConnect(second, "127.0.0.1", 1);
    http::InternetHandle r2 = http::httpOpenRequest(c2, "GET", "/", http::kFlagSecure);
    EXPECT_FALSE(http::httpSendRequest(r2, nullptr, nullptr, 0));
    EXPECT_EQ(http::internetLastError(), http::kErrorSecureFailure);

    // Closes requests before their connections and sessions, though the handles do not depend on
    // that order.
    for (http::InternetHandle h : {r2, c2, second, request, later, connection, session})
        EXPECT_TRUE(http::internetCloseHandle(h));
}

}  // namespace
