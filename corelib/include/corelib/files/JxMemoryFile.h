#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/files/IJxFile.h"

// A file over its own growable buffer: the object is both. Hand it to a format
// writer as an IJxFile, then take the bytes through its JxBuffer face (or the
// reverse). The file's size is the buffer's length. One thread at a time.
class JxMemoryFile : public JxBuffer, public IJxFile {
public:
    JX_SMALL_BLOCK_NEW(JxMemoryFile)
    JxMemoryFile() = default;

    // A writable open with truncate empties the buffer (-406 when it is locked,
    // the bytes kept); every open moves to position 0. create is ignored.
    int32_t open(bool readOnly, bool create, bool truncate) override;
    void close() override {}
    uint32_t read(void* destination, uint32_t count) override;
    // Grows the buffer (zero-filling any gap) as needed; 0 with lastError -2
    // when it cannot (locked, no memory).
    uint32_t write(const void* source, uint32_t count) override;
    // Clamped to [0, length].
    int64_t seek(int64_t offset, int32_t origin) override;
    int64_t tell() override;
    int64_t size() override;
    // Length becomes the position; false with -406 when the buffer refuses.
    bool truncate() override;
    int32_t lastError() const override { return lastError_; }

private:
    int64_t position_ = 0;
    int32_t lastError_ = 0;
};
