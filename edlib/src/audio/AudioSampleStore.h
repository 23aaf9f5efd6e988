#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/files/IJxFile.h"
#include "corelib/text/JxString.h"

class JxEdLibIFFReader;

// The sample bytes and name shared by the audio file classes, with the
// deferred source from which the bytes are fetched once on first use.
struct AudioSampleStore {
    JxBuffer data;
    JxString name;
    IJxFile* source = nullptr;   // borrowed
    int64_t sourceOffset = 0;
    uint32_t sourceSize = 0;

    uint32_t size() const { return data.length() ? data.length() : (source ? sourceSize : 0); }
    // Fetches deferred bytes, at most maxBytes of them (reversing each sample
    // of swapBytes bytes, when 2 or 4) and returns the data, or null.
    uint8_t* fetch(uint32_t swapBytes, uint32_t maxBytes = UINT32_MAX);
    bool assign(const void* bytes, uint32_t size);
    // Takes loaded bytes, or remembers where they lie.
    void commit(JxBuffer&& loaded, IJxFile* deferred, int64_t offset, uint32_t size);
};

// Reads the current chunk (size bytes, a name chunk of either file kind) as
// text into name; 0, -2 without memory, or the reader's status (name kept).
int32_t readChunkName(JxEdLibIFFReader& reader, uint32_t size, JxString& name);
