/*
 * Reads the system's page size once and uses it to trim a byte range to whole pages before asking
 * the kernel to populate them for writing.
 */
#include "platform/threads/Memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace platform {

size_t pageBytes() {
    static const size_t bytes = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<size_t>(size) : size_t{4096};
    }();
    return bytes;
}

bool prefaultPages(void* memory, size_t bytes) {
    if (memory == nullptr || bytes == 0) return false;
    const uintptr_t page = pageBytes();
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    if (bytes > UINTPTR_MAX - start) return false;
    // Start rounds up, end rounds down: with 4096-byte pages, 100 to 9000 becomes 4096 to 8192,
    // one page.
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t end = (start + bytes) & ~(page - 1);
    if (first >= end) return false;
    return madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
}

}  // namespace platform
