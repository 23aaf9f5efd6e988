// Arbitrary bytes as an image bundle and as an encoded image: the bundle
// reader must refuse what does not fit the file before allocating, and the
// decoder must refuse what is no image, whatever the bytes are.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImage.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const std::string& scratchPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/xgim_fuzz-" + std::to_string(::getpid()) + ".xgim";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = XGStartGdiplus();
    check(started);

    XGDecodedPixels decoded;
    if (XGDecodeImage(data, size, &decoded)) {
        check(decoded.width > 0 && decoded.height > 0 && decoded.pixels != nullptr);
        std::free(decoded.pixels);
    }

    const std::string& path = scratchPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    XGBundleIndexEntry* entries = nullptr;
    uint32_t count = 0;
    if (XGSReadImageBundleIndex(path.c_str(), &entries, &count)) {
        // Every entry the reader let through lies inside the file.
        for (uint32_t i = 0; i < count && i < 16; ++i) {
            const XGBundleIndexEntry& e = entries[i];
            check(e.offset <= size && (e.size ? e.size : size) <= size - e.offset);
            if (XGImage* image = XGImage::load(path.c_str(), nullptr, e.offset, e.size, e.frameRows, e.frameColumns)) {
                check(image->frameRows() > 0 && image->frameColumns() > 0);
                (void)image->frameWidth();
                image->release();
            }
        }
        std::free(entries);
    } else {
        check(entries == nullptr);
    }
    std::remove(path.c_str());
    return 0;
}
