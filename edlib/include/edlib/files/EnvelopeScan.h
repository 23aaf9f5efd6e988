#pragma once

#include <cstdint>

#include "corelib/files/IJxFile.h"
#include "corelib/text/JxString.h"

// The schema of an open file of any size, read from its start in 64 KB pieces
// without parsing: 0 and schema (at most its first 64 bytes) when the root
// object's last "schema" member is a plain ASCII string; 1 when an escaped
// or non-ASCII member name or schema leaves it to the full reader;
// kEnvelopeNotEnvelope (JxFileEnvelope.h) when no text the readers accept
// has a schema; or the file's read error. Whenever peekEnvelopeHeader finds
// a schema this finds the same or answers 1; the rest of the text is not
// checked. No state: any thread, one file at a time.
int32_t scanEnvelopeSchema(IJxFile& file, JxString& schema);
