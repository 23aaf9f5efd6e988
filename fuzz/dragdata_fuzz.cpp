// Bytes another program hands over in a drop: a block pack, a URI list or
// a file list (the first byte chooses). Readers must stay inside the bytes,
// keep their counts consistent and read back what the writers make.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ole/DragForms.h"
#include "xg/window/XGDragDrop.h"

namespace {

// Every expectation goes through check, which aborts so that the fuzzer records the input. The
// first byte modulo 3 selects one reader, and the rest is its data. What the reader accepts is
// tested for consistency, then written out by the matching writer and read again, and the two
// results have to agree.
void check(bool ok) {
    if (!ok) std::abort();
}

// Assembled byte by byte because the data starts one byte into the input and may be unaligned.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A path from a URI list must be absolute, free of NULs and convertible to UTF-16.
void validPath(const std::string& path) {
    check(!path.empty() && path[0] == '/');
    check(path.find('\0') == std::string::npos);
    std::u16string wide;
    check(platform::ole::utf8ToUtf16(path, &wide));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 3;
    const uint8_t* bytes = data + 1;
    const size_t n = size - 1;
    const uint32_t code = 0x6C627072;
    if (mode == 0) {
        XGDragData d;
        const bool ok = XGReadBlockPack(bytes, n, code, &d);
        // A refused pack must leave no partial formats behind.
        if (!ok) {
            check(d.formatCount() == 0);
            return 0;
        }
        // Read only once the pack is accepted; a refused one may be too short to have this word.
        const uint32_t count = le32(bytes + 4);
        check(d.blockCount(code) == count);
        uint64_t sum = 0;
        for (const XGDragData::Block* b = d.find(code); b; b = b->next) sum += b->size;
        // Eight header bytes and four per block are not block data: 30 bytes with 3 blocks leave
        // at most 10.
        check(sum <= n - 8 - 4 * uint64_t(count));
        // Offered again, the blocks with bytes make a pack that reads back.
        auto* source = new CDragSourceData(&d);
        platform::ole::FormatEtc fe;
        fe.format = platform::ole::kCfPrivateFirst;
        fe.aspect = code;
        platform::ole::StgMedium m;
        if (source->getData(&fe, &m) == platform::ole::kOk) {
            XGDragData again;
            const void* p = platform::ole::globalLock(m.global);
            check(XGReadBlockPack(p, platform::ole::globalSize(m.global), code, &again));
            platform::ole::globalUnlock(m.global);
            // Empty blocks are not packed again, so sizes 4, 0 and 2 must read back as two blocks.
            uint32_t nonEmpty = 0;
            for (const XGDragData::Block* b = d.find(code); b; b = b->next) nonEmpty += b->size > 0;
            check(again.blockCount(code) == nonEmpty);
            platform::ole::releaseStgMedium(&m);
        }
        source->release();
    } else if (mode == 1) {
        const std::vector<std::string> paths = platform::ole::parseUriList(bytes, n);
        for (const std::string& p : paths) validPath(p);
        const std::string text = platform::ole::encodeUriList(paths);
        // The text may differ from the input, but the paths must survive the round trip in the
        // same order.
        check(platform::ole::parseUriList(text.data(), text.size()) == paths);
    } else {
        const std::vector<std::string> names = platform::ole::readDropFiles(bytes, n);
        XGDragData d;
        // Both readers parse the same bytes and must agree on the number of names.
        check(XGReadFileList(bytes, n, &d) == int(names.size()));
        check(d.blockCount(kXGDragFormatFiles) == names.size());
        std::vector<std::string> nonEmpty;
        for (const std::string& s : names) {
            check(!s.empty());
            std::u16string wide;
            // Only names that convert to UTF-16 join the round trip, as the written list could not
            // return the others unchanged.
            if (platform::ole::utf8ToUtf16(s, &wide)) nonEmpty.push_back(s);
        }
        const std::vector<uint8_t> list = platform::ole::writeDropFiles(nonEmpty);
        check(platform::ole::readDropFiles(list.data(), list.size()) == nonEmpty);
    }
    return 0;
}
