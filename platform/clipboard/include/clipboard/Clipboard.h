#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The system clipboard with registered formats. Once the windowing layer
// has a display open, the desktop's CLIPBOARD selection backs these calls
// on the UI thread (registered formats travel as targets of their own
// name, text as the usual text targets); without one, or when a test asks
// for it (clipboard/ClipboardTesting.h), an in-process clipboard does.
//
// As on a desktop, one holder at a time has the clipboard open: open it,
// put or get items, close it. All calls are thread-safe; the clipboard is
// held by the thread that opened it.
namespace clipboard {

// The standard text format: UTF-16 code units (host order), NUL-terminated.
constexpr uint32_t kFormatUnicodeText = 13;

// Opens the clipboard for the calling thread (no owner window). False while
// another thread or program holds it open; true again for its holder.
bool openClipboard();

// Closes it; false when the calling thread does not hold it open.
bool closeClipboard();

// The id of the format name, the same for every call with the same name;
// 0 for a null or empty name. Ids are 0xC000 and above.
uint32_t registerClipboardFormat(const char* name);

// Removes every item; the caller then owns the clipboard. False when the
// caller does not hold it open.
bool emptyClipboard();

// Puts a copy of the bytes under format, replacing an item of that format
// and keeping items of other formats. False when the caller does not hold
// the clipboard open, or format is neither the text format nor registered.
bool setClipboardData(uint32_t format, const void* bytes, size_t size);

// Copies the item of format into out (replacing its contents). False, out
// untouched, when the caller does not hold the clipboard open or there is
// no item of that format.
bool getClipboardData(uint32_t format, std::vector<uint8_t>& out);

}  // namespace clipboard
