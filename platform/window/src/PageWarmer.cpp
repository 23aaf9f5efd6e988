#include "PageWarmer.h"

#include <algorithm>
#include <cstdint>

#include "platform/threads/Memory.h"

namespace platform::window {

void PageWarmer::set(const void* owner, void* memory, size_t bytes) {
    regions_.erase(std::remove_if(regions_.begin(), regions_.end(), [owner](const Region& r) { return r.owner == owner; }),
                   regions_.end());
    if (memory == nullptr || bytes == 0) return;
    auto* begin = static_cast<char*>(memory);
    regions_.push_back({owner, begin, begin + bytes});
}

size_t PageWarmer::step(size_t maxPages) {
    const size_t page = platform::pageBytes();
    size_t touched = 0;
    while (touched < maxPages && !regions_.empty()) {
        Region& r = regions_.front();
        // A write of what is there: the page becomes our own, its bytes kept.
        volatile char* p = r.next;
        *p = *p;
        ++touched;
        // On to the next page boundary, not a page further: the region may
        // start inside a page.
        const uintptr_t following = (reinterpret_cast<uintptr_t>(r.next) / page + 1) * page;
        const uintptr_t end = reinterpret_cast<uintptr_t>(r.end);
        if (following >= end) regions_.erase(regions_.begin());
        else r.next = reinterpret_cast<char*>(following);
    }
    return touched;
}

}  // namespace platform::window
