#pragma once
// A disk file, optionally seen through a window (a start and a length; length
// 0 reaches to the end of the file). Read-only opens share reading; writable
// opens are exclusive. Paths of more than 259 characters, or with an invalid
// UTF-8 lead byte, are refused (kBadPath) rather than cut to another path.
#include <memory>

#include "vuvizuvivi/IJxFile.h"

namespace jxdrv {

class JxFile : public IJxFile {
public:
    explicit JxFile(const char* path, int64_t windowStart = 0, int64_t windowLength = 0);
    ~JxFile() override;

    int32_t kind() const override { return kDiskFile; }
    // Closes first; then opens and moves to window start + offset (truncating
    // there for a writable open with truncate set).
    int32_t open(bool readOnly, int64_t offset, bool create, bool truncate) override;
    int32_t close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* data, uint32_t count) override;
    int32_t lastError() const override;
    // Outside the file or window: kSeekOutside, position unchanged. Any other
    // origin moves to the start of the window.
    int32_t seek(int64_t offset, int32_t origin) override;
    int32_t tell(int64_t& out) override;
    int32_t size(int64_t& out) override;
    int32_t truncate() override;
    // A closed JxFile on the same path whose window starts `offset` into this one.
    IJxFile* subFile(int64_t offset, int64_t length) override;
    int32_t path(JxStringEx& out) override;

private:
    struct HANDLEBLOCK;
    int64_t base() const;
    int64_t windowEnd() const;   // -1 without a length
    // Before a read or write: cuts count to what the window leaves; false,
    // with lastError set, when the file is closed or the window used up.
    bool clampToWindow(uint32_t& count);

    JxStringEx path_;
    int64_t windowStart_;
    int64_t windowLength_;
    std::unique_ptr<HANDLEBLOCK> handle_;
};

} // namespace jxdrv
