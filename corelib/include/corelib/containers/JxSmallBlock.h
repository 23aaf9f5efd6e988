#pragma once

#include <cstddef>
#include <new>

// Small blocks (up to kJxSmallBlockMax bytes) for the many little objects of
// variant trees: tree nodes, strings and their bodies, arrays, dictionaries,
// buffers and hash entries. They come from a per-thread pool in 16-byte
// classes, and so do blocks up to kJxPooledBlockMax bytes (array storage, a
// dictionary's nodes made together) in power-of-two classes, so that a
// tree's many middle-sized blocks stay out of malloc's slower bins; larger
// sizes go to malloc. A pooled block is never handed to realloc or free. A block may be freed on any thread
// (it joins that thread's pool). The pool is off in builds with ASan or
// TSan and with the KASMO_SMALL_POOL option off, so that sanitizers and
// valgrind see every allocation; these calls are then malloc and free.
constexpr std::size_t kJxSmallBlockMax = 128;
constexpr std::size_t kJxPooledBlockMax = 4096;

// Null when out of memory. size 0 is taken as 1.
void* jxSmallBlockAllocate(std::size_t size) noexcept;
// size must be the size the block was allocated with; null is ignored.
void jxSmallBlockFree(void* block, std::size_t size) noexcept;
// Whether blocks come from the pool in this build.
bool jxSmallBlockPoolEnabled() noexcept;

// Class-level allocation through the small-block pool. Deleting through a
// base pointer needs a virtual destructor, as it does anyway, so the size
// handed back is the one allocated. Placement forms stay available.
#define JX_SMALL_BLOCK_NEW(Class)                                                           \
    static void* operator new(std::size_t n) {                                              \
        void* p = jxSmallBlockAllocate(n);                                                   \
        if (!p) throw std::bad_alloc();                                                      \
        return p;                                                                            \
    }                                                                                        \
    static void* operator new(std::size_t n, const std::nothrow_t&) noexcept {               \
        return jxSmallBlockAllocate(n);                                                      \
    }                                                                                        \
    static void* operator new(std::size_t, void* where) noexcept { return where; }           \
    static void operator delete(void* p, std::size_t n) noexcept { jxSmallBlockFree(p, n); } \
    static void operator delete(void* p, const std::nothrow_t&) noexcept {                   \
        jxSmallBlockFree(p, sizeof(Class));                                                  \
    }                                                                                        \
    static void operator delete(void*, void*) noexcept {}
