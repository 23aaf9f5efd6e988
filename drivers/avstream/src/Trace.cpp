#include "drivers/avstream/Trace.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace avstream {

using namespace platform::ks;

namespace {
std::mutex sinkMutex;
std::shared_ptr<TraceSink> sinkPtr;
std::atomic<bool> enabled{false};
}  // namespace

const char* statusName(NTSTATUS status) {
    switch (static_cast<uint32_t>(status)) {
        case 0: return "STATUS_SUCCESS";
        case 0x103: return "STATUS_PENDING";
        case 0x80000005: return "*** STATUS_BUFFER_OVERFLOW ***";
        case 0xC0000010: return "STATUS_INVALID_DEVICE_REQUEST";
        case 0xC0000011: return "STATUS_END_OF_FILE";
        case 0xC0000023: return "*** STATUS_BUFFER_TOO_SMALL ***";
        case 0xC0000034: return "*** STATUS_OBJECT_NAME_NOT_FOUND ***";
        case 0xC00000A3: return "STATUS_DEVICE_NOT_READY";
        case 0xC0000225: return "*** STATUS_NOT_FOUND ***";
        case 0xC0000230: return "*** STATUS_PROPSET_NOT_FOUND ***";
        case 0xC0000272: return "*** STATUS_NO_MATCH ***";
        case 0xC00002D3: return "STATUS_POWER_STATE_INVALID";
        default: return "*** Unknown status ***";
    }
}

const char* stateName(ULONG state) {
    switch (state) {
        case 0: return "KSSTATE_STOP";
        case 1: return "KSSTATE_ACQUIRE";
        case 2: return "KSSTATE_PAUSE";
        case 3: return "KSSTATE_RUN";
        default: return "Unknown";
    }
}

const char* formatGuidName(const GUID& g) {
    if (g == KSDATAFORMAT_TYPE_AUDIO) return "KSDATAFORMAT_TYPE_AUDIO";
    if (g == KSDATAFORMAT_SUBTYPE_PCM) return "KSDATAFORMAT_SUBTYPE_PCM";
    if (g == KSDATAFORMAT_SUBTYPE_ANALOG) return "KSDATAFORMAT_SUBTYPE_ANALOG";
    if (g == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) return "KSDATAFORMAT_SPECIFIER_WAVEFORMATEX";
    if (g == KSDATAFORMAT_SPECIFIER_DSOUND) return "KSDATAFORMAT_SPECIFIER_DSOUND";
    if (g == KSDATAFORMAT_SPECIFIER_NONE) return "KSDATAFORMAT_SPECIFIER_NONE";
    if (g == kGuidNull) return "GUID_NULL";
    return "";
}

void setTraceSink(TraceSink sink) {
    std::lock_guard<std::mutex> hold(sinkMutex);
    sinkPtr = sink ? std::make_shared<TraceSink>(std::move(sink)) : nullptr;
    enabled = static_cast<bool>(sinkPtr);
}

bool tracing() { return enabled.load(std::memory_order_relaxed); }

void trace(const std::string& text) {
    if (!tracing()) {
        return;
    }
    std::shared_ptr<TraceSink> sink;
    {
        std::lock_guard<std::mutex> hold(sinkMutex);
        sink = sinkPtr;
    }
    if (sink) {
        (*sink)(text);
    }
}

void traceStatus(const char* where, NTSTATUS status) {
    if (tracing()) {
        trace(std::string(where) + " " + statusName(status));
    }
}

void traceRange(const char* pin, const KSDATARANGE_AUDIO& r) {
    if (!tracing()) {
        return;
    }
    char text[160];
    snprintf(text, sizeof text, "%s range %s channels %u bits %u-%u rate %u-%u", pin,
             formatGuidName(r.DataRange.Specifier), r.MaximumChannels, r.MinimumBitsPerSample, r.MaximumBitsPerSample,
             r.MinimumSampleFrequency, r.MaximumSampleFrequency);
    trace(text);
}

}  // namespace avstream
