#pragma once

// The I/O manager and AVStream calls the AVStream driver makes, simulated in
// process on platform/kernel. Driver and device objects, IRPs with one stack
// location per device, file objects with names, synchronous and asynchronous
// internal device-control requests to a lower device with completion
// routines, and the AVStream device: KsInitializeDriver, device dispatch,
// object bags, acquire and release, filter factories (freed on stop).

#include <cstdint>
#include <string>

#include "platform/kernel/Kernel.h"
#include "platform/ks/KsObjects.h"
#include "platform/ks/KsTypes.h"

namespace platform::ks {

constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;  // 28 entries

struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PDRIVER_OBJECT = DRIVER_OBJECT*;

using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT driver);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp, PVOID context);
using PFN_KS_DRIVER_ENTRY = NTSTATUS (*)(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

struct DRIVER_EXTENSION {
    PDRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
    DRIVER_EXTENSION* DriverExtension;
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    PVOID HostData;  // the simulation's own
};

struct DEVICE_OBJECT {
    PDRIVER_OBJECT DriverObject;
    PVOID DeviceExtension;
    CCHAR StackSize;
    PVOID HostData;  // the simulation's own
};

struct FILE_OBJECT {
    UNICODE_STRING FileName;
    FILE_OBJECT* RelatedFileObject;  // a pin's: its filter's file
    PVOID FsContext;
    PVOID FsContext2;
};
using PFILE_OBJECT = FILE_OBJECT*;

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    PFILE_OBJECT FileObject;
    PDEVICE_OBJECT DeviceObject;
    struct {
        ULONG OutputBufferLength;
        ULONG InputBufferLength;
        ULONG IoControlCode;
        PVOID Type3InputBuffer;  // neither buffered nor direct: the caller's input
    } DeviceIoControl;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

constexpr CCHAR kMaxStack = 8;

}  // namespace platform::ks

// The kernel layer declares the IRP; the I/O manager defines it.
struct IRP {
    platform::ks::IO_STATUS_BLOCK IoStatus;
    PVOID SystemBuffer;  // buffered transfer: input in, output out
    PVOID UserBuffer;    // neither buffered nor direct: the caller's output
    BOOLEAN PendingReturned;
    BOOLEAN Cancel;
    CCHAR StackCount;
    CCHAR CurrentLocation;  // index of the current location; StackCount: none yet
    platform::ks::IO_STACK_LOCATION Stack[platform::ks::kMaxStack];
    PKEVENT UserEvent;
    platform::ks::IO_STATUS_BLOCK* UserIosb;
    PVOID HostData;  // the simulation's own
};

namespace platform::ks {

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp);
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp);
void IoSkipCurrentIrpStackLocation(PIRP irp);
void IoCopyCurrentIrpStackLocationToNext(PIRP irp);
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                            BOOLEAN onError, BOOLEAN onCancel);
void IoMarkIrpPending(PIRP irp);
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);
void IoCompleteRequest(PIRP irp, CCHAR priorityBoost);
// An internal (or plain) device-control IRP for the device: input copied
// into a system buffer of max(in, out) bytes, copied back to output on
// completion. With an event, the I/O manager signals it and fills iosb
// when the IRP completes, then frees the IRP.
PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input, ULONG inputSize, PVOID output,
                                   ULONG outputSize, BOOLEAN internal, PKEVENT event, IO_STATUS_BLOCK* iosb);
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(PIRP irp);
// Asks the driver holding the IRP to cancel it (its cancel routine, if
// any, runs); returns whether one was set.
using PDRIVER_CANCEL = void (*)(PDEVICE_OBJECT device, PIRP irp);
BOOLEAN IoCancelIrp(PIRP irp);
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine);

constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = kStatus(0xC0000016);

// ---- AVStream ---------------------------------------------------------

struct KSDEVICE;
using PKSDEVICE = KSDEVICE*;
struct KSFILTER_DESCRIPTOR;

struct KSDEVICE_DISPATCH {
    NTSTATUS (*Add)(PKSDEVICE device);
    NTSTATUS (*Start)(PKSDEVICE device, PIRP irp, PVOID translated, PVOID untranslated);
    void (*Stop)(PKSDEVICE device, PIRP irp);
    void (*SurpriseRemoval)(PKSDEVICE device, PIRP irp);
    NTSTATUS (*QueryPower)(PKSDEVICE device, PIRP irp, ULONG deviceTo, ULONG deviceFrom, ULONG systemTo,
                           ULONG systemFrom, ULONG action);
    void (*SetPower)(PKSDEVICE device, PIRP irp, ULONG to, ULONG from);
};

struct KSDEVICE_DESCRIPTOR {
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    const KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
};

struct KSDEVICE {
    const KSDEVICE_DESCRIPTOR* Descriptor;
    PVOID Bag;
    PVOID Context;
    PDEVICE_OBJECT FunctionalDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    PDEVICE_OBJECT NextDeviceObject;
    BOOLEAN Started;
    ULONG SystemPowerState;
    ULONG DevicePowerState;
    PVOID HostData;  // the simulation's own
};

constexpr ULONG KSCREATE_ITEM_FREEONSTOP = 0x00000008;

NTSTATUS KsInitializeDriver(PDRIVER_OBJECT driver, PCUNICODE_STRING registryPath,
                            const KSDEVICE_DESCRIPTOR* descriptor);
void KsAcquireDevice(PKSDEVICE device);
void KsReleaseDevice(PKSDEVICE device);
using PFNKSFREE = void (*)(PVOID data);
NTSTATUS KsAddItemToObjectBag(PVOID bag, PVOID item, PFNKSFREE free);
PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT functionalDevice);
NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT functionalDevice, const KSFILTER_DESCRIPTOR* descriptor,
                               PCWSTR referenceString, PVOID securityDescriptor, ULONG createItemFlags,
                               PVOID sleepCallback, PVOID wakeCallback, PVOID* factory);

// The system version record (major, minor, build).
struct RTL_OSVERSIONINFOW {
    ULONG dwOSVersionInfoSize;  // 276
    ULONG dwMajorVersion;
    ULONG dwMinorVersion;
    ULONG dwBuildNumber;
    ULONG dwPlatformId;
    WCHAR szCSDVersion[128];
};
NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOW* info);

}  // namespace platform::ks
