#pragma once

// Test hooks of the OLE layer.
namespace platform::ole::testing {

// After skip more successful allocations of global (task) memory, the next
// one fails; -1 turns the fault off.
void failGlobalAllocAfter(int skip);
void failTaskAllocAfter(int skip);
// Whether coCreateInstance can make the drag-image service.
void setDragImageServiceAvailable(bool available);

}  // namespace platform::ole::testing
