#pragma once

// The driver's tracing: numbered events carrying their arguments. Off unless
// a sink is installed (tests install one to read what was traced).

#include <functional>
#include <string>

#include "platform/ks/Ks.h"

namespace avstream {

const char* statusName(NTSTATUS status);
const char* stateName(ULONG state);
// Names a known format GUID (major format, sub-format, specifier), else "".
const char* formatGuidName(const GUID& guid);

using TraceSink = std::function<void(const std::string&)>;
void setTraceSink(TraceSink sink);  // empty: tracing off
bool tracing();
void trace(const std::string& text);
void traceStatus(const char* where, NTSTATUS status);
void traceRange(const char* pin, const platform::ks::KSDATARANGE_AUDIO& range);

// Names a known Kernel Streaming GUID by its class (formats, categories,
// node types, property sets, memory types), else its raw value.
std::string ksGuidName(const GUID& guid);
// Dumps of the descriptors AVStream is given: the text, then every entry.
void TraceDeviceDescriptor(const char* text, const platform::ks::KSDEVICE_DESCRIPTOR* descriptor);
void traceFilterDescriptor(const char* text, const platform::ks::KSFILTER_DESCRIPTOR* descriptor);

}  // namespace avstream
