#pragma once

// The start-up scan of the resources folder as the application object does
// it, for tests and benchmarks while the application shell is not there:
// every ".imb" is added to the image database as a bundle, every ".png" is
// registered by name in its folder (frames from a "%N" suffix), every ".ttf"
// is added as a private font. Header only; whoever includes it links the core
// library and the toolkit. Runs on the UI thread.

#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/files/JxFileSystem.h"
#include "corelib/text/JxString.h"
#include "xg/core/XGRuntime.h"
#include "xg/graphics/XGImageDB.h"

namespace kasmotesting {

struct KaResourceScanCounts {
    int bundles = 0;
    int images = 0;
    int fonts = 0;
    int fontsFailed = 0;
};

// Frame rows of a PNG by its base name: the number after the last '%' when
// that is at position 1 or later and the whole rest parses above 0, else 1.
inline unsigned kaFrameRowsForName(const char* base) {
    const char* percent = std::strrchr(base, '%');
    if (!percent || percent == base || !percent[1]) return 1;
    char* end = nullptr;
    const unsigned long n = std::strtoul(percent + 1, &end, 10);
    if (percent[1] < '0' || percent[1] > '9' || *end != '\0' || n == 0 || n > 0xFFFFu) return 1;
    return static_cast<unsigned>(n);
}

inline bool kaLoadResourceFile(const JxString& folder, const JxString& name, bool isDirectory, void* context) {
    auto* counts = static_cast<KaResourceScanCounts*>(context);
    if (isDirectory) return true;
    JxString base, extension;
    pathSplitExtension(name, base, extension, 3);
    const std::string ext = extension.cString();
    const JxString path = pathJoin(folder, name);
    if (ext == "imb") {
        XGImageDB::instance()->addBundle(path.cString());
        ++counts->bundles;
    } else if (ext == "png") {
        XGImageDB* db = XGImageDB::instance();
        db->setImageFolder(folder.cString());
        db->registerImage(name.cString(), kaFrameRowsForName(base.cString()), 1);
        ++counts->images;
    } else if (ext == "ttf") {
        if (XGAddFontFile(path.cString()))
            ++counts->fonts;
        else
            ++counts->fontsFailed;
    }
    return true;
}

// Scans folder recursively; the enumeration's status (0 when it went through).
inline int32_t kaScanResources(const JxString& folder, KaResourceScanCounts& counts) {
    return enumerateDirectory(folder, true, &kaLoadResourceFile, &counts);
}

}  // namespace kasmotesting
