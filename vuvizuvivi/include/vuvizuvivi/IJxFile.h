#pragma once
// The file interface of the driver-side core library. Positions and sizes are
// signed 64-bit; statuses are 0 or a negative code of JxCoreStatus.h. One
// thread at a time per object.
#include <cstdint>

#include "driverlib/JxStringEx.h"

namespace jxdrv {

class IJxFile {
public:
    enum : int32_t { kDiskFile = 1, kMemoryFile = 2 };
    enum : int32_t { kFromCurrent = 0, kFromStart = 1 };

    virtual ~IJxFile() = default;
    virtual int32_t kind() const = 0;
    virtual int32_t open(bool readOnly, int64_t offset, bool create, bool truncate) = 0;
    virtual int32_t close() = 0;
    // Bytes transferred; lastError tells why fewer than count.
    virtual uint32_t read(void* buffer, uint32_t count) = 0;
    virtual uint32_t write(const void* data, uint32_t count) = 0;
    virtual int32_t lastError() const = 0;
    virtual int32_t seek(int64_t offset, int32_t origin) = 0;
    virtual int32_t tell(int64_t& out) = 0;
    virtual int32_t size(int64_t& out) = 0;
    // Ends the file at the current position.
    virtual int32_t truncate() = 0;
    // A new, unopened file over a range of this one, owned by the caller; null when impossible.
    virtual IJxFile* subFile(int64_t offset, int64_t length) = 0;
    virtual int32_t path(JxStringEx& out) = 0;
};

} // namespace jxdrv
