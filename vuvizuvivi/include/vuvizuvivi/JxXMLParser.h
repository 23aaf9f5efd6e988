#pragma once
// Reading XML documents into object trees with Expat.
#include <cstdint>

#include "vuvizuvivi/IJxFile.h"
#include "vuvizuvivi/JxXMLFactory.h"

namespace jxdrv {

// Deepest element nesting accepted; deeper documents are refused as not
// well-formed, since finishing, writing and deleting a tree recurse.
inline constexpr uint32_t kMaxXmlDepth = 512;

// Parses length bytes (encoding from the document). *root receives the
// document element; the caller owns that tree, also after a failure.
// 0; kXmlNotWellFormed for Expat's errors; the factory's status when an object
// could not be made; kFailure when memory ran out.
int32_t parseXmlText(const char* text, uint32_t length, JxXMLFactory& factory, JxXMLObject** root,
                     bool keepText, bool keepAttributes);

// Reads the open file from its position to the end, then parseXmlText.
// kBadPath without file, kFailure above 4 GiB or without memory, kReadFault
// when fewer bytes came than its size promised.
int32_t parseXmlFile(IJxFile* file, JxXMLFactory& factory, JxXMLObject** root, bool keepText,
                     bool keepAttributes);

} // namespace jxdrv
