#pragma once

// Test controls of the in-process clipboard.
namespace clipboard::testing {

// Removes every item and closes the clipboard for whoever holds it.
// Registered formats stay.
void reset();

// Acts as another program that opens the clipboard and keeps it open
// (true) or closes it again (false).
void holdOpenByOtherProgram(bool held);

}  // namespace clipboard::testing
