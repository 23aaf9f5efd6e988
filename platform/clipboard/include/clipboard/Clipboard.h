#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The system clipboard with registered formats. For now the clipboard is
// in-process (tests drive it through clipboard/ClipboardTesting.h); a
// desktop clipboard can take its place behind the same calls.
//
// As on a desktop, one holder at a time has the clipboard open: open it,
// put or get items, close it. All calls are thread-safe; the clipboard is
// held by the thread that opened it.
namespace clipboard {

// Opens the clipboard for the calling thread (no owner window). False while
// another thread or program holds it open; true again for its holder.
bool openClipboard();

// Closes it; false when the calling thread does not hold it open.
bool closeClipboard();

// The id of the format name, the same for every call with the same name;
// 0 for a null or empty name. Ids are 0xC000 and above.
uint32_t registerClipboardFormat(const char* name);

// Puts a copy of the bytes under format, replacing an item of that format
// and keeping items of other formats. False when the caller does not hold
// the clipboard open, or format was never registered.
bool setClipboardData(uint32_t format, const void* bytes, size_t size);

// Copies the item of format into out (replacing its contents). False, out
// untouched, when the caller does not hold the clipboard open or there is
// no item of that format.
bool getClipboardData(uint32_t format, std::vector<uint8_t>& out);

}  // namespace clipboard
