#pragma once

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxDictionary.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// Locators of files ("file" URLs) and of objects inside a connected unit:
//   jxdevice://0x%08x:%s/preset/%d/%d   jxdevice://0x%08x:/preset/%d/%d
//   jxdevice://0x%08x:/preset/%d        jxdevice://0x%08x:/ir/%d
//   jxdevice://0x%08x:/globals
// Results are dictionaries of uint32 numbers and strings:
//   file:   {"type": 1, "path"}
//   device: {"type": 2, "device", "udid", "object", "folder", "index"}
//           ("globals" has no "folder" and no "index"; an absent number is
//           0xFFFFFFFF). Pure functions: any thread.
using JxResourceInfo = JxDictionary<JxString, JxVariant>;

constexpr uint32_t kResourceFile = 1;
constexpr uint32_t kResourceDevice = 2;
constexpr uint32_t kResourceNoNumber = 0xFFFFFFFFu;

// Empties out and fills it; true when the locator was understood. On false
// out holds nothing or what was set before the failure. Schemes are
// case-sensitive.
bool parseResourceUri(const JxString& locator, JxResourceInfo& out);
// The "jxdevice" part: authority "<model id>[:<identifier>]" and the path
// after the authority's "/".
bool parseDeviceUri(const JxString& authority, const JxString& path, JxResourceInfo& out);
// Every "%" followed by two hexadecimal digits becomes that byte.
JxString percentDecode(const JxString& text);
// Empties parts and appends the pieces between "/" ("a/b/" gives a, b, "").
void splitPath(const JxString& text, JxArray<JxString>& parts);
