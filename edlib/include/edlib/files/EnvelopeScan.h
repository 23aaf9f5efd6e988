#pragma once

#include <cstdint>

#include "corelib/files/IJxFile.h"
#include "corelib/text/JxString.h"

// What the scan reads of a file at most: its first kEnvelopeScanHeadBytes
// and, when the root object goes on past them, its last kEnvelopeScanTailBytes.
constexpr uint32_t kEnvelopeScanHeadBytes = 1u << 20;
constexpr uint32_t kEnvelopeScanTailBytes = 64u << 10;

// The schema of an open file of any size, from a bounded part of it read in
// pieces without parsing: 0 and schema (at most its first 64 bytes) when the
// root object's last "schema" member is a plain ASCII string; 1 when an
// escaped or non-ASCII member name or schema leaves it to the full reader, or
// when the schema is not found in the part read of a larger file;
// kEnvelopeNotEnvelope (JxFileEnvelope.h) when no text the readers accept
// has a schema; or the file's read error. A file whose root object ends in
// the head is judged whole: whenever peekEnvelopeHeader finds a schema this
// finds the same or answers 1. In a larger file the root's members after
// the head are seen only in the tail. No state: any thread, one file at a time.
int32_t scanEnvelopeSchema(IJxFile& file, JxString& schema);
