#pragma once
// A file held in memory (steps of 1024 bytes). Its data outlives close, so it
// can be closed and opened again for reading. Positions are not bounded by
// seek; reads and writes beyond the end report kEndOfFile.
#include "vuvizuvivi/IJxFile.h"
#include "vuvizuvivi/JxExpandingBuffer.h"

namespace jxdrv {

class JxMemoryFile : public IJxFile, public JxExpandingBuffer {
public:
    JxMemoryFile();

    int32_t kind() const override { return kMemoryFile; }
    // Offset and create are ignored; truncate empties the data.
    int32_t open(bool readOnly, int64_t offset, bool create, bool truncate) override;
    // Reads a whole disk file into memory and opens the result.
    int32_t loadFromFile(const JxStringEx& path, bool readOnly);
    int32_t close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* data, uint32_t count) override;
    int32_t lastError() const override { return lastError_; }
    // A target before the start is refused (kSeekOutside) and changes nothing.
    int32_t seek(int64_t offset, int32_t origin) override;
    int32_t tell(int64_t& out) override;
    int32_t size(int64_t& out) override;
    // Extends with zero bytes or cuts the data at the position.
    int32_t truncate() override;
    // A closed memory file holding a copy of the range (length 0 or -1: to the end).
    IJxFile* subFile(int64_t offset, int64_t length) override;
    int32_t path(JxStringEx& out) override;

private:
    int32_t lastError_ = 0;
    bool open_ = false;
    bool readOnly_ = false;
    int64_t position_ = 0;
    int64_t size_ = 0;
};

} // namespace jxdrv
