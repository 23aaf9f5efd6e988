#pragma once

// AVStream filters and pins as a minidriver describes and uses them:
// descriptors (filters, pins, nodes, connections, automation tables),
// property requests and their dispatch, the standard transport's stream
// pointers over the queued frames, processing, state and power callbacks.
// Included by Ks.h.

#include <cstdint>

#include "platform/kernel/Kernel.h"
#include "platform/ks/KsTypes.h"

namespace platform::ks {

constexpr NTSTATUS STATUS_PROPSET_NOT_FOUND = kStatus(0xC0000230);
constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = kStatus(0xC0000206);
constexpr NTSTATUS STATUS_END_OF_FILE = kStatus(0xC0000011);
constexpr NTSTATUS STATUS_DEVICE_NOT_READY = kStatus(0xC00000A3);

// Device-control code of property requests: function 0 of the KS device
// type, neither buffered nor direct (input and output reach the handler as
// the caller's own pointers).
constexpr ULONG IOCTL_KS_PROPERTY = 0x002F0003;
constexpr ULONG METHOD_IN_DIRECT = 1;
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG METHOD_NEITHER = 3;

using KSSTATE = ULONG;
constexpr KSSTATE KSSTATE_STOP = 0;
constexpr KSSTATE KSSTATE_ACQUIRE = 1;
constexpr KSSTATE KSSTATE_PAUSE = 2;
constexpr KSSTATE KSSTATE_RUN = 3;

using KSPIN_DATAFLOW = ULONG;
constexpr KSPIN_DATAFLOW KSPIN_DATAFLOW_IN = 1;
constexpr KSPIN_DATAFLOW KSPIN_DATAFLOW_OUT = 2;
using KSPIN_COMMUNICATION = ULONG;
constexpr KSPIN_COMMUNICATION KSPIN_COMMUNICATION_NONE = 0;
constexpr KSPIN_COMMUNICATION KSPIN_COMMUNICATION_SINK = 1;
constexpr KSPIN_COMMUNICATION KSPIN_COMMUNICATION_BRIDGE = 4;

constexpr ULONG KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING = 0x00000001;
constexpr ULONG KSPIN_FLAG_HYPERCRITICAL_PROCESSING = 0x00000004;
constexpr ULONG KSPIN_FLAG_ASYNCHRONOUS_PROCESSING = 0x00000008;
constexpr ULONG KSPIN_FLAG_INITIATE_PROCESSING_ON_EVERY_ARRIVAL = 0x00000020;
constexpr ULONG KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY = 0x00010000;
constexpr ULONG KSPIN_FLAG_USE_STANDARD_TRANSPORT = 0x00040000;
constexpr ULONG KSPIN_FLAG_GENERATE_EOS_EVENTS = 0x00200000;

constexpr ULONG KSFILTER_NODE = 0xFFFFFFFF;
constexpr ULONG KSFILTER_DESCRIPTOR_VERSION = 0xFFFFFFFF;

// ---- property requests ------------------------------------------------

struct KSIDENTIFIER {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
using KSPROPERTY = KSIDENTIFIER;
using PKSIDENTIFIER = KSIDENTIFIER*;

constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

struct KSP_PIN {
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
};
struct KSNODEPROPERTY {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
};
struct KSNODEPROPERTY_AUDIO_CHANNEL {
    KSNODEPROPERTY NodeProperty;
    LONG Channel;
    ULONG Reserved;
};
struct KSMULTIPLE_ITEM {
    ULONG Size;  // header included
    ULONG Count;
};
struct KSPIN_CINSTANCES {
    ULONG PossibleCount;
    ULONG CurrentCount;
};
struct KSTIME {
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
};
struct KSAUDIO_POSITION {
    ULONGLONG PlayOffset;
    ULONGLONG WriteOffset;
};
static_assert(sizeof(KSPROPERTY) == 24 && sizeof(KSP_PIN) == 32 && sizeof(KSNODEPROPERTY) == 32 &&
              sizeof(KSNODEPROPERTY_AUDIO_CHANNEL) == 40 && sizeof(KSTIME) == 16 && sizeof(KSAUDIO_POSITION) == 16);

constexpr GUID KSPROPSETID_Pin{0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
constexpr GUID KSPROPSETID_Connection{0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSPROPSETID_Audio{0x45FFAAA0, 0x6E1B, 0x11D0, {0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr ULONG KSPROPERTY_PIN_CINSTANCES = 0;
constexpr ULONG KSPROPERTY_PIN_CTYPES = 1;
constexpr ULONG KSPROPERTY_PIN_DATAINTERSECTION = 4;
constexpr ULONG KSPROPERTY_PIN_GLOBALCINSTANCES = 8;
constexpr ULONG KSPROPERTY_CONNECTION_STATE = 0;
constexpr ULONG KSPROPERTY_CONNECTION_DATAFORMAT = 1;
constexpr ULONG KSPROPERTY_AUDIO_LATENCY = 1;
constexpr ULONG KSPROPERTY_AUDIO_VOLUMELEVEL = 4;
constexpr ULONG KSPROPERTY_AUDIO_POSITION = 5;
constexpr ULONG KSPROPERTY_AUDIO_MUTE = 13;

constexpr GUID KSNAME_Filter{0x9B365890, 0x165F, 0x11D0, {0xA1, 0x95, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};
constexpr GUID KSCATEGORY_AUDIO{0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSCATEGORY_CAPTURE{0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSCATEGORY_RENDER{0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSNODETYPE_ADC{0x4D837FE0, 0xC555, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSNODETYPE_DAC{0x507AE360, 0xC554, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSNODETYPE_MUTE{0x02B223C0, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSNODETYPE_VOLUME{0x3A5ACC00, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSNODETYPE_SPEAKER{0xDFF21CE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSNODETYPE_DIGITAL_AUDIO_INTERFACE{0xDFF21FE2, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSMEMORY_TYPE_KERNEL_NONPAGED{0x4A6D5FC4, 0x7895, 0x11D1, {0xB0, 0x69, 0x00, 0xA0, 0xC9, 0x06, 0x38, 0x04}};

using PFNKSHANDLER = NTSTATUS (*)(PIRP irp, PKSIDENTIFIER request, PVOID data);

struct KSPROPERTY_ITEM {
    ULONG PropertyId;
    PFNKSHANDLER GetPropertyHandler;
    ULONG MinProperty;
    ULONG MinData;
    PFNKSHANDLER SetPropertyHandler;
    PFNKSHANDLER SupportHandler;  // basic support; null: the access flags only
};
struct KSPROPERTY_SET {
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
};
struct KSAUTOMATION_TABLE {
    ULONG PropertySetsCount;
    const KSPROPERTY_SET* PropertySets;
};

// ---- descriptors ------------------------------------------------------

struct KSFILTER;
struct KSPIN;
using PKSFILTER = KSFILTER*;
using PKSPIN = KSPIN*;

struct KSFRAMING_RANGE {
    ULONG MinFrameSize;
    ULONG MaxFrameSize;
    ULONG Stepping;
};
struct KSFRAMING_RANGE_WEIGHTED {
    KSFRAMING_RANGE Range;
    ULONG InPlaceWeight;
    ULONG NotInPlaceWeight;
};
struct KS_FRAMING_ITEM {
    GUID MemoryType;
    GUID BusType;
    ULONG MemoryFlags;
    ULONG BusFlags;
    ULONG Flags;
    ULONG Frames;
    ULONG FileAlignment;
    ULONG MemoryTypeWeight;
    KSFRAMING_RANGE PhysicalRange;
    KSFRAMING_RANGE_WEIGHTED FramingRange;
};
struct KSALLOCATOR_FRAMING_EX {
    ULONG CountItems;
    ULONG PinFlags;
    ULONG OutputCompression[3];
    ULONG PinWeight;
    KS_FRAMING_ITEM FramingItem[1];
};
constexpr ULONG KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY = 0x00000002;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY = 0x80000000;

using PFNKSINTERSECTHANDLEREX = NTSTATUS (*)(PVOID context, PIRP irp, KSP_PIN* pin, const KSDATARANGE* callerRange,
                                             const KSDATARANGE* descriptorRange, ULONG bufferSize, PVOID data,
                                             ULONG* dataSize);

struct KSPIN_DISPATCH {
    NTSTATUS (*Create)(PKSPIN pin, PIRP irp);
    NTSTATUS (*Close)(PKSPIN pin, PIRP irp);
    NTSTATUS (*Process)(PKSPIN pin);
    void (*Reset)(PKSPIN pin);
    NTSTATUS (*SetDataFormat)(PKSPIN pin, KSDATAFORMAT* oldFormat, KSMULTIPLE_ITEM* oldAttributes,
                              const KSDATARANGE* range, const void* attributeRange);
    NTSTATUS (*SetDeviceState)(PKSPIN pin, KSSTATE to, KSSTATE from);
    NTSTATUS (*Connect)(PKSPIN pin);
    void (*Disconnect)(PKSPIN pin);
};

struct KSPIN_DESCRIPTOR {
    ULONG InterfacesCount;
    const void* Interfaces;
    ULONG MediumsCount;
    const void* Mediums;
    ULONG DataRangesCount;
    const KSDATARANGE* const* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
};

struct KSPIN_DESCRIPTOR_EX {
    const KSPIN_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR PinDescriptor;
    ULONG Flags;
    ULONG InstancesPossible;
    ULONG InstancesNecessary;
    const KSALLOCATOR_FRAMING_EX* AllocatorFraming;
    PFNKSINTERSECTHANDLEREX IntersectHandler;
};

struct KSNODE_DESCRIPTOR {
    const KSAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
};

struct KSTOPOLOGY_CONNECTION {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
};

struct KSFILTER_DISPATCH {
    NTSTATUS (*Create)(PKSFILTER filter, PIRP irp);
    NTSTATUS (*Close)(PKSFILTER filter, PIRP irp);
};

struct KSFILTER_DESCRIPTOR {
    const KSFILTER_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    ULONG Version;
    ULONG Flags;
    const GUID* ReferenceGuid;
    ULONG PinDescriptorsCount;
    ULONG PinDescriptorSize;
    const KSPIN_DESCRIPTOR_EX* PinDescriptors;
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG NodeDescriptorsCount;
    ULONG NodeDescriptorSize;
    const KSNODE_DESCRIPTOR* NodeDescriptors;
    ULONG ConnectionsCount;
    const KSTOPOLOGY_CONNECTION* Connections;
    const void* ComponentId;
};

// ---- filters and pins -------------------------------------------------

// What follows a pin's create name: the pin to connect and then its format.
struct KSPIN_CONNECT {
    KSIDENTIFIER Interface;
    KSIDENTIFIER Medium;
    ULONG PinId;
    ULONG Reserved;
    uint64_t PinToHandle;
    ULONG PriorityClass;
    ULONG PrioritySubClass;
};
static_assert(sizeof(KSPIN_CONNECT) == 72);

constexpr ULONG PowerDeviceD0 = 1;
constexpr ULONG PowerDeviceD3 = 4;

// A filter's Context starts as its device's; a pin's as its filter's.
struct KSFILTER {
    const KSFILTER_DESCRIPTOR* Descriptor;
    PVOID Bag;
    PVOID Context;
    PVOID HostData;  // the simulation's own
};

struct KSPIN {
    const KSPIN_DESCRIPTOR_EX* Descriptor;  // may be made private with _KsEdit
    PVOID Bag;
    PVOID Context;
    ULONG Id;
    KSPIN_COMMUNICATION Communication;
    KSDATAFORMAT* ConnectionFormat;  // FormatSize bytes
    KSPIN_DATAFLOW DataFlow;
    KSSTATE DeviceState;
    KSSTATE ClientState;
    PVOID HostData;  // the simulation's own
};

using PFNKSPINPOWER = void (*)(PKSPIN pin, ULONG deviceState);

struct KSDEVICE;
KSDEVICE* KsPinGetDevice(PKSPIN pin);
KSDEVICE* KsFilterGetDevice(PKSFILTER filter);
PKSFILTER KsPinGetParentFilter(PKSPIN pin);
// The filter or pin a request was sent to (a pin's request also has its
// filter); null for another object.
PKSFILTER KsGetFilterFromIrp(PIRP irp);
PKSPIN KsGetPinFromIrp(PIRP irp);

NTSTATUS KsRemoveItemFromObjectBag(PVOID bag, PVOID item, BOOLEAN free);
// Makes *pointer a private copy of newSize bytes (old contents kept up to
// oldSize) held by the bag; an old copy the bag held is freed.
NTSTATUS _KsEdit(PVOID bag, PVOID* pointer, ULONG newSize, ULONG oldSize, ULONG tag);

void KsPinRegisterPowerCallbacks(PKSPIN pin, PFNKSPINPOWER sleep, PFNKSPINPOWER wake);
// Asks for the pin's Process: at once on this thread, or from a worker at
// the pin's level (dispatch for dispatch-level pins, passive otherwise).
// A request while Process runs makes it run once more afterwards.
void KsPinAttemptProcessing(PKSPIN pin, BOOLEAN asynchronous);

// ---- stream pointers over the standard transport ----------------------

struct KSSTREAM_HEADER {
    ULONG Size;
    ULONG TypeSpecificFlags;
    LONGLONG PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
};
struct KSSTREAM_POINTER_OFFSET {
    UCHAR* Data;
    ULONG Count;
    ULONG Remaining;
};
struct KSSTREAM_POINTER {
    PVOID Context;  // a clone's own context bytes
    PKSPIN Pin;
    KSSTREAM_HEADER* StreamHeader;
    KSSTREAM_POINTER_OFFSET* Offset;  // OffsetIn for an input pin, OffsetOut for an output pin
    KSSTREAM_POINTER_OFFSET OffsetIn;
    KSSTREAM_POINTER_OFFSET OffsetOut;
};
using PKSSTREAM_POINTER = KSSTREAM_POINTER*;

constexpr ULONG KSSTREAM_POINTER_STATE_UNLOCKED = 0;
constexpr ULONG KSSTREAM_POINTER_STATE_LOCKED = 1;

// The frame at the leading edge (null when none has arrived beyond it).
PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN pin, ULONG state);
// Moves through the frame: an input pin's bytes taken, an output pin's bytes
// filled (its DataUsed grows); at the frame's end, or with eject, on to the
// next frame. STATUS_DEVICE_NOT_READY when no frame follows (the pointer is
// then unlocked).
NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER pointer, ULONG inUsed, ULONG outUsed, BOOLEAN eject);
NTSTATUS KsStreamPointerAdvance(PKSSTREAM_POINTER pointer);
void KsStreamPointerUnlock(PKSSTREAM_POINTER pointer, BOOLEAN eject);
// A clone holds its frame: the frame completes only once every clone of it
// is gone.
using PFNKSSTREAMPOINTER = void (*)(PKSSTREAM_POINTER pointer);
NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER pointer, PFNKSSTREAMPOINTER cancel, ULONG contextSize,
                              PKSSTREAM_POINTER* clone);
void KsStreamPointerDelete(PKSSTREAM_POINTER clone);
PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN pin);
PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER clone);

}  // namespace platform::ks
