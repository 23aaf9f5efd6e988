/*
 * Declares the C-style contract between a driver and the simulated framework: opaque handles,
 * parameter structures with inline initialisers, and the functions that take both. Control starts
 * in the driver's entry point, which passes a WDF_DRIVER_CONFIG to WdfDriverCreate; the device-add
 * callback named there then receives a WDFDEVICE_INIT, sets it up and gives it to WdfDeviceCreate.
 * Queues created on the device hand requests to driver callbacks, and the driver completes, parks,
 * forwards or sends them on to an I/O target. The inline initialisers overwrite a structure's
 * earlier contents, so they have to run before any field is set.
 */
#pragma once

// The driver framework a driver of this system is written against, under
// the names the driver sources use: driver, device initialisation, device,
// typed contexts, file objects, queues, requests, memory objects, the
// Parameters registry key, device interfaces, idle and wake settings and
// I/O targets. The framework runs in the test process on the simulated
// kernel (platform/kernel); WdfHost.h loads a driver and drives it.
//
// Misuse that a real framework catches (a request completed twice, a
// buffer asked for beyond the request's) is a recorded kernel violation.

#include <cstddef>
#include <cstdint>

#include "platform/kernel/Kernel.h"

// Handles.
using WDFOBJECT = void*;
using WDFCONTEXT = void*;
// Declares an incomplete struct and makes the handle a pointer to it, so a WDFQUEUE can't be
// passed where a WDFREQUEST is expected. Every such handle still converts implicitly to WDFOBJECT,
// which is void*; the way back needs a cast.
#define KASMO_WDF_HANDLE(name) \
    struct name##__;           \
    using name = name##__*;
// Expands to struct WDFDRIVER__ and the alias WDFDRIVER for a pointer to it.
KASMO_WDF_HANDLE(WDFDRIVER)
KASMO_WDF_HANDLE(WDFDEVICE)
KASMO_WDF_HANDLE(WDFQUEUE)
KASMO_WDF_HANDLE(WDFREQUEST)
KASMO_WDF_HANDLE(WDFFILEOBJECT)
KASMO_WDF_HANDLE(WDFMEMORY)
KASMO_WDF_HANDLE(WDFKEY)
KASMO_WDF_HANDLE(WDFIOTARGET)
KASMO_WDF_HANDLE(WDFCMRESLIST)
#undef KASMO_WDF_HANDLE

struct DRIVER_OBJECT {
    PVOID DriverExtension;
    const char* ServiceName;
};
using PDRIVER_OBJECT = DRIVER_OBJECT*;
// Incomplete here, so driver code can only hold a pointer to it and pass that to the functions
// below.
struct WDFDEVICE_INIT;
using PWDFDEVICE_INIT = WDFDEVICE_INIT*;

// WdfUseDefault is non-zero, so a plain truth test takes it for true; compare with the named
// values. A zeroed field reads as WdfFalse rather than as the default, which is why initialisers
// below set WdfUseDefault explicitly.
enum WDF_TRI_STATE { WdfFalse = 0, WdfTrue = 1, WdfUseDefault = 2 };
constexpr ULONG WDF_NO_OBJECT_ATTRIBUTES_VALUE = 0;
#define WDF_NO_OBJECT_ATTRIBUTES nullptr
#define WDF_NO_HANDLE nullptr
#define WDF_NO_SEND_OPTIONS nullptr

// ---- object attributes and typed contexts ------------------------------------

struct WDF_OBJECT_CONTEXT_TYPE_INFO {
    // Size of this record itself, not of the context it describes; that is ContextSize.
    ULONG Size;
    const char* ContextName;
    size_t ContextSize;
    // The declaring macro stores the record's own address here, which identifies the context type
    // independently of its name.
    const WDF_OBJECT_CONTEXT_TYPE_INFO* UniqueType;
};
using PCWDF_OBJECT_CONTEXT_TYPE_INFO = const WDF_OBJECT_CONTEXT_TYPE_INFO*;

using PFN_WDF_OBJECT_CONTEXT_CLEANUP = void (*)(WDFOBJECT object);
using PFN_WDF_OBJECT_CONTEXT_DESTROY = void (*)(WDFOBJECT object);
enum WDF_EXECUTION_LEVEL { WdfExecutionLevelInvalid = 0, WdfExecutionLevelInheritFromParent, WdfExecutionLevelPassive,
                           WdfExecutionLevelDispatch };
enum WDF_SYNCHRONIZATION_SCOPE { WdfSynchronizationScopeInvalid = 0, WdfSynchronizationScopeInheritFromParent,
                                 WdfSynchronizationScopeDevice, WdfSynchronizationScopeQueue,
                                 WdfSynchronizationScopeNone };

// Optional settings for an object being created; callers with none pass WDF_NO_OBJECT_ATTRIBUTES,
// a null pointer.
struct WDF_OBJECT_ATTRIBUTES {
    ULONG Size;
    PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtCleanupCallback;
    PFN_WDF_OBJECT_CONTEXT_DESTROY EvtDestroyCallback;
    WDF_EXECUTION_LEVEL ExecutionLevel;
    WDF_SYNCHRONIZATION_SCOPE SynchronizationScope;
    WDFOBJECT ParentObject;
    size_t ContextSizeOverride;
    PCWDF_OBJECT_CONTEXT_TYPE_INFO ContextTypeInfo;
};
using PWDF_OBJECT_ATTRIBUTES = WDF_OBJECT_ATTRIBUTES*;

// Clears callbacks, parent and context type, so a call made after those are set discards them. The
// level and scope are then assigned because their zero values mean Invalid, not inherit.
inline void WDF_OBJECT_ATTRIBUTES_INIT(PWDF_OBJECT_ATTRIBUTES a) {
    *a = WDF_OBJECT_ATTRIBUTES{};
    a->Size = sizeof(WDF_OBJECT_ATTRIBUTES);
    a->ExecutionLevel = WdfExecutionLevelInheritFromParent;
    a->SynchronizationScope = WdfSynchronizationScopeInheritFromParent;
}

// Builds the record's name by token pasting: DEVICE_CONTEXT gives WDF_DEVICE_CONTEXT_TYPE_INFO.
// The argument must therefore be a single identifier, not a qualified name such as ns::Type.
#define WDF_TYPE_NAME_TO_TYPE_INFO(type) WDF_##type##_TYPE_INFO
#define WDF_GET_CONTEXT_TYPE_INFO(type) (&WDF_TYPE_NAME_TO_TYPE_INFO(type))
// Defines the type record and a typed accessor for it. Both are inline, so a header that uses the
// macro can be included by several sources and they still share one record with one address. The
// type must be complete at that point because sizeof is taken.
#define WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(type, accessor)                                            \
    inline const WDF_OBJECT_CONTEXT_TYPE_INFO WDF_TYPE_NAME_TO_TYPE_INFO(type) = {                  \
        sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO), #type, sizeof(type), &WDF_TYPE_NAME_TO_TYPE_INFO(type)}; \
    inline type* accessor(WDFOBJECT handle) {                                                        \
        return static_cast<type*>(WdfObjectGetTypedContextWorker(handle, WDF_GET_CONTEXT_TYPE_INFO(type))); \
    }
// Derives the accessor's name from the type: DEVICE_CONTEXT gets WdfObjectGet_DEVICE_CONTEXT.
#define WDF_DECLARE_CONTEXT_TYPE(type) WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(type, WdfObjectGet_##type)
// Changes only the type pointer, so the attributes must already be initialised. A second use
// replaces the first type rather than adding another.
#define WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(attributes, type) \
    (attributes)->ContextTypeInfo = WDF_GET_CONTEXT_TYPE_INFO(type)
// The initialiser has to come first, since it would clear the type pointer set by the second step.
// The do-while makes the pair one statement, usable in an unbraced if/else. The attributes
// argument is evaluated twice, so it must have no side effects.
#define WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(attributes, type) \
    do {                                                          \
        WDF_OBJECT_ATTRIBUTES_INIT(attributes);                   \
        WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(attributes, type); \
    } while (0)

// Returns an untyped pointer that the generated accessors cast. The cast is right only because
// each accessor passes the record of the very type it casts to.
PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO typeInfo);
// Adds a context to an object that already exists; the attributes' ContextTypeInfo says which
// type.
NTSTATUS WdfObjectAllocateContext(WDFOBJECT handle, PWDF_OBJECT_ATTRIBUTES attributes, PVOID* context);
void WdfObjectDelete(WDFOBJECT object);
// Pair each call with one WdfObjectDereference, or the object's storage stays held.
void WdfObjectReference(WDFOBJECT object);
void WdfObjectDereference(WDFOBJECT object);

// ---- driver ----------------------------------------------------------------------

using PFN_WDF_DRIVER_DEVICE_ADD = NTSTATUS (*)(WDFDRIVER driver, PWDFDEVICE_INIT deviceInit);
using PFN_WDF_DRIVER_UNLOAD = void (*)(WDFDRIVER driver);
struct WDF_DRIVER_CONFIG {
    ULONG Size;
    PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
    PFN_WDF_DRIVER_UNLOAD EvtDriverUnload;
    ULONG DriverInitFlags;
    ULONG DriverPoolTag;
};
using PWDF_DRIVER_CONFIG = WDF_DRIVER_CONFIG*;
// Goes into DriverInitFlags after WDF_DRIVER_CONFIG_INIT, which resets the flags to zero.
constexpr ULONG WdfDriverInitNonPnpDriver = 1;
// Only the device-add callback is a parameter; unload callback, flags and pool tag come out null
// or zero and are set afterwards if wanted.
inline void WDF_DRIVER_CONFIG_INIT(PWDF_DRIVER_CONFIG c, PFN_WDF_DRIVER_DEVICE_ADD add) {
    *c = WDF_DRIVER_CONFIG{};
    c->Size = sizeof(WDF_DRIVER_CONFIG);
    c->EvtDriverDeviceAdd = add;
}

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath,
                         PWDF_OBJECT_ATTRIBUTES attributes, PWDF_DRIVER_CONFIG config, WDFDRIVER* driver);
// Takes no argument, so it can answer for one current driver only.
WDFDRIVER WdfGetDriver();
PDRIVER_OBJECT WdfDriverWdmGetDriverObject(WDFDRIVER driver);

// The entry point a driver library exports (extern "C").
using PFN_DRIVER_ENTRY = NTSTATUS (*)(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

// ---- device initialisation --------------------------------------------------------

enum WDF_POWER_DEVICE_STATE {
    // Zero is reserved for Invalid, so numbers run one ahead of the names: D0 is 1 and D3 is 4.
    // Use the enumerators, never the digit in the name.
    WdfPowerDeviceInvalid = 0,
    WdfPowerDeviceD0,
    WdfPowerDeviceD1,
    WdfPowerDeviceD2,
    WdfPowerDeviceD3,
    WdfPowerDeviceD3Final,
    WdfPowerDevicePrepareForHibernation,
    // An exclusive upper bound, not a state: valid values are 1 to 6.
    WdfPowerDeviceMaximum,
};

using PFN_WDF_DEVICE_D0_ENTRY = NTSTATUS (*)(WDFDEVICE device, WDF_POWER_DEVICE_STATE previousState);
using PFN_WDF_DEVICE_D0_EXIT = NTSTATUS (*)(WDFDEVICE device, WDF_POWER_DEVICE_STATE targetState);
using PFN_WDF_DEVICE_PREPARE_HARDWARE = NTSTATUS (*)(WDFDEVICE device, WDFCMRESLIST raw, WDFCMRESLIST translated);
using PFN_WDF_DEVICE_RELEASE_HARDWARE = NTSTATUS (*)(WDFDEVICE device, WDFCMRESLIST translated);
using PFN_WDF_DEVICE_SURPRISE_REMOVAL = void (*)(WDFDEVICE device);
using PFN_WDF_DEVICE_SELF_MANAGED_IO = NTSTATUS (*)(WDFDEVICE device);

// The host's start runs EvtDevicePrepareHardware and then EvtDeviceD0Entry, with
// WdfPowerDeviceD3Final as the previous state. Orderly removal mirrors this with EvtDeviceD0Exit,
// then EvtDeviceReleaseHardware, so what one step acquires its counterpart can give back.
struct WDF_PNPPOWER_EVENT_CALLBACKS {
    ULONG Size;
    PFN_WDF_DEVICE_D0_ENTRY EvtDeviceD0Entry;
    // Has the same function type as EvtDeviceD0Entry, so the compiler won't notice if the two are
    // swapped; the same goes for the pair of exit callbacks.
    PFN_WDF_DEVICE_D0_ENTRY EvtDeviceD0EntryPostInterruptsEnabled;
    PFN_WDF_DEVICE_D0_EXIT EvtDeviceD0Exit;
    PFN_WDF_DEVICE_D0_EXIT EvtDeviceD0ExitPreInterruptsDisabled;
    PFN_WDF_DEVICE_PREPARE_HARDWARE EvtDevicePrepareHardware;
    PFN_WDF_DEVICE_RELEASE_HARDWARE EvtDeviceReleaseHardware;
    PFN_WDF_DEVICE_SELF_MANAGED_IO EvtDeviceSelfManagedIoInit;
    PFN_WDF_DEVICE_SURPRISE_REMOVAL EvtDeviceSurpriseRemoval;
};
using PWDF_PNPPOWER_EVENT_CALLBACKS = WDF_PNPPOWER_EVENT_CALLBACKS*;
// Leaves every callback null; a driver then fills in just those it implements.
inline void WDF_PNPPOWER_EVENT_CALLBACKS_INIT(PWDF_PNPPOWER_EVENT_CALLBACKS c) {
    *c = WDF_PNPPOWER_EVENT_CALLBACKS{};
    c->Size = sizeof(WDF_PNPPOWER_EVENT_CALLBACKS);
}

using PFN_WDF_DEVICE_FILE_CREATE = void (*)(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT fileObject);
using PFN_WDF_FILE_CLOSE = void (*)(WDFFILEOBJECT fileObject);
using PFN_WDF_FILE_CLEANUP = void (*)(WDFFILEOBJECT fileObject);
enum WDF_FILEOBJECT_CLASS {
    WdfFileObjectInvalid = 0,
    WdfFileObjectNotRequired = 1,
    WdfFileObjectWdfCanUseFsContext = 2,
    WdfFileObjectWdfCanUseFsContext2 = 3,
    WdfFileObjectWdfCannotUseFsContexts = 4,
};
struct WDF_FILEOBJECT_CONFIG {
    ULONG Size;
    PFN_WDF_DEVICE_FILE_CREATE EvtDeviceFileCreate;
    PFN_WDF_FILE_CLOSE EvtFileClose;
    PFN_WDF_FILE_CLEANUP EvtFileCleanup;
    WDF_TRI_STATE AutoForwardCleanupClose;
    WDF_FILEOBJECT_CLASS FileObjectClass;
};
using PWDF_FILEOBJECT_CONFIG = WDF_FILEOBJECT_CONFIG*;
// Close comes before cleanup in the parameter list although a handle's cleanup precedes its close.
// The two callback types are identical, so swapped arguments compile without complaint.
inline void WDF_FILEOBJECT_CONFIG_INIT(PWDF_FILEOBJECT_CONFIG c, PFN_WDF_DEVICE_FILE_CREATE create,
                                       PFN_WDF_FILE_CLOSE close, PFN_WDF_FILE_CLEANUP cleanup) {
    *c = WDF_FILEOBJECT_CONFIG{};
    c->Size = sizeof(WDF_FILEOBJECT_CONFIG);
    c->EvtDeviceFileCreate = create;
    c->EvtFileClose = close;
    c->EvtFileCleanup = cleanup;
    // Zero from the clearing above would mean WdfFalse, an explicit refusal rather than the
    // default.
    c->AutoForwardCleanupClose = WdfUseDefault;
    // Replaces the zero value, which is WdfFileObjectInvalid, with the class that leaves both
    // FsContext fields alone.
    c->FileObjectClass = WdfFileObjectWdfCannotUseFsContexts;
}

enum WDF_DEVICE_IO_TYPE { WdfDeviceIoUndefined = 0, WdfDeviceIoNeither, WdfDeviceIoBuffered, WdfDeviceIoDirect };
using DEVICE_TYPE = ULONG;
using PFN_WDF_IO_IN_CALLER_CONTEXT = void (*)(WDFDEVICE device, WDFREQUEST request);

// This and the setters after it act on the initialisation structure, not on a device, so they must
// run before WdfDeviceCreate consumes it.
void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, PWDF_PNPPOWER_EVENT_CALLBACKS callbacks);
void WdfDeviceInitSetRequestAttributes(PWDFDEVICE_INIT init, PWDF_OBJECT_ATTRIBUTES attributes);
// The file attributes are how a driver gives each file object its own typed context.
void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, PWDF_FILEOBJECT_CONFIG config,
                                      PWDF_OBJECT_ATTRIBUTES fileAttributes);
void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE ioType);
void WdfDeviceInitSetDeviceType(PWDFDEVICE_INIT init, DEVICE_TYPE type);
void WdfDeviceInitSetIoInCallerContextCallback(PWDFDEVICE_INIT init, PFN_WDF_IO_IN_CALLER_CONTEXT callback);
void WdfDeviceInitSetPowerPolicyOwnership(PWDFDEVICE_INIT init, BOOLEAN isPowerPolicyOwner);
void WdfFdoInitSetFilter(PWDFDEVICE_INIT init);

// ---- device ------------------------------------------------------------------------

NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, PWDF_OBJECT_ATTRIBUTES attributes, WDFDEVICE* device);
WDFDRIVER WdfDeviceGetDriver(WDFDEVICE device);
WDFQUEUE WdfDeviceGetDefaultQueue(WDFDEVICE device);
// Represents the device below this one in its stack, the one the host was given as lower in
// addDevice.
WDFIOTARGET WdfDeviceGetIoTarget(WDFDEVICE device);
WDF_POWER_DEVICE_STATE WdfDeviceGetDevicePowerState(WDFDEVICE device);

struct WDF_DEVICE_PNP_CAPABILITIES {
    ULONG Size;
    WDF_TRI_STATE LockSupported;
    WDF_TRI_STATE EjectSupported;
    WDF_TRI_STATE Removable;
    WDF_TRI_STATE DockDevice;
    WDF_TRI_STATE UniqueID;
    WDF_TRI_STATE SilentInstall;
    WDF_TRI_STATE SurpriseRemovalOK;
    WDF_TRI_STATE HardwareDisabled;
    WDF_TRI_STATE NoDisplayInUI;
    ULONG Address;
    ULONG UINumber;
};
using PWDF_DEVICE_PNP_CAPABILITIES = WDF_DEVICE_PNP_CAPABILITIES*;
// Doesn't clear the structure first as the other initialisers do, but assigns all twelve fields
// one by one. A field added to the structure must be added here too, or it keeps whatever the
// caller's memory held.
inline void WDF_DEVICE_PNP_CAPABILITIES_INIT(PWDF_DEVICE_PNP_CAPABILITIES c) {
    c->Size = sizeof(WDF_DEVICE_PNP_CAPABILITIES);
    c->LockSupported = c->EjectSupported = c->Removable = c->DockDevice = c->UniqueID = c->SilentInstall =
        c->SurpriseRemovalOK = c->HardwareDisabled = c->NoDisplayInUI = WdfUseDefault;
    // All bits set stands for "not given", because zero could be a real address or number.
    c->Address = c->UINumber = static_cast<ULONG>(-1);
}
void WdfDeviceSetPnpCapabilities(WDFDEVICE device, PWDF_DEVICE_PNP_CAPABILITIES capabilities);

// Published while the device is started; user mode opens the path that
// platform/deviceio lists.
NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interfaceClass,
                                        PCUNICODE_STRING referenceString);
// Finds the interface by class and reference string, not by a handle, so pass the same pair that
// WdfDeviceCreateDeviceInterface got.
void WdfDeviceSetDeviceInterfaceState(WDFDEVICE device, const GUID* interfaceClass,
                                      PCUNICODE_STRING referenceString, BOOLEAN enable);

// Idle and wake settings: kept and reported (WdfHost.h), not acted upon.
enum WDF_POWER_POLICY_S0_IDLE_CAPABILITIES { IdleCapsInvalid = 0, IdleCannotWakeFromS0, IdleCanWakeFromS0,
                                             IdleUsbSelectiveSuspend };
struct WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS {
    ULONG Size;
    WDF_POWER_POLICY_S0_IDLE_CAPABILITIES IdleCaps;
    int DxState;
    // In milliseconds; the host reads it back through idleTimeoutMs.
    ULONG IdleTimeout;
    int UserControlOfIdleSettings;
    WDF_TRI_STATE Enabled;
};
inline void WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS* s,
                                                       WDF_POWER_POLICY_S0_IDLE_CAPABILITIES caps) {
    *s = WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS{};
    s->Size = sizeof(*s);
    s->IdleCaps = caps;
    // Zero is also what the host's idleTimeoutMs reports for a device that assigned nothing, so a
    // driver has to set another value for the two to be told apart.
    s->IdleTimeout = 0;
    s->Enabled = WdfUseDefault;
}
struct WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS {
    ULONG Size;
    int DxState;
    int UserControlOfWakeSettings;
    WDF_TRI_STATE Enabled;
};
// Takes no capability argument, unlike the idle version; state and user control are left at zero
// for the caller to choose.
inline void WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS_INIT(WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS* s) {
    *s = WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS{};
    s->Size = sizeof(*s);
    s->Enabled = WdfUseDefault;
}
NTSTATUS WdfDeviceAssignS0IdleSettings(WDFDEVICE device, WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS* settings);
NTSTATUS WdfDeviceAssignSxWakeSettings(WDFDEVICE device, WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS* settings);

// ---- file objects ------------------------------------------------------------------

PUNICODE_STRING WdfFileObjectGetFileName(WDFFILEOBJECT fileObject);
WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT fileObject);

// ---- queues -------------------------------------------------------------------------

enum WDF_IO_QUEUE_DISPATCH_TYPE { WdfIoQueueDispatchInvalid = 0, WdfIoQueueDispatchSequential,
                                  // With manual dispatch, arriving requests aren't presented to
                                  // the I/O callbacks; the driver fetches them with
                                  // WdfIoQueueRetrieveNextRequest. This is how it can park
                                  // requests until it has data for them.
                                  WdfIoQueueDispatchParallel, WdfIoQueueDispatchManual };
using PFN_WDF_IO_QUEUE_IO_DEFAULT = void (*)(WDFQUEUE queue, WDFREQUEST request);
using PFN_WDF_IO_QUEUE_IO_READ = void (*)(WDFQUEUE queue, WDFREQUEST request, size_t length);
using PFN_WDF_IO_QUEUE_IO_WRITE = void (*)(WDFQUEUE queue, WDFREQUEST request, size_t length);
using PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL = void (*)(WDFQUEUE queue, WDFREQUEST request, size_t outputLength,
                                                    size_t inputLength, ULONG ioControlCode);
using PFN_WDF_IO_QUEUE_IO_INTERNAL_DEVICE_CONTROL = PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL;
using PFN_WDF_IO_QUEUE_IO_CANCELED_ON_QUEUE = void (*)(WDFQUEUE queue, WDFREQUEST request);
struct WDF_IO_QUEUE_CONFIG {
    ULONG Size;
    WDF_IO_QUEUE_DISPATCH_TYPE DispatchType;
    WDF_TRI_STATE PowerManaged;
    BOOLEAN AllowZeroLengthRequests;
    BOOLEAN DefaultQueue;
    // Receives requests of a kind for which no more specific callback is set.
    PFN_WDF_IO_QUEUE_IO_DEFAULT EvtIoDefault;
    PFN_WDF_IO_QUEUE_IO_READ EvtIoRead;
    PFN_WDF_IO_QUEUE_IO_WRITE EvtIoWrite;
    // Receives the output length before the input length. Both are size_t, so mixing them up
    // compiles.
    PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtIoDeviceControl;
    // Shares its type with EvtIoDeviceControl, so one function can serve both kinds of request.
    PFN_WDF_IO_QUEUE_IO_INTERNAL_DEVICE_CONTROL EvtIoInternalDeviceControl;
    PFN_WDF_IO_QUEUE_IO_CANCELED_ON_QUEUE EvtIoCanceledOnQueue;
};
using PWDF_IO_QUEUE_CONFIG = WDF_IO_QUEUE_CONFIG*;
inline void WDF_IO_QUEUE_CONFIG_INIT(PWDF_IO_QUEUE_CONFIG c, WDF_IO_QUEUE_DISPATCH_TYPE type) {
    *c = WDF_IO_QUEUE_CONFIG{};
    c->Size = sizeof(WDF_IO_QUEUE_CONFIG);
    c->DispatchType = type;
    // Zero would be WdfFalse and switch power management off for the queue.
    c->PowerManaged = WdfUseDefault;
}
// A queue set up this way takes the requests for which the driver has configured no other queue.
inline void WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(PWDF_IO_QUEUE_CONFIG c, WDF_IO_QUEUE_DISPATCH_TYPE type) {
    // Must precede the flag, since it clears the whole structure and with it DefaultQueue.
    WDF_IO_QUEUE_CONFIG_INIT(c, type);
    c->DefaultQueue = TRUE;
}
// A warning code, yet negative as a signed 32-bit value, so NT_SUCCESS is false for it. A loop
// that drains a queue while the call succeeds therefore ends here, and must not treat this status
// as a failure.
constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = kStatus(0x8000001A);

NTSTATUS WdfIoQueueCreate(WDFDEVICE device, PWDF_IO_QUEUE_CONFIG config, PWDF_OBJECT_ATTRIBUTES attributes,
                          WDFQUEUE* queue);
WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue);
// Manual queues: the oldest request, or STATUS_NO_MORE_ENTRIES.
NTSTATUS WdfIoQueueRetrieveNextRequest(WDFQUEUE queue, WDFREQUEST* request);
// Cancels every request waiting in the queue (STATUS_CANCELLED).
void WdfIoQueuePurgeSynchronously(WDFQUEUE queue);

// ---- requests -------------------------------------------------------------------------

enum WDF_REQUEST_TYPE {
    // Being zero, this is also what Type reads as in a freshly initialised WDF_REQUEST_PARAMETERS;
    // don't act on Type before WdfRequestGetParameters has filled it. The values have gaps, so
    // they don't suit a dense table.
    WdfRequestTypeCreate = 0x0,
    WdfRequestTypeClose = 0x2,
    WdfRequestTypeRead = 0x3,
    WdfRequestTypeWrite = 0x4,
    WdfRequestTypeDeviceControl = 0xE,
    WdfRequestTypeDeviceControlInternal = 0xF,
    WdfRequestTypeCleanup = 0x12,
};
struct WDF_REQUEST_PARAMETERS {
    // USHORT here, where the other structures with a Size field use ULONG.
    USHORT Size;
    UCHAR MinorFunction;
    WDF_REQUEST_TYPE Type;
    // Type says which member is meaningful: DeviceIoControl for the two device-control types, Read
    // or Write for transfers. Reading a length through the wrong member yields another field's
    // bytes.
    union {
        struct {
            size_t OutputBufferLength;
            size_t InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        // Read and Write are two names with one layout in the same storage, so code common to both
        // transfers can use either.
        struct {
            size_t Length;
            ULONG Key;
            LONGLONG DeviceOffset;
        } Read, Write;
    } Parameters;
};
using PWDF_REQUEST_PARAMETERS = WDF_REQUEST_PARAMETERS*;
// Call this before WdfRequestGetParameters, so that Size is set when the structure is handed over.
inline void WDF_REQUEST_PARAMETERS_INIT(PWDF_REQUEST_PARAMETERS p) {
    *p = WDF_REQUEST_PARAMETERS{};
    p->Size = sizeof(WDF_REQUEST_PARAMETERS);
}

void WdfRequestGetParameters(WDFREQUEST request, PWDF_REQUEST_PARAMETERS parameters);
// Requests the host sends through sendInternal have no file object, so a handler that also serves
// those must not assume one.
WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request);
WDFQUEUE WdfRequestGetIoQueue(WDFREQUEST request);
// Buffered I/O: input and output are one system buffer.
NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t minimumRequired, PVOID* buffer, size_t* length);
// Since the output overlays the input, take whatever is needed from the input before writing the
// first output byte; otherwise later input fields are read back as output.
NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimumRequired, PVOID* buffer,
                                        size_t* length);
NTSTATUS WdfRequestRetrieveInputMemory(WDFREQUEST request, WDFMEMORY* memory);
NTSTATUS WdfRequestRetrieveOutputMemory(WDFREQUEST request, WDFMEMORY* memory);
void WdfRequestSetInformation(WDFREQUEST request, ULONG_PTR information);
ULONG_PTR WdfRequestGetInformation(WDFREQUEST request);
// Ends the driver's ownership of the request. Read its buffers, parameters and context beforehand,
// and let exactly one path reach this call.
void WdfRequestComplete(WDFREQUEST request, NTSTATUS status);
// Sets the information and completes in one call. For a read or a device control, information is
// the number of bytes actually produced, not the capacity of the buffer.
void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information);
NTSTATUS WdfRequestGetStatus(WDFREQUEST request);

// Used from the callback set with WdfDeviceInitSetIoInCallerContextCallback to pass a request on
// to the device's queues. If it fails, the driver still owns the request and has to complete it.
NTSTATUS WdfDeviceEnqueueRequest(WDFDEVICE device, WDFREQUEST request);
// On success the request belongs to the destination queue and must not be touched; on failure the
// caller still has to complete it.
NTSTATUS WdfRequestForwardToIoQueue(WDFREQUEST request, WDFQUEUE destination);
// Puts a request taken from a manual queue back at its head.
NTSTATUS WdfRequestRequeue(WDFREQUEST request);

using PFN_WDF_REQUEST_CANCEL = void (*)(WDFREQUEST request);
// From success on, the cancel routine may run at any moment on another thread, so everything it
// uses must be ready before this call.
NTSTATUS WdfRequestMarkCancelable(WDFREQUEST request, PFN_WDF_REQUEST_CANCEL cancel);
// Call before completing a request that was marked. STATUS_CANCELLED means the cancel routine has
// the request and will complete it, so the caller must leave it alone; ignoring that result leads
// to a double completion.
NTSTATUS WdfRequestUnmarkCancelable(WDFREQUEST request);
// For polling during long work on a request that isn't marked cancelable.
BOOLEAN WdfRequestIsCanceled(WDFREQUEST request);

// Requests the driver creates and sends.
struct WDF_USB_REQUEST_COMPLETION_PARAMS;
struct WDF_REQUEST_COMPLETION_PARAMS {
    ULONG Size;
    WDF_REQUEST_TYPE Type;
    struct {
        NTSTATUS Status;
        ULONG_PTR Information;
    } IoStatus;
    struct {
        struct {
            // The pointed-to type is only forward-declared here; code that looks inside needs the
            // header that defines it.
            WDF_USB_REQUEST_COMPLETION_PARAMS* Completion;  // requests sent to a USB target
        } Usb;
    } Parameters;
};
using PWDF_REQUEST_COMPLETION_PARAMS = WDF_REQUEST_COMPLETION_PARAMS*;
using PFN_WDF_REQUEST_COMPLETION_ROUTINE = void (*)(WDFREQUEST request, WDFIOTARGET target,
                                                    PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context);
// The options are separate bits and combine with OR: a synchronous send with a time-out has flags
// 0x1 | 0x2 = 0x3.
constexpr ULONG WDF_REQUEST_SEND_OPTION_TIMEOUT = 0x1;
constexpr ULONG WDF_REQUEST_SEND_OPTION_SYNCHRONOUS = 0x2;
constexpr ULONG WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE = 0x4;
// Hands the request over for good: no completion routine runs and the driver must not use it after
// a successful send.
constexpr ULONG WDF_REQUEST_SEND_OPTION_SEND_AND_FORGET = 0x8;
struct WDF_REQUEST_SEND_OPTIONS {
    ULONG Size;
    ULONG Flags;
    LONGLONG Timeout;  // 100 ns units, negative relative
};
using PWDF_REQUEST_SEND_OPTIONS = WDF_REQUEST_SEND_OPTIONS*;
inline void WDF_REQUEST_SEND_OPTIONS_INIT(PWDF_REQUEST_SEND_OPTIONS o, ULONG flags) {
    *o = WDF_REQUEST_SEND_OPTIONS{};
    o->Size = sizeof(WDF_REQUEST_SEND_OPTIONS);
    o->Flags = flags;
}
// Adds its flag to those present, because Timeout counts only when the flag is set. Run the
// initialiser first: started with SYNCHRONOUS (0x2), the flags become 0x3 here, while the reverse
// order would wipe both the flag and the time.
inline void WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(PWDF_REQUEST_SEND_OPTIONS o, LONGLONG timeout) {
    o->Flags |= WDF_REQUEST_SEND_OPTION_TIMEOUT;
    o->Timeout = timeout;
}
// One millisecond is 10,000 units of 100 ns, and the minus sign marks the time as relative: 500 ms
// gives -5,000,000. The product has to fit in a LONGLONG.
constexpr LONGLONG WDF_REL_TIMEOUT_IN_MS(ULONGLONG ms) { return -static_cast<LONGLONG>(ms * 10000); }
// One second is 10,000,000 units, so 5 s gives -50,000,000.
constexpr LONGLONG WDF_REL_TIMEOUT_IN_SEC(ULONGLONG s) { return -static_cast<LONGLONG>(s * 10000000); }

NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFIOTARGET target, WDFREQUEST* request);
// Reserves the timer in advance, so that a later send with a time-out can't fail for want of one.
NTSTATUS WdfRequestAllocateTimer(WDFREQUEST request);
// Set it before WdfRequestSend: the request may complete, and the routine run, before the send
// returns.
void WdfRequestSetCompletionRoutine(WDFREQUEST request, PFN_WDF_REQUEST_COMPLETION_ROUTINE routine,
                                    WDFCONTEXT context);
// Prepares a received request to go to the next target with its present parameters, for a driver
// that passes it down unchanged.
void WdfRequestFormatRequestUsingCurrentType(WDFREQUEST request);
// False when the request could not be sent (its status tells why). A
// synchronous send returns once the request is completed.
BOOLEAN WdfRequestSend(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_SEND_OPTIONS options);
// Only asks for cancellation. The request may still finish normally, and it stays in use until its
// completion routine has run, so don't free or reuse it on the strength of the result.
BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST request);

// ---- memory objects --------------------------------------------------------------------

NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE poolType, ULONG poolTag, size_t size,
                         WDFMEMORY* memory, PVOID* buffer);
// Wraps the caller's buffer without taking ownership: the buffer must outlive the memory object,
// and releasing it remains the caller's job.
NTSTATUS WdfMemoryCreatePreallocated(PWDF_OBJECT_ATTRIBUTES attributes, PVOID buffer, size_t size,
                                     WDFMEMORY* memory);
PVOID WdfMemoryGetBuffer(WDFMEMORY memory, size_t* size);
// Offset plus byte count must stay within the memory object. The offset applies to the object and
// not to the plain buffer, here as in WdfMemoryCopyFromBuffer.
NTSTATUS WdfMemoryCopyToBuffer(WDFMEMORY source, size_t sourceOffset, PVOID buffer, size_t numBytes);
NTSTATUS WdfMemoryCopyFromBuffer(WDFMEMORY destination, size_t destinationOffset, PVOID buffer, size_t numBytes);

enum WDF_MEMORY_DESCRIPTOR_TYPE { WdfMemoryDescriptorTypeInvalid = 0, WdfMemoryDescriptorTypeBuffer,
                                  WdfMemoryDescriptorTypeMdl, WdfMemoryDescriptorTypeHandle };
// A tagged union: Type decides whether BufferType or HandleType in u is valid, so set the two
// together.
struct WDF_MEMORY_DESCRIPTOR {
    WDF_MEMORY_DESCRIPTOR_TYPE Type;
    union {
        struct {
            PVOID Buffer;
            ULONG Length;
        } BufferType;
        struct {
            WDFMEMORY Memory;
            void* Offsets;
        } HandleType;
    } u;
};
using PWDF_MEMORY_DESCRIPTOR = WDF_MEMORY_DESCRIPTOR*;
// Stores the pointer, not the bytes, so the buffer must stay valid until the call given the
// descriptor has returned.
inline void WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(PWDF_MEMORY_DESCRIPTOR d, PVOID buffer, ULONG length) {
    *d = WDF_MEMORY_DESCRIPTOR{};
    d->Type = WdfMemoryDescriptorTypeBuffer;
    d->u.BufferType.Buffer = buffer;
    d->u.BufferType.Length = length;
}

// ---- I/O targets ------------------------------------------------------------------------

NTSTATUS WdfIoTargetFormatRequestForIoctl(WDFIOTARGET target, WDFREQUEST request, ULONG code, WDFMEMORY input,
                                          void* inputOffset, WDFMEMORY output, void* outputOffset);
// Only formats the request; nothing is sent. Check the status, set a completion routine, then call
// WdfRequestSend.
NTSTATUS WdfIoTargetFormatRequestForInternalIoctl(WDFIOTARGET target, WDFREQUEST request, ULONG code,
                                                  WDFMEMORY input, void* inputOffset, WDFMEMORY output,
                                                  void* outputOffset);
// Formats, sends and waits in one call, so it must not be made where blocking is forbidden. Input
// and output descriptors have the same type, so their order needs care.
NTSTATUS WdfIoTargetSendIoctlSynchronously(WDFIOTARGET target, WDFREQUEST request, ULONG code,
                                           PWDF_MEMORY_DESCRIPTOR input, PWDF_MEMORY_DESCRIPTOR output,
                                           PWDF_REQUEST_SEND_OPTIONS options, PULONG_PTR bytesReturned);
NTSTATUS WdfIoTargetSendInternalIoctlSynchronously(WDFIOTARGET target, WDFREQUEST request, ULONG code,
                                                   PWDF_MEMORY_DESCRIPTOR input, PWDF_MEMORY_DESCRIPTOR output,
                                                   PWDF_REQUEST_SEND_OPTIONS options, PULONG_PTR bytesReturned);

enum WDF_IO_TARGET_SENT_IO_ACTION { WdfIoTargetSentIoUndefined = 0, WdfIoTargetCancelSentIo,
                                    WdfIoTargetWaitForSentIoToComplete, WdfIoTargetLeaveSentIoPending };
// A stopped target refuses sends (STATUS_INVALID_DEVICE_STATE) unless told
// to ignore its state. Stopping with WdfIoTargetCancelSentIo cancels what
// was sent and waits for it; WdfIoTargetWaitForSentIoToComplete only waits.
NTSTATUS WdfIoTargetStart(WDFIOTARGET target);
// The cancelling and waiting actions block until sent requests are finished, so the caller must
// not hold a lock that their completion routines need.
void WdfIoTargetStop(WDFIOTARGET target, WDF_IO_TARGET_SENT_IO_ACTION action);

// ---- the Parameters registry key -----------------------------------------------------------

constexpr ACCESS_MASK KEY_READ = 0x20019;
// Shares bit 0x20000 with KEY_READ, so testing access & KEY_WRITE for non-zero also succeeds on a
// read-only mask; compare with the full value instead.
constexpr ACCESS_MASK KEY_WRITE = 0x20006;
// Contains every bit of KEY_READ and KEY_WRITE, whose union is 0x2001F.
constexpr ACCESS_MASK KEY_ALL_ACCESS = 0xF003F;
// A key opened here is released with WdfRegistryClose. Ask for write access if
// WdfRegistryAssignULong is to be used on it.
NTSTATUS WdfDriverOpenParametersRegistryKey(WDFDRIVER driver, ACCESS_MASK access,
                                            PWDF_OBJECT_ATTRIBUTES attributes, WDFKEY* key);
// STATUS_OBJECT_NAME_NOT_FOUND when the value is absent.
NTSTATUS WdfRegistryQueryULong(WDFKEY key, PCUNICODE_STRING valueName, PULONG value);
NTSTATUS WdfRegistryAssignULong(WDFKEY key, PCUNICODE_STRING valueName, ULONG value);
void WdfRegistryClose(WDFKEY key);

// Device-control code layout.
constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
    // Method takes bits 0-1, function bits 2-13, access bits 14-15 and device type the bits from
    // 16 up. For type 0x22, function 0x800, method 0 and access 0 this is 0x220000 | 0x2000 =
    // 0x222000. Nothing is masked, so a function above 0xFFF or a method above 3 spills into the
    // neighbouring field.
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
// The transfer method in which input and output share one system buffer.
constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG FILE_ANY_ACCESS = 0;
