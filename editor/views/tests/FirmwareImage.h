#pragma once

// A firmware file the device library takes for the wired unit, as the
// release service hands it out ("base64:" text in its table).

#include <memory>
#include <string>

#include "devicelib/updater/ImageArchive.h"
#include "devicelib/updater/InStream.h"
#include "devicelib/updater/testing/ImageBytes.h"

namespace firmwareimage {

inline std::string base64(const imagebytes::Bytes& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        const uint32_t n = uint32_t(in[i]) << 16 | (i + 1 < in.size() ? uint32_t(in[i + 1]) << 8 : 0) |
                           (i + 2 < in.size() ? in[i + 2] : 0);
        out += abc[n >> 18 & 63];
        out += abc[n >> 12 & 63];
        out += i + 1 < in.size() ? abc[n >> 6 & 63] : '=';
        out += i + 2 < in.size() ? abc[n & 63] : '=';
    }
    return out;
}

// A firmware file for the wired unit: one main image for the unit's update
// service, then the boot loader's download.
inline imagebytes::Bytes firmwareFile() {
    using namespace imagebytes;
    JxUUE::ImageArchive archive;
    archive.nodes.push_back(std::make_unique<JxUUE::ImageArchive::Node>());
    auto image = std::make_unique<JxUUE::ImageArchive::Image>();
    image->id = 0;
    image->version = 9;
    image->type = JxUUE::kImageType_MainCode;
    image->wordSize = 4;
    image->wordCount = 100;
    image->words.resize(400);
    for (size_t i = 0; i < image->words.size(); ++i) image->words[i] = uint8_t(i * 7);
    archive.nodes[0]->images.push_back(std::move(image));
    OutStreamGlue out;
    archive.write(out);
    const Bytes bytes = out.bytes();
    Bytes payload = bytes;
    payload.resize(bytes.size() + 3000, 0x5A);
    Bytes body = chunk("HEAD", head(0x210007, 0, uint32_t(payload.size())));
    append(body, chunk("dinf", dinf(0, 0, 0, uint32_t(bytes.size()))));
    append(body, chunk("dinf", dinf(0, 0, uint32_t(bytes.size()), 3000)));
    append(body, chunk("data", payload));
    return form("JxFF", body);
}

}  // namespace firmwareimage
