/*
 * Keeps an audio file's samples either in memory or as a place in a borrowed file that is opened
 * on the first fetch. commit sets up one of the two states, assign replaces both with given bytes,
 * and fetch turns the deferred state into the loaded one. Only fetch reorders bytes, so whatever
 * commit receives as loaded must already be in its final order.
 */
#include "AudioSampleStore.h"

#include <utility>

#include "edlib/files/JxEdLibIFFReader.h"
#include "files/IffBytes.h"

uint8_t* AudioSampleStore::fetch(uint32_t swapBytes, uint32_t maxBytes) {
    if (data.length() == 0 && source) {
        IJxFile* file = source;
        source = nullptr;   // used at most once
        // The limit is rounded down to whole samples: 10 bytes of 4-byte samples become 8. Later
        // calls return this shortened data, since the source is already dropped.
        if (maxBytes < sourceSize) sourceSize = maxBytes - (swapBytes > 1 ? maxBytes % swapBytes : 0);
        bool ok = sourceSize && data.reset() && data.setLength(sourceSize) && data.data();
        const bool opened = ok && file->open(true, false, false) == 0;
        ok = opened;
        if (ok) {
            file->seek(sourceOffset, IJxFile::kSeekStart);
            // The position is compared as well, so that samples are not taken from a wrong offset.
            ok = file->lastError() == 0 && file->tell() == sourceOffset;
        }
        if (ok) {
            data.setLocked(true);
            ok = file->read(data.data(), sourceSize) == sourceSize;
            data.setLocked(false);
        }
        if (opened) file->close();
        if (!ok) {
            data.reset();
            return nullptr;
        }
        iffSwapSamples(data.data(), sourceSize, swapBytes);
    }
    return data.data();
}

bool AudioSampleStore::assign(const void* bytes, uint32_t size) {
    // Dropped first, or a later fetch on empty data would bring the old deferred samples back.
    source = nullptr;
    if (!data.reset()) return false;
    return !bytes || size == 0 || data.append(bytes, size);
}

void AudioSampleStore::commit(JxBuffer&& loaded, IJxFile* deferred, int64_t offset, uint32_t size) {
    data = std::move(loaded);
    source = deferred;
    sourceOffset = offset;
    sourceSize = size;
}

int32_t readChunkName(JxEdLibIFFReader& reader, uint32_t size, JxString& name) {
    JxBuffer text;
    // One extra byte holds the terminator, as a name chunk need not end in zero.
    if (!text.setLength(size + 1) || !text.data()) return -2;
    const int32_t status = reader.readChunk(text.data(), size, nullptr);
    if (status) return status;
    text.data()[size] = 0;
    name = reinterpret_cast<const char*>(text.data());
    return 0;
}
