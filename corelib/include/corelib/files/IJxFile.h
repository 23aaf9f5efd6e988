#pragma once

#include <cstdint>

// The byte-stream interface every reader and writer of a format takes. Each
// operation overwrites lastError: 0 after success, a negative file error code
// (corelib/files/JxFileError.h) after failure. An object is used by one thread at a time.
class IJxFile {
public:
    // Seek origins; any other value moves to position 0. There is none from the end.
    enum : int32_t { kSeekCurrent = 0, kSeekStart = 1 };

    virtual ~IJxFile() = default;
    // Status 0 or a negative file error code.
    virtual int32_t open(bool readOnly, bool create, bool truncate) = 0;
    virtual void close() = 0;
    // Bytes transferred; fewer than count means the end was reached or lastError says why.
    virtual uint32_t read(void* destination, uint32_t count) = 0;
    virtual uint32_t write(const void* source, uint32_t count) = 0;
    // The position before the move, or -1.
    virtual int64_t seek(int64_t offset, int32_t origin) = 0;
    virtual int64_t tell() = 0;                 // -1 on failure
    virtual int64_t size() = 0;                 // -1 on failure
    // Ends the stream at the current position.
    virtual bool truncate() = 0;
    virtual int32_t lastError() const = 0;
};
