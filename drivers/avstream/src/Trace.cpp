/*
 * Turns status codes, stream states, GUIDs and whole KS descriptor tables into text and hands each
 * piece to one replaceable sink. Everything ends in trace(), which reads an atomic flag first,
 * then copies the sink pointer under a mutex and calls the sink with the mutex released. The
 * descriptor walkers check the flag up front, so no strings are built while no sink is set. The
 * device walker passes its filter descriptors one by one to the filter walker, which can also be
 * called by itself.
 */
#include "drivers/avstream/Trace.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace avstream {

using namespace platform::ks;

namespace {
// Guards sinkPtr. It is held to swap or copy the pointer, never while the sink runs.
std::mutex sinkMutex;
// Shared ownership keeps a sink alive for a trace() call already using it when setTraceSink
// replaces it. The old sink can therefore still receive a text just after the replacement.
std::shared_ptr<TraceSink> sinkPtr;
// Lets callers skip building text without taking the mutex. It is written with the mutex held, so
// it agrees with sinkPtr whenever the mutex is free.
std::atomic<bool> enabled{false};
}  // namespace

const char* statusName(NTSTATUS status) {
    // NTSTATUS is signed and error codes are negative in it, so the cast is what lets the 0x8...
    // and 0xC... labels match. A code not listed here still yields a string, so callers can append
    // the result without a null check.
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

// Takes the raw number, so a value outside 0 to 3 gives "Unknown" instead of failing.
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
    // Empty, not null, for an unknown GUID: ksGuidName tests the first character, and traceRange
    // prints the result with %s.
    return "";
}

void setTraceSink(TraceSink sink) {
    std::lock_guard<std::mutex> hold(sinkMutex);
    // An empty sink clears the pointer, which turns tracing off.
    sinkPtr = sink ? std::make_shared<TraceSink>(std::move(sink)) : nullptr;
    enabled = static_cast<bool>(sinkPtr);
}

// Relaxed order is enough because the flag protects no data: trace() fetches the sink under the
// mutex. A stale value costs at most a lost text or a needless lock.
bool tracing() { return enabled.load(std::memory_order_relaxed); }

void trace(const std::string& text) {
    if (!tracing()) {
        return;
    }
    std::shared_ptr<TraceSink> sink;
    {
        // The copy is made under the lock and the call after it, so a sink may call setTraceSink
        // without deadlocking on this non-recursive mutex. Two threads can be inside the sink at
        // once, so the sink must do its own locking.
        std::lock_guard<std::mutex> hold(sinkMutex);
        sink = sinkPtr;
    }
    // The sink may have been removed after the flag was read; the text is then dropped.
    if (sink) {
        (*sink)(text);
    }
}

// where must not be null, since a std::string is built from it.
void traceStatus(const char* where, NTSTATUS status) {
    if (tracing()) {
        trace(std::string(where) + " " + statusName(status));
    }
}

void traceRange(const char* pin, const KSDATARANGE_AUDIO& r) {
    if (!tracing()) {
        return;
    }
    // snprintf cuts the text at 159 characters, so a long pin name loses the tail of the line and
    // cannot overrun the buffer.
    char text[160];
    snprintf(text, sizeof text, "%s range %s channels %u bits %u-%u rate %u-%u", pin,
             formatGuidName(r.DataRange.Specifier), r.MaximumChannels, r.MinimumBitsPerSample, r.MaximumBitsPerSample,
             r.MinimumSampleFrequency, r.MaximumSampleFrequency);
    trace(text);
}

// Tries the format names, then the table, then falls back to the hexadecimal form, so the result
// is not empty for any GUID.
std::string ksGuidName(const GUID& g) {
    struct Known {
        const GUID* guid;
        const char* name;
    };
    static const Known known[] = {
        {&KSCATEGORY_AUDIO, "KSCATEGORY_AUDIO"},
        {&KSCATEGORY_CAPTURE, "KSCATEGORY_CAPTURE"},
        {&KSCATEGORY_RENDER, "KSCATEGORY_RENDER"},
        {&KSNODETYPE_ADC, "KSNODETYPE_ADC"},
        {&KSNODETYPE_DAC, "KSNODETYPE_DAC"},
        {&KSNODETYPE_MUTE, "KSNODETYPE_MUTE"},
        {&KSNODETYPE_VOLUME, "KSNODETYPE_VOLUME"},
        {&KSNODETYPE_SPEAKER, "KSNODETYPE_SPEAKER"},
        {&KSNODETYPE_DIGITAL_AUDIO_INTERFACE, "KSNODETYPE_DIGITAL_AUDIO_INTERFACE"},
        {&KSPROPSETID_Pin, "KSPROPSETID_Pin"},
        {&KSPROPSETID_Connection, "KSPROPSETID_Connection"},
        {&KSPROPSETID_Audio, "KSPROPSETID_Audio"},
        {&KSNAME_Filter, "KSNAME_Filter"},
        {&KSMEMORY_TYPE_KERNEL_NONPAGED, "KSMEMORY_TYPE_KERNEL_NONPAGED"},
    };
    if (const char* format = formatGuidName(g); *format) {
        return format;
    }
    for (const Known& k : known) {
        if (*k.guid == g) return k.name;
    }
    // The braced form takes 38 characters and the terminator, 39 of the 40 bytes.
    char text[40];
    snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

namespace {

// "none" marks an absent pointer, which differs from a GUID that is present but null
// ("GUID_NULL").
std::string guidOf(const GUID* g) { return g ? ksGuidName(*g) : "none"; }

void traceAutomation(const std::string& owner, const KSAUTOMATION_TABLE* table) {
    // A missing table gets its own line, while a table with no property sets prints nothing.
    if (!table) {
        trace(owner + " automation: none");
        return;
    }
    for (ULONG s = 0; s < table->PropertySetsCount; ++s) {
        const KSPROPERTY_SET& set = table->PropertySets[s];
        trace(owner + " property set " + guidOf(set.Set));
        for (ULONG i = 0; i < set.PropertiesCount; ++i) {
            // Handlers are shown by presence. Property 5 with only a get handler and minimum sizes
            // 24 and 4 reads "property 5 get min 24/4" after the owner.
            const KSPROPERTY_ITEM& item = set.PropertyItem[i];
            trace(owner + "  property " + std::to_string(item.PropertyId) + (item.GetPropertyHandler ? " get" : "") +
                  (item.SetPropertyHandler ? " set" : "") + (item.SupportHandler ? " support" : "") + " min " +
                  std::to_string(item.MinProperty) + "/" + std::to_string(item.MinData));
        }
    }
}

const char* flowName(ULONG flow) {
    return flow == KSPIN_DATAFLOW_IN ? "KSPIN_DATAFLOW_IN" : flow == KSPIN_DATAFLOW_OUT ? "KSPIN_DATAFLOW_OUT" : "?";
}

const char* communicationName(ULONG c) {
    switch (c) {
        case KSPIN_COMMUNICATION_NONE: return "KSPIN_COMMUNICATION_NONE";
        case KSPIN_COMMUNICATION_SINK: return "KSPIN_COMMUNICATION_SINK";
        case KSPIN_COMMUNICATION_BRIDGE: return "KSPIN_COMMUNICATION_BRIDGE";
        default: return "?";
    }
}

// KSFILTER_NODE is the all-ones ULONG that stands for the filter itself in a connection, so it is
// named instead of printed as a huge node number.
std::string nodeName(ULONG node) { return node == KSFILTER_NODE ? "KSFILTER_NODE" : "node " + std::to_string(node); }

}  // namespace

void TraceDeviceDescriptor(const char* text, const KSDEVICE_DESCRIPTOR* d) {
    if (!tracing() || !d) {
        return;
    }
    trace(text);
    const KSDEVICE_DISPATCH* x = d->Dispatch;
    // Handlers that are not set are left out, and a null dispatch table leaves just the label.
    trace(std::string("device dispatch:") + (x && x->Add ? " Add" : "") + (x && x->Start ? " Start" : "") +
          (x && x->Stop ? " Stop" : "") + (x && x->SurpriseRemoval ? " SurpriseRemoval" : "") +
          (x && x->QueryPower ? " QueryPower" : "") + (x && x->SetPower ? " SetPower" : ""));
    trace("filter descriptors: " + std::to_string(d->FilterDescriptorsCount));
    for (ULONG i = 0; i < d->FilterDescriptorsCount; ++i) {
        // A null entry is skipped without a line, by the check at the top of
        // traceFilterDescriptor.
        traceFilterDescriptor("filter", d->FilterDescriptors[i]);
    }
}

void traceFilterDescriptor(const char* text, const KSFILTER_DESCRIPTOR* d) {
    // Checked again here because callers can reach this function without going through
    // TraceDeviceDescriptor.
    if (!tracing() || !d) {
        return;
    }
    trace(text);
    trace(std::string("filter dispatch:") + (d->Dispatch && d->Dispatch->Create ? " Create" : "") +
          (d->Dispatch && d->Dispatch->Close ? " Close" : ""));
    traceAutomation("filter", d->AutomationTable);
    for (ULONG p = 0; p < d->PinDescriptorsCount; ++p) {
        const KSPIN_DESCRIPTOR_EX& pin = d->PinDescriptors[p];
        const std::string owner = "pin " + std::to_string(p);
        const KSPIN_DISPATCH* x = pin.Dispatch;
        trace(owner + " dispatch:" + (x && x->Create ? " Create" : "") + (x && x->Close ? " Close" : "") +
              (x && x->Process ? " Process" : "") + (x && x->Reset ? " Reset" : "") +
              (x && x->SetDataFormat ? " SetDataFormat" : "") + (x && x->SetDeviceState ? " SetDeviceState" : "") +
              (x && x->Disconnect ? " Disconnect" : ""));
        traceAutomation(owner, pin.AutomationTable);
        const KSPIN_DESCRIPTOR& pd = pin.PinDescriptor;
        trace(owner + " interfaces " + std::to_string(pd.InterfacesCount) + " mediums " +
              std::to_string(pd.MediumsCount));
        for (ULONG r = 0; r < pd.DataRangesCount; ++r) {
            const KSDATARANGE& range = *pd.DataRanges[r];
            trace(owner + " range " + std::to_string(r) + " size " + std::to_string(range.FormatSize) + " flags " +
                  std::to_string(range.Flags) + " " + ksGuidName(range.MajorFormat) + " " +
                  ksGuidName(range.SubFormat) + " " + ksGuidName(range.Specifier));
            // FormatSize tells how much memory really stands behind the base reference. A bare
            // 64-byte KSDATARANGE has no channel, bit or rate fields, and the cast below would
            // read past its end.
            if (range.FormatSize >= sizeof(KSDATARANGE_AUDIO)) {
                traceRange(owner.c_str(), reinterpret_cast<const KSDATARANGE_AUDIO&>(range));
            }
        }
        trace(owner + " " + flowName(pd.DataFlow) + " " + communicationName(pd.Communication) + " category " +
              guidOf(pd.Category) + " name " + guidOf(pd.Name));
        // The longest result, with eight hex digits and two ten-digit counts, is 49 characters.
        char flags[96];
        snprintf(flags, sizeof flags, " flags 0x%X instances %u/%u", pin.Flags, pin.InstancesPossible,
                 pin.InstancesNecessary);
        trace(owner + flags);
        if (const KSALLOCATOR_FRAMING_EX* f = pin.AllocatorFraming) {
            // Only the first framing item is traced, even if the structure holds more.
            const KS_FRAMING_ITEM& item = f->FramingItem[0];
            trace(owner + " framing " + ksGuidName(item.MemoryType) + " frames " + std::to_string(item.Frames) +
                  " size " + std::to_string(item.FramingRange.Range.MinFrameSize) + "-" +
                  std::to_string(item.FramingRange.Range.MaxFrameSize));
        }
        trace(owner + (pin.IntersectHandler ? " intersection handler" : " no intersection handler"));
    }
    for (ULONG c = 0; c < d->CategoriesCount; ++c) {
        trace("category " + ksGuidName(d->Categories[c]));
    }
    for (ULONG n = 0; n < d->NodeDescriptorsCount; ++n) {
        const KSNODE_DESCRIPTOR& node = d->NodeDescriptors[n];
        trace("node " + std::to_string(n) + " " + guidOf(node.Type) + " name " + guidOf(node.Name));
        traceAutomation("node " + std::to_string(n), node.AutomationTable);
    }
    // Node numbers match those printed by the loop above. Where an end is KSFILTER_NODE, its pin
    // number is one of the filter's own pins.
    for (ULONG c = 0; c < d->ConnectionsCount; ++c) {
        const KSTOPOLOGY_CONNECTION& k = d->Connections[c];
        trace("connection " + nodeName(k.FromNode) + " pin " + std::to_string(k.FromNodePin) + " -> " +
              nodeName(k.ToNode) + " pin " + std::to_string(k.ToNodePin));
    }
}

}  // namespace avstream
