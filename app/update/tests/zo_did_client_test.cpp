/*
 * Tests the web service client from URL encoding up to whole HTTPS requests. One group swaps the
 * client's transport for canned bytes, so reply parsing and error mapping run without a network.
 * The other sends real requests to a TestWebService on the loopback, which answers from kTable and
 * logs what it received. All client tests share one process-wide client that exists only between
 * openHttpSession and the matching last closeHttpSession, so each test must close what it opens or
 * the next one starts with a client already set up.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdio>
#include <string>

#include "WebServiceFixture.h"
#include "app/update/ZoDidClient.h"

using namespace updatetest;

namespace {

TEST(UrlEncode, KeepsUnreservedAndEscapesEveryOtherByte) {
    // The expected set is the client's own: * ! ' ( ) pass through, while ~ becomes %7E although
    // RFC 3986 counts it as unreserved. A space is %20, not +, and hex digits are upper case.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a b", "a%20b"},
        {"a/b", "a%2Fb"},
        {"\xC3\xA9", "%C3%A9"},   // é, byte by byte
        {"AZaz09_-.*!'()", "AZaz09_-.*!'()"},
        {"?&=+%~", "%3F%26%3D%2B%25%7E"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_STREQ(urlEncode(c.in).cString(), c.out);
    }
}

// Answers every request with the same reply bytes.
struct FixedReply {
    std::string body;
    // False makes the transport itself fail, which is a different case from a reachable service
    // that sends an empty body.
    bool reachable = true;
    std::string lastUrl;
    // Static so that it fits a plain function pointer; the object comes back through user, the
    // second argument given to setTransport.
    static bool transport(const JxString& url, JxBuffer& out, JxString& error, void* user) {
        auto* self = static_cast<FixedReply*>(user);
        self->lastUrl = url.cString();
        if (!self->reachable) {
            error = "HTTP Request error.";
            return false;
        }
        // An empty body appends nothing but still reports success, which is how ReplyRules reaches
        // the no-data error -2006 instead of -2004.
        out.append(self->body.data(), uint32_t(self->body.size()));
        return true;
    }
};

// The empty host leaves the client on its default one, so a test here must install a transport
// before it calls, or the call would go out to the real network.
struct ClientSession : ::testing::Test {
    void SetUp() override { openHttpSession("Kasmo Edit", "1.11", "0123456789abcdef0123456789abcdef", "", 0); }
    void TearDown() override { closeHttpSession(); }
    ZoDidClient* client() { return ZoDidClient::instance(); }
};

TEST_F(ClientSession, ServiceCodesMapToTheManagersCodes) {
    // The last three rows pin the fallback: 65, 79 and 15880 each lie just outside a run of known
    // codes and all give -2008.
    const struct {
        int code;
        int32_t mapped;
    } cases[] = {
        {66, -2012}, {72, -2018}, {73, -2009}, {74, -2010}, {75, -2019}, {78, -2022},
        {9996, -2011}, {15876, -2023}, {15879, -2026}, {65, -2008}, {79, -2008}, {15880, -2008},
    };
    FixedReply reply;
    // The client keeps a pointer to the local reply, so the transport must be removed before this
    // function returns. The loop uses EXPECT, not ASSERT, so that a failing row cannot skip that
    // step.
    client()->setTransport(&FixedReply::transport, &reply);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The service sends its code as a JSON string, such as "code": "66", yet lastErrorCode()
        // must return the number 66.
        reply.body = R"({"result": {"status": "FAIL", "code": ")" + std::to_string(c.code) + R"(", "string": "x"}})";
        JxVariant out;
        EXPECT_FALSE(client()->call("release/list", JxVariant(), out));
        EXPECT_EQ(client()->lastErrorCode(), c.code);
        EXPECT_EQ(client()->lastError(), c.mapped);
        EXPECT_STREQ(client()->lastErrorText().cString(), "x");
    }
    client()->setTransport(nullptr, nullptr);
}

TEST_F(ClientSession, ReplyRules) {
    // The result of call and lastError are independent. Missing or null data returns true but sets
    // -2006, while a status of "ok" returns false with lastError 0, so a caller has to look at
    // both.
    const struct {
        const char* body;
        bool reachable;
        bool ok;
        int32_t error;
        bool dataIsNull;
    } cases[] = {
        {R"({"result": {"status": "OK", "data": {"a": 1}}})", true, true, 0, false},
        {R"({"result": {"status": "OK", "data": null}})", true, true, -2006, true},
        {R"({"result": {"status": "OK"}})", true, true, -2006, true},
        {R"({"result": {"status": "ok", "data": {}}})", true, false, 0, true},     // status must be "OK" exactly
        {R"({"result": {"status": "FAIL", "code": "73", "string": "x"}})", true, false, -2009, true},
        {"", true, false, -2006, true},
        {"<html>not json</html>", true, false, -2003, true},
        {"", false, false, -2004, true},
    };
    FixedReply reply;
    client()->setTransport(&FixedReply::transport, &reply);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        reply.body = c.body;
        reply.reachable = c.reachable;
        JxVariant out;
        // Gives out a value beforehand, so that each row runs on a used variable and not on a
        // fresh null one.
        out = 5;
        EXPECT_EQ(client()->call("release/list", JxVariant(), out), c.ok);
        // Only the first row, a success with data, skips this check.
        if (!c.ok || c.error != 0) {
            EXPECT_EQ(client()->lastError(), c.error);
        }
        EXPECT_EQ(out.isNull() || out.count() == 0, c.dataIsNull);
        if (c.ok && !c.dataIsNull) {
            EXPECT_EQ(out["a"].toInt32(), 1);
        }
    }
    client()->setTransport(nullptr, nullptr);
}

TEST(ClientSessionCount, OpensOnceCountsAndDeletesWithTheLastClose) {
    // The count is process-wide; a session left open by an earlier test would shift every number
    // below.
    ASSERT_EQ(httpSessionCount(), 0);
    EXPECT_EQ(openHttpSession("Kasmo Edit", "1.11", "k", "example.invalid:8443", 0), 0);
    // The result is 0 for the first open and 1 for the second, so a nonzero value does not mean
    // failure here.
    EXPECT_EQ(openHttpSession("Other", "9.9", "k2", "other.invalid", 0), 1);
    ZoDidClient* c = ZoDidClient::existing();
    ASSERT_NE(c, nullptr);
    // Only the first open sets the client up.
    EXPECT_STREQ(c->host().cString(), "example.invalid:8443");
    EXPECT_STREQ(c->appName().cString(), "Kasmo Edit");
    int major = 0, minor = 0;
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    // Takes the first two numbers of the kernel release: "6.8.0-generic" gives 6 and 8, hence
    // "Linux 6.8" in the agent.
    std::sscanf(u.release, "%d.%d", &major, &minor);
    EXPECT_EQ(std::string(c->userAgent().cString()),
              "Kasmo Edit/1.11 (Linux " + std::to_string(major) + "." + std::to_string(minor) + ") Jexar_WWW/0.1");
    EXPECT_STREQ(c->supportPageURL(0).cString(), "https://example.invalid:8443/dispatch/?page=support");
    // The id is written in decimal: 0x7D010031 is 2097217585. An id of 0, as above, leaves the
    // parameter out.
    EXPECT_STREQ(c->supportPageURL(0x7D010031).cString(),
                 "https://example.invalid:8443/dispatch/?page=support&appid=2097217585");
    closeHttpSession();
    EXPECT_EQ(ZoDidClient::existing(), c);
    closeHttpSession();
    // The last close removed the client, so c must not be dereferenced from here on.
    EXPECT_EQ(ZoDidClient::existing(), nullptr);
    EXPECT_EQ(httpSessionCount(), 0);
    closeHttpSession();   // one close too many changes nothing
    EXPECT_EQ(httpSessionCount(), 0);
}

TEST(ClientSessionCount, EmptyHostKeepsTheDefaultAndMissingNamesFailTheCall) {
    openHttpSession("", "1.11", "", "", 0);
    ZoDidClient* c = ZoDidClient::instance();
    EXPECT_STREQ(c->host().cString(), ZoDidClient::kDefaultHost);
    JxVariant out;
    EXPECT_FALSE(c->call("release/list", JxVariant(), out));
    EXPECT_EQ(c->lastError(), -2001);
    closeHttpSession();
    // Names are taken only by the open that creates the client, so the first session had to be
    // closed before this one could try a missing version.
    openHttpSession("Kasmo Edit", "", "", "", 0);
    EXPECT_FALSE(ZoDidClient::instance()->call("release/list", JxVariant(), out));
    EXPECT_EQ(ZoDidClient::instance()->lastError(), -2002);
    closeHttpSession();
}

// ---- against the loopback service ------------------------------------------

const char* kTable = R"({
 "lists": {
  "55:": {"releases": [{"version": "1.12", "id": 7, "release_date_unix": 10}]},
  "all:": {"releases": [{"version": "1.0", "id": 1, "release_date_unix": 1}]},
  "5:2162695": {"releases": [{"version": "2.3.1b", "id": 101, "release_date_unix": 5}]},
  "73:": {"fail": 73, "string": "No such product"},
  "9996:": {"fail": 9996, "string": "Version current"},
  "15877:": {"fail": 15877, "string": "Key refused"},
  "1001:": {"raw": ""},
  "1002:": {"raw": "this is no JSON"},
  "1003:": {"data_null": true}
 },
 "images": {"101": "FIRMWARE-IMAGE-101", "102": ""}
})";

// Runs the client over real TLS against the local service. The service is a member, so it is up
// before SetUp and goes only after TearDown has closed the session.
struct LoopbackClient : ::testing::Test {
    TestWebService service{kTable};
    void SetUp() override {
        // If this fails, the test body is skipped but TearDown still runs; its extra close does
        // nothing, as ClientSessionCount shows.
        ASSERT_TRUE(service.running());
        // Without this file the handshake is refused and queries end in -2004, as LoopbackTrust
        // checks. The setting outlives the session, so TearDown clears it.
        setTrustedCaFile(service.caFile().c_str());
        openHttpSession("Kasmo Edit", "1.11", "0123456789abcdef0123456789abcdef", service.host().c_str(), 0);
    }
    void TearDown() override {
        closeHttpSession();
        setTrustedCaFile("");
    }
    ZoDidClient* client() { return ZoDidClient::instance(); }
};

TEST_F(LoopbackClient, ReleaseListSendsItsKeysInOrderWithAgentAndKey) {
    JxVariant releases;
    // The service looks replies up by "products:midi_id". Product 5 with 0x210007, which is
    // 2162695, finds "5:2162695" and so release 101.
    ASSERT_TRUE(client()->queryReleases(5, 0x210007, "", "eng", releases)) << client()->lastErrorText().cString();
    ASSERT_EQ(releases.count(), 1u);
    EXPECT_STREQ(releases.at(0)["version"].toString().cString(), "2.3.1b");
    // The table's entry has no "product"; the value expected is the id passed to the query.
    EXPECT_EQ(releases.at(0)["product"].toUInt32(), 0x210007u);

    // Zero products are sent as "all" and a zero id is left out, so the key is "all:" and the
    // release is number 1.
    ASSERT_TRUE(client()->queryReleases(0, 0, "build 7", "", releases));
    ASSERT_EQ(releases.count(), 1u);
    EXPECT_EQ(releases.at(0)["id"].toInt32(), 1);

    const auto sent = service.requestsTo("/api/rest/v1/release/list");
    ASSERT_EQ(sent.size(), 2u);
    int major = 0, minor = 0;
    getOSVersion(major, minor);
    const std::string osver = std::to_string(major) + "." + std::to_string(minor);
    // Comparing vectors also checks the order, which is alphabetical by key; build_string
    // therefore falls between appver and count in the second request.
    const std::vector<std::pair<std::string, std::string>> first = {
        {"apikey", "0123456789abcdef0123456789abcdef"}, {"appname", "Kasmo Edit"}, {"appver", "1.11"},
        {"count", "10"}, {"format", "json"}, {"lang", "eng"}, {"midi_id", "2162695"},
        {"osname", "Linux"}, {"osver", osver}, {"products_id", "5"}};
    EXPECT_EQ(sent[0].query, first);
    // No language and no "midi_id"; the build string; "all" products.
    const std::vector<std::pair<std::string, std::string>> second = {
        {"apikey", "0123456789abcdef0123456789abcdef"}, {"appname", "Kasmo Edit"}, {"appver", "1.11"},
        {"build_string", "build 7"}, {"count", "10"}, {"format", "json"},
        {"osname", "Linux"}, {"osver", osver}, {"products_id", "all"}};
    EXPECT_EQ(sent[1].query, second);
    EXPECT_EQ(sent[0].agent, "Kasmo Edit/1.11 (Linux " + osver + ") Jexar_WWW/0.1");
}

TEST_F(LoopbackClient, FailureFormsOfTheService) {
    const struct {
        uint32_t products;
        int32_t error;
        bool ok;
    } cases[] = {
        {73, -2009, false}, {9996, -2011, false}, {15877, -2024, false},
        {1001, -2006, false},   // empty body
        {1002, -2003, false},   // not JSON
        {1003, -2006, true},    // data null: success without releases
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.products);
        JxVariant releases;
        EXPECT_EQ(client()->queryReleases(c.products, 0, "", "eng", releases), c.ok);
        // Checked for the successful row too: null data returns true and still leaves -2006.
        EXPECT_EQ(client()->lastError(), c.error);
        EXPECT_EQ(releases.count(), 0u);
    }
    JxVariant releases;
    // The loop ended on another row, so product 73 is asked again to read its message.
    ASSERT_TRUE(client()->queryReleases(73, 0, "", "eng", releases) == false);
    EXPECT_STREQ(client()->lastErrorText().cString(), "No such product");
}

TEST_F(LoopbackClient, ImagesDownloadWholeAndAnEmptyBodyIsNoData) {
    JxBuffer image;
    ASSERT_TRUE(client()->getReleaseImage(101, image));
    // Built with an explicit length, so the comparison covers the whole buffer and needs no
    // terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()), image.length()), "FIRMWARE-IMAGE-101");
    EXPECT_FALSE(client()->getReleaseImage(102, image));
    EXPECT_EQ(client()->lastError(), -2006);
    EXPECT_FALSE(client()->getReleaseImage(999, image));   // 404
    EXPECT_EQ(client()->lastError(), -2004);
    const auto sent = service.requestsTo("/getrelease");
    // The empty image and the 404 are logged as well, one request for each call.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].query, (std::vector<std::pair<std::string, std::string>>{{"rid", "101"}}));
}

TEST_F(LoopbackClient, PrintedAddressMasksTheKey) {
    client()->setMessageLevel(2);
    ::testing::internal::CaptureStderr();
    JxVariant releases;
    client()->queryReleases(55, 0, "", "eng", releases);
    client()->queryReleases(73, 0, "", "eng", releases);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    client()->setMessageLevel(0);
    // Eight asterisks replace a key of 32 characters, so the printed address does not give away
    // its length either.
    EXPECT_NE(printed.find("httpGet url: https://" + service.host() + "/api/rest/v1/release/list?apikey=********&"),
              std::string::npos) << printed;
    EXPECT_EQ(printed.find("0123456789abcdef0123456789abcdef"), std::string::npos) << printed;
    // Comes from the second query; product 55 succeeds, and 73 is the one that fails.
    EXPECT_NE(printed.find("ZoDid ERROR: calling method release/list: 73 - No such product\n"), std::string::npos);
}

TEST(LoopbackTrust, ServiceOfAnUnknownAuthorityAndAClosedPortAreUnreachable) {
    TestWebService service(kTable);
    ASSERT_TRUE(service.running());
    const std::string closed = "127.0.0.1:" + std::to_string(closedPort());
    // Both hosts must give the same -2004: one answers with a certificate the client does not
    // know, the other has nothing listening.
    for (const std::string& host : {service.host(), closed}) {
        SCOPED_TRACE(host);
        setTrustedCaFile("");
        // Opened anew for each host, because an open while another session exists would keep the
        // earlier host.
        openHttpSession("Kasmo Edit", "1.11", "k", host.c_str(), 0);
        JxVariant releases;
        EXPECT_FALSE(ZoDidClient::instance()->queryReleases(55, 0, "", "eng", releases));
        EXPECT_EQ(ZoDidClient::instance()->lastError(), -2004);
        closeHttpSession();
    }
    // The refused handshake reached the service but no request did.
    EXPECT_TRUE(service.log().empty());
}

}  // namespace
