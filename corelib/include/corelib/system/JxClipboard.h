#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/text/JxString.h"

// Items of the editor's own registered clipboard formats: a 32-bit value
// chosen by the writer followed by a byte string. Formats are registered by
// name once (the table of names lives for the process); items are put and
// taken on the UI thread.

// Clipboard status codes (they continue the file error range).
enum eJxClipboardError : int32_t {
    kJxClipboardOpenFailed = -500,   // another holder has the clipboard open
    kJxClipboardNotPut = -501,       // unregistered format, or the clipboard refused the item
    kJxClipboardNoItem = -502,       // unregistered format, no item, or one under 4 bytes
};

// The id registered for name; 0 when it never was.
uint32_t clipboardFormatId(const JxString& name);

// Registers name with the clipboard and remembers its id; false when the
// clipboard cannot be opened or gives no id. Registering again is harmless.
bool registerClipboardFormat(const JxString& name);

// Puts {value, bytes} under the registered format, keeping items of other
// formats. 0, -500 or -501.
int32_t writeClipboardData(const JxString& formatName, int32_t value, const JxBuffer& bytes);

// Takes the item of the registered format: value gets its first 4 bytes and
// the rest is appended to bytes (not emptied first). 0, -500, -502, or -2
// when bytes cannot take them; on failure value and bytes are left as they were.
int32_t readClipboardData(const JxString& formatName, int32_t& value, JxBuffer& bytes);
