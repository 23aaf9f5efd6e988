#pragma once

#include <cstdint>

#include "corelib/files/IJxFile.h"

// A read-only file over a fixed block the caller keeps alive for the object's
// life; nothing is ever written to it. One thread at a time.
class JxMemoryFileStatic : public IJxFile {
public:
    JxMemoryFileStatic(const void* data, uint32_t size);

    // Only a read-only open succeeds; a writable one returns -401 and leaves the
    // object as it was.
    int32_t open(bool readOnly, bool create, bool truncate) override;
    void close() override {}
    uint32_t read(void* destination, uint32_t count) override;
    uint32_t write(const void* source, uint32_t count) override;   // 0, lastError -401
    int64_t seek(int64_t offset, int32_t origin) override;         // clamped to [0, size]
    int64_t tell() override;
    int64_t size() override;
    bool truncate() override;                                      // false, lastError -401
    int32_t lastError() const override { return lastError_; }

private:
    const uint8_t* data_;
    uint32_t size_;
    int64_t position_ = 0;
    int32_t lastError_ = 0;
};
