#pragma once

// What the fuzz targets of the kernel-side code share: the input read a byte
// or a word at a time (zeros once it runs out), and the crash on any kernel
// violation.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kernel/KernelSim.h"

namespace kernel_fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(byte()) << (8 * i);
        return w;
    }
    void bytes(uint8_t* to, size_t n) {
        for (size_t i = 0; i < n; ++i) to[i] = byte();
    }
    size_t left() const { return size_ - at_; }
    // Up to n bytes; *got says how many there were.
    const uint8_t* take(size_t n, size_t* got) {
        n = std::min(n, left());
        *got = n;
        const uint8_t* p = data_ + at_;
        at_ += n;
        return p;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Each problem printed, then the crash the fuzzer reports.
inline void abortOn(const std::vector<std::string>& problems) {
    for (const auto& p : problems) {
        fprintf(stderr, "%s\n", p.c_str());
    }
    if (!problems.empty()) {
        abort();
    }
}

inline void abortOnKernelViolations() { abortOn(platform::kernel::takeViolations()); }

}  // namespace kernel_fuzz
