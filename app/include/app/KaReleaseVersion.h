#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// The packed form of a release's version text (major << 24 | minor << 20 |
// sub << 16 | build << 8 | letter), comparable with the program's own packed
// version. The text is read in five forms, the first that fits winning:
// "2.10.3.0" (second number split into minor and sub, fourth a letter
// number), "2.3.1b", "2.3b", "2.31b", else "2.31.4b" with whatever it reads.
// The letter is 'a'..'z' (upper case lowered) or 0.
uint32_t packReleaseVersion(const char* text);

// Gives every release of the array "jxversion" and sorts it newest first:
// the larger "jxversion", then the later "release_date_unix". Entries that
// compare equal keep their order.
void packAndSortReleases(JxVariant& releases);
