#pragma once

// A drag payload: blocks of bytes grouped by four-character format. Blocks
// and formats keep the order they were added in, which is the order their
// maker listed them in (rows top down, files as chosen): a drop lands them
// that way. The payload owns every block and its copy of the bytes.

#include <cstdint>

class XGDragData {
public:
    struct Block {
        uint32_t format;
        void* data;        // own copy, or null
        uint32_t size;     // 0 with null data
        int32_t tag1;      // nonzero: offered to other programs
        int32_t tag2;      // the owner's
        Block* next;
    };

    XGDragData() = default;
    ~XGDragData() { clear(); }
    XGDragData(const XGDragData&) = delete;
    XGDragData& operator=(const XGDragData&) = delete;

    // Copies size bytes of data (none when data is null or size 0) into a
    // new block at the end of its format. Null only when memory runs out.
    Block* add(uint32_t format, const void* data, uint32_t size, int32_t tag1, int32_t tag2);
    void clear();
    // Makes this payload a copy of other: the same formats and blocks, in
    // the same order, with the same bytes and both tags.
    void assign(const XGDragData& other);

    Block* find(uint32_t format) const;  // the format's first block
    bool hasFormat(uint32_t format) const;
    uint32_t blockCount(uint32_t format) const;
    uint32_t formatCount() const;
    // out holds formatCount() entries.
    void listFormats(uint32_t* out) const;
    // Sorts the format's blocks by compare (negative, 0, positive); equal
    // blocks have no defined order.
    void sortBlocks(uint32_t format, int (*compare)(const Block* a, const Block* b));

private:
    struct Format {
        uint32_t format;
        Block* blocks;
        Format* next;
        Block* last;   // where add appends
    };
    Format* findFormat(uint32_t format) const;

    Format* formats_ = nullptr;
};
