#pragma once

#include <cstddef>

namespace platform {

// The system's page size in bytes (4096 where it cannot be read).
size_t pageBytes();

// Maps the whole pages inside [memory, memory + bytes) in one call, keeping
// every byte: each fresh page otherwise costs a fault on its first touch,
// dear on a virtual machine. False when nothing was mapped (no whole page in
// the range, or a system without the call): the pages then come on first
// touch, as before. Any thread.
bool prefaultPages(void* memory, size_t bytes);

}  // namespace platform
