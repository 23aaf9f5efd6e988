#pragma once

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"

// Reads a saved undo history back into a variant tree. Strings and byte
// buffers are both raw bytes on the wire, strings with one terminating NUL:
// a raw that is valid UTF-8 ending in its only NUL comes back as a string,
// every other raw as a buffer holding all its bytes. (Reading every raw as
// text would cut binary data such as a preset at its first zero byte.)
// False, with out null, when the bytes are not one whole MessagePack value.
bool readUndoHistory(const JxBuffer& in, JxVariant& out);
