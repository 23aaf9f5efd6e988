// Image archives ("JxIA"), read big-endian and written back.
#include <cstddef>
#include <cstdint>

#include "devicelib/updater/ImageArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    InStreamGlue in(data, uint32_t(size));
    JxUUE::ImageArchive archive;
    try {
        archive.read(in);
    } catch (const JxUUE::Exception&) {
        return 0;
    }
    OutStreamGlue out;
    archive.write(out);
    // What was written reads back whole, with as many nodes.
    InStreamGlue again(out.bytes().data(), uint32_t(out.bytes().size()));
    JxUUE::ImageArchive copy;
    copy.read(again);
    if (copy.nodes.size() != archive.nodes.size()) __builtin_trap();
    return 0;
}
