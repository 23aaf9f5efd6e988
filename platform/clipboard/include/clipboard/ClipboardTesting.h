#pragma once

// Test controls of the in-process clipboard.
namespace clipboard::testing {

// Removes every item and closes the clipboard for whoever holds it.
// Registered formats stay.
void reset();

// Serves every call from the in-process clipboard (true) or lets the
// desktop clipboard serve the UI thread once a display is open (false,
// the default).
void useInProcess(bool on);

// Acts as another program that opens the clipboard and keeps it open
// (true) or closes it again (false).
void holdOpenByOtherProgram(bool held);

}  // namespace clipboard::testing
