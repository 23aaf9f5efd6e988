// The web service's reply bytes through a REST call and a release-list query
// (packed and sorted as the update manager does), an image download, and the
// same bytes as a version text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/update/KaReleaseVersion.h"
#include "app/update/ZoDidClient.h"

namespace {
const uint8_t* gData;
size_t gSize;

bool replyTransport(const JxString&, JxBuffer& out, JxString&, void*) {
    if (gSize) out.append(gData, uint32_t(gSize));
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool opened = [] {
        openHttpSession("Kasmo Edit", "1.11", "0123456789abcdef0123456789abcdef", "fuzz.invalid", 0);
        ZoDidClient::instance()->setTransport(&replyTransport, nullptr);
        return true;
    }();
    (void)opened;
    gData = data;
    gSize = size;
    ZoDidClient* client = ZoDidClient::instance();

    JxVariant params;
    params.makeDictionary();
    params["products_id"] = uint32_t(55);
    JxVariant reply;
    client->call("release/list", params, reply);
    client->lastError();

    JxVariant releases;
    if (client->queryReleases(5, 0x210007, "", "eng", releases)) packAndSortReleases(releases);

    JxBuffer image;
    client->getReleaseImage(101, image);

    const std::string text(reinterpret_cast<const char*>(data), size);
    packReleaseVersion(text.c_str());
    return 0;
}
