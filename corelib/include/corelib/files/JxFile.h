#pragma once

#include <cstdint>
#include <memory>

#include "corelib/containers/JxBuffer.h"
#include "corelib/files/IJxFile.h"
#include "corelib/text/JxString.h"

// An operating-system file by path. No buffering: each read and write is one
// platform call. Read-only opens share the file with other readers; writable
// opens are exclusive (others get -401 while it is open). Positions, sizes and
// transfers are those of the window {start, length} (length -1: no limit),
// which is the whole file for every public constructor. A failed operation
// leaves the object usable; a failed open leaves it closed. One thread at a time.
class JxFile : public IJxFile {
public:
    explicit JxFile(const JxString& path);
    ~JxFile() override;   // closes
    JxFile(const JxFile&) = delete;
    JxFile& operator=(const JxFile&) = delete;

    // Read-only: must exist, create and truncate ignored. Writable: must exist
    // unless create; then emptied at the window start (truncate) or positioned
    // at its end, so writes append.
    int32_t open(bool readOnly, bool create, bool truncate) override;
    void close() override;                                  // lastError 0
    uint32_t read(void* destination, uint32_t count) override;
    uint32_t write(const void* source, uint32_t count) override;
    // Clamped to the size (and window end); a negative target fails with -410
    // and keeps the position.
    int64_t seek(int64_t offset, int32_t origin) override;
    int64_t tell() override;
    int64_t size() override;
    bool truncate() override;
    int32_t lastError() const override { return lastError_; }

    const JxString& path() const { return path_; }
    bool isOpen() const;

    // The whole file (from the window start) into out, which is emptied first.
    // A closed file is opened read-only and closed again; an open one keeps its
    // position. -404 when out is locked or cannot grow.
    int32_t readAll(JxBuffer& out);
    // Replaces the file's contents with in's bytes and closes it. Either every
    // byte is written or the result is the failure (a full disk is -403).
    int32_t writeAll(const JxBuffer& in);

protected:
    // A file seen through a window of another one's bytes (for derived readers).
    JxFile(const JxString& path, int64_t windowStart, int64_t windowLength);

private:
    struct HANDLEBLOCK;

    int64_t windowEnd() const;   // INT64_MAX when unbounded
    // Before a read or write: cuts count to what the window leaves; false,
    // with the error recorded, when the file is closed or the window used up.
    bool clampToWindow(uint32_t& count);
    int32_t fail(int32_t status) { lastError_ = status; return status; }

    JxString path_;
    int32_t lastError_ = 0;
    std::unique_ptr<HANDLEBLOCK> handle_;
};
