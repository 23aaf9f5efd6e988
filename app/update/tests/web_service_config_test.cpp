/*
 * Checks how the web service's settings are read from webservice.json in a given folder, first for
 * the shipped file and then for missing, broken and complete ones.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/update/KaWebServiceConfig.h"
#include "app/update/ZoDidClient.h"
#include "testsupport/TempFolder.h"

namespace {

TEST(WebServiceConfig, ShippedFileNamesAnOfflineHostAndAWellFormedKey) {
    const KaWebServiceConfig c = loadWebServiceConfig(KASMO_SOURCE_DIR "/res");
    const std::string host = c.host.cString();
    // The suffix .invalid has 8 characters. A shorter host would make size() - 8 wrap around and
    // substr throw.
    ASSERT_GE(host.size(), 8u);
    // The top-level name .invalid is reserved and never resolves, so the shipped settings cannot
    // reach a real server.
    EXPECT_EQ(host.substr(host.size() - 8), ".invalid");
    // regex_match has to cover the whole key: exactly 32 lower-case hex digits, nothing before or
    // after.
    EXPECT_TRUE(std::regex_match(c.apiKey.cString(), std::regex("[0-9a-f]{32}"))) << c.apiKey.cString();
    EXPECT_TRUE(c.caFile.isEmpty());
    EXPECT_FALSE(c.appName.isEmpty());
    EXPECT_FALSE(c.appVersion.isEmpty());
}

// A missing file and one that does not parse are treated alike: the loader returns empty fields
// and reports no error.
TEST(WebServiceConfig, MissingOrBrokenFileLeavesTheClientsDefaults) {
    testsupport::TempFolder folder{"kasmo-wscfg"};
    KaWebServiceConfig c = loadWebServiceConfig(folder.path().c_str());
    EXPECT_TRUE(c.host.isEmpty());
    EXPECT_TRUE(c.apiKey.isEmpty());
    folder.write("webservice.json", "{ not json");
    c = loadWebServiceConfig(folder.path().c_str());
    EXPECT_TRUE(c.host.isEmpty());
    // The same file is overwritten, so this load also shows that nothing of the earlier failure is
    // kept.
    folder.write("webservice.json", R"({"host": "127.0.0.1:8443", "apikey": "k", "cafile": "/etc/ca.pem"})");
    c = loadWebServiceConfig(folder.path().c_str());
    EXPECT_STREQ(c.host.cString(), "127.0.0.1:8443");
    EXPECT_STREQ(c.apiKey.cString(), "k");
    EXPECT_STREQ(c.caFile.cString(), "/etc/ca.pem");
    // An empty host keeps the client's own, which is offline.
    EXPECT_NE(std::string(ZoDidClient::kDefaultHost).find(".invalid"), std::string::npos);
}

}  // namespace
