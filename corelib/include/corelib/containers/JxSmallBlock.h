#pragma once

#include <bit>
#include <cstddef>
#include <cstdlib>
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(KASMO_NO_SMALL_POOL)
#define KASMO_SMALL_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KASMO_SMALL_POOL_OFF 1
#endif
#endif

// The calling thread's free lists, which the calls below reach inline: a
// tree's hundreds of blocks each cost a few instructions rather than a call.
// The rest of the pool lives in JxSmallPool.cpp.
namespace jxsmallpool {

constexpr std::size_t kGranule = 16;
constexpr std::size_t kSmallClassCount = 8;  // 16 .. 128 bytes in steps of 16
constexpr std::size_t kClassCount = 13;      // then 256 .. 4096 bytes, doubling

struct FreeBlock {
    FreeBlock* next;
};

// Trivial and constant-initialised, so reaching it costs no guard.
struct ThreadCache {
    FreeBlock* heads[kClassCount];
    char* bump;
    char* end;
    int state;   // 0 new, 1 registered for hand-over, 2 handed over (thread ending)
};

// Initial-exec: the library is built position-independent, and the general
// TLS model would cost a call on every allocation.
extern thread_local constinit ThreadCache tCache __attribute__((tls_model("initial-exec")));

// The slow paths: class c's list is empty; the thread is new or ending.
void* refill(ThreadCache& t, std::size_t c) noexcept;
void releaseUnregistered(ThreadCache& t, FreeBlock* b, std::size_t c) noexcept;

inline std::size_t classOf(std::size_t size) {
    return size <= kJxSmallBlockMax ? (size - 1) / kGranule
                                    : static_cast<std::size_t>(std::bit_width(size - 1));
}

}  // namespace jxsmallpool

// Null when out of memory. size 0 is taken as 1.
inline void* jxSmallBlockAllocate(std::size_t size) noexcept {
#ifdef KASMO_SMALL_POOL_OFF
    return std::malloc(size ? size : 1);
#else
    if (size > kJxPooledBlockMax) return std::malloc(size);
    const std::size_t c = jxsmallpool::classOf(size ? size : 1);
    jxsmallpool::ThreadCache& t = jxsmallpool::tCache;
    if (jxsmallpool::FreeBlock* b = t.heads[c]) {
        t.heads[c] = b->next;
        return b;
    }
    return jxsmallpool::refill(t, c);
#endif
}

// The blocks come from classes' operator new (JX_SMALL_BLOCK_NEW): GCC
// takes their free() for a mismatched release once both are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// size must be the size the block was allocated with; null is ignored.
inline void jxSmallBlockFree(void* block, std::size_t size) noexcept {
#ifdef KASMO_SMALL_POOL_OFF
    std::free(block);
#else
    if (!block) return;
    if (size > kJxPooledBlockMax) {
        std::free(block);
        return;
    }
    const std::size_t c = jxsmallpool::classOf(size ? size : 1);
    jxsmallpool::ThreadCache& t = jxsmallpool::tCache;
    auto* b = static_cast<jxsmallpool::FreeBlock*>(block);
    if (t.state != 1) [[unlikely]] {
        jxsmallpool::releaseUnregistered(t, b, c);
        return;
    }
    b->next = t.heads[c];
    t.heads[c] = b;
#endif
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Whether blocks come from the pool in this build.
inline bool jxSmallBlockPoolEnabled() noexcept {
#ifdef KASMO_SMALL_POOL_OFF
    return false;
#else
    return true;
#endif
}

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
