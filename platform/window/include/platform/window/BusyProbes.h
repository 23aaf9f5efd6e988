#pragma once

#include <string>

// Work the UI thread has begun that ends without further input (a chooser
// checking a typed file before it answers), for test drivers that wait until
// the UI has done all it was asked.
namespace platform::window {

// A probe is asked on the UI thread and is true while its work runs;
// registered once (UI thread), never removed.
void addBusyProbe(const char* name, bool (*busy)());
// " name" for each probe that is busy now; "" when none is (UI thread).
std::string busyProbes();

}  // namespace platform::window
