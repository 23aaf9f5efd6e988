#pragma once

#include <cstdint>

#include "corelib/text/JxString.h"
#include "platform/modules/Module.h"

// Versions packed into 32 bits: major << 24, minor tens << 20, minor units
// << 16, build << 8, letter (0 or 'a'..'y'). 1.11 is 0x01110000.

// which 0: product name, 1: internal name; "" otherwise or for a null module.
JxString versionString(platform::modules::ModuleHandle module, int32_t which);
// "\StringFileInfo\040904b0\ProductName" or "...\InternalName"; "" when the
// module has no such string or it is empty or over 255 characters.
JxString versionResourceString(platform::modules::ModuleHandle module, const char* subBlock);
// The module's packed product version; 0 on any failure. A null module
// names the running program.
uint32_t versionNumber(platform::modules::ModuleHandle module);
// Packs a product version: the letter is revision mod 26 ('a' for 1, none for 0).
uint32_t packVersion(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision);
// "1.11", "1.11.3", "1.11.3b".
JxString formatVersion(uint32_t packed);

// Opens a document or address with the desktop's default handler.
bool openWithShell(const JxString& path);
// Starts a program from a command line split at white space (double quotes
// group words); no shell is involved. True when the process was started.
bool runProgram(const JxString& commandLine);
