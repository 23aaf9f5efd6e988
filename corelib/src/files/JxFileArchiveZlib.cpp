/*
 * Packs and unpacks whole buffers with zlib for the archive's compressed nodes. Both functions
 * size the output first, let zlib fill it in one call and empty it if zlib fails, so in and out
 * must be different buffers.
 */
#include <zlib.h>

#include "corelib/files/JxFileArchive.h"
#include "corelib/files/JxFileError.h"

int32_t compressBuffer(const JxBuffer& in, JxBuffer& out) {
    // Room for the worst case, so small or incompressible nodes can be stored too.
    uLong room = compressBound(in.length());
    if (room > UINT32_MAX)
        return kJxFileWriteFault;
    if (!out.setLength(static_cast<uint32_t>(room)))
        return kJxFileOutOfMemory;
    static const Bytef kNothing = 0;
    uLongf length = room;
    out.setLocked(true);
    // Empty input still gets a valid address. compress2 replaces length with the size really used.
    int z = compress2(out.data(), &length, in.length() ? in.data() : &kNothing, in.length(), 9);
    out.setLocked(false);
    if (z != Z_OK) {
        out.setLength(0);
        return kJxFileWriteFault;
    }
    out.setLength(static_cast<uint32_t>(length));
    return 0;
}

int32_t uncompressBuffer(uint32_t expectedSize, const JxBuffer& in, JxBuffer& out) {
    if (!out.setLength(expectedSize))
        return kJxFileOutOfMemory;
    Bytef spare = 0;
    uLongf length = expectedSize;
    out.setLocked(true);
    int z = uncompress(expectedSize ? out.data() : &spare, &length, in.data(), in.length());
    out.setLocked(false);
    // A stream shorter than the recorded size also counts as damaged, even if zlib accepts it.
    if (z != Z_OK || length != expectedSize) {
        out.setLength(0);
        return kJxFileWriteFault;
    }
    return 0;
}
