#pragma once

#include <cstddef>
#include <cstdint>

#include "corelib/containers/JxSmallBlock.h"

// The pool behind jxSmallBlockAllocate, built in every configuration so that
// its tests run under the sanitizers too (the public calls bypass it there).
//
// Each thread keeps one free list per size class (16-byte steps up to 128
// bytes, powers of two above) and carves new
// blocks from its current slab with a bump pointer. A block freed on another
// thread joins the freeing thread's list. A thread that ends hands its lists
// and the rest of its slab to a global depot, which threads draw on before
// carving a new slab.
namespace jxsmallpool {

constexpr std::size_t kSlabBytes = 64 * 1024;

// size 1 .. kJxPooledBlockMax; null when out of memory.
void* allocate(std::size_t size) noexcept;
// size as allocated.
void release(void* block, std::size_t size) noexcept;
// Slabs taken from malloc so far by every thread (they are never returned).
uint64_t slabCount() noexcept;

}  // namespace jxsmallpool
