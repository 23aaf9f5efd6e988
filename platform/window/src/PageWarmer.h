#pragma once

#include <cstddef>
#include <vector>

namespace platform::window {

// Memory a coming paint will read or write, faulted in a few pages at a time
// ahead of it: a fresh page's first touch is costly, and a frame's worth of
// them in one paint kept the UI thread from its posts. A touch keeps every
// byte as it is. Each owner has at most one region; the owner keeps it
// mapped until it sets another or clears it. UI thread only.
class PageWarmer {
public:
    // Makes [memory, memory + bytes) owner's region, in place of any before;
    // a null memory or zero bytes clears it.
    void set(const void* owner, void* memory, size_t bytes);
    // Whether any region has pages not yet touched.
    bool pending() const { return !regions_.empty(); }
    // Touches up to maxPages pages, oldest region first; how many it touched.
    size_t step(size_t maxPages);

private:
    struct Region {
        const void* owner;
        char* next;   // the first byte of the next page to touch
        char* end;
    };
    std::vector<Region> regions_;
};

}  // namespace platform::window
