/*
 * Keeps a drag payload as a linked list of formats, each with its own list of data blocks, in
 * order of insertion until sorted. Adding copies the caller's bytes, so the lists own their memory
 * and clearing frees it node by node. Lookups walk from the head and give null or zero for an
 * unknown format. Sorting relinks the existing blocks, so pointers to them stay valid, while
 * clearing or assigning from another object ends them.
 */
#include "xg/window/XGDragData.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

XGDragData::Format* XGDragData::findFormat(uint32_t format) const {
    for (Format* f = formats_; f; f = f->next) {
        if (f->format == format) return f;
    }
    return nullptr;
}

// Null data or size 0 still adds a block, with null data and size 0, so an entry can exist for its
// tags alone.
XGDragData::Block* XGDragData::add(uint32_t format, const void* data, uint32_t size, int32_t tag1, int32_t tag2) {
    Format* f = findFormat(format);
    if (!f) {
        f = new (std::nothrow) Format{format, nullptr, nullptr, nullptr};
        if (!f) return nullptr;
        Format** end = &formats_;
        while (*end) end = &(*end)->next;
        *end = f;
    }
    void* copy = nullptr;
    if (data && size) {
        copy = std::malloc(size);
        if (!copy) return nullptr;
        std::memcpy(copy, data, size);
    }
    Block* b = new (std::nothrow) Block{format, copy, copy ? size : 0, tag1, tag2, nullptr};
    if (!b) {
        std::free(copy);
        return nullptr;
    }
    (f->last ? f->last->next : f->blocks) = b;
    f->last = b;
    return b;
}

void XGDragData::clear() {
    while (Format* f = formats_) {
        // The head moves on before the node is deleted, as its next pointer goes with it.
        formats_ = f->next;
        while (Block* b = f->blocks) {
            f->blocks = b->next;
            std::free(b->data);
            delete b;
        }
        delete f;
    }
}

void XGDragData::assign(const XGDragData& other) {
    // Clearing first would destroy the source if both were the same object.
    if (&other == this) return;
    clear();
    for (Format* f = other.formats_; f; f = f->next) {
        for (Block* b = f->blocks; b; b = b->next) add(b->format, b->data, b->size, b->tag1, b->tag2);
    }
}

XGDragData::Block* XGDragData::find(uint32_t format) const {
    Format* f = findFormat(format);
    return f ? f->blocks : nullptr;
}

bool XGDragData::hasFormat(uint32_t format) const { return find(format) != nullptr; }

uint32_t XGDragData::blockCount(uint32_t format) const {
    uint32_t n = 0;
    for (Block* b = find(format); b; b = b->next) ++n;
    return n;
}

uint32_t XGDragData::formatCount() const {
    uint32_t n = 0;
    for (Format* f = formats_; f; f = f->next) ++n;
    return n;
}

void XGDragData::listFormats(uint32_t* out) const {
    for (Format* f = formats_; f; f = f->next) *out++ = f->format;
}

void XGDragData::sortBlocks(uint32_t format, int (*compare)(const Block* a, const Block* b)) {
    Format* f = findFormat(format);
    if (!f || !f->blocks || !compare) return;
    std::vector<Block*> blocks;
    for (Block* b = f->blocks; b; b = b->next) blocks.push_back(b);
    // qsort hands pointers to the elements: here pointers to block pointers.
    static thread_local int (*current)(const Block*, const Block*) = nullptr;
    // qsort passes no context, so the captureless comparator reads the function from this
    // per-thread variable.
    current = compare;
    std::qsort(blocks.data(), blocks.size(), sizeof(Block*), [](const void* a, const void* b) {
        return current(*static_cast<Block* const*>(a), *static_cast<Block* const*>(b));
    });
    // Relinks in sorted order; last must follow, or the next add would append in the middle.
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i]->next = i + 1 < blocks.size() ? blocks[i + 1] : nullptr;
    f->blocks = blocks.front();
    f->last = blocks.back();
}
