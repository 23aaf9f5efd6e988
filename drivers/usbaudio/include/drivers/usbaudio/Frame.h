#pragma once

// The framework-facing frame of the USB audio driver: its contexts, its
// callbacks, the two pools and the choice of the device family by product id.

#include <cstdint>

#include "drivers/usbaudio/Support.h"
#include "platform/usbtarget/UsbTarget.h"
#include "platform/wdf/Wdf.h"

namespace usbaudio {

class UsbDeviceBase;
class CallbackNotifier;

constexpr ULONG kAvstreamPoolSize = 0x1600000;
constexpr ULONG kUserPoolSize = 0x1B03008;
constexpr ULONG kSharedRegionOffset = 0x3008;
constexpr ULONG kReferenceNameBytes = 34;  // "\VuvizuviviDevice" in UTF-16
constexpr DEVICE_TYPE kDeviceType = 0x8000;
// {DB88D911-BDE3-443A-9BFF-D29F59653E89}
constexpr GUID UsbAudioDeviceInterface = {0xDB88D911, 0xBDE3, 0x443A, {0x9B, 0xFF, 0xD2, 0x9F, 0x59, 0x65, 0x3E, 0x89}};

// The user pool lives while the device holds it or any opener maps it.
struct UserPool {
    uint8_t* memory;
    ULONG size;
    LONG references;
};
UserPool* createUserPool(ULONG size);
void retainUserPool(UserPool* pool);
void releaseUserPool(UserPool* pool);

}  // namespace usbaudio

struct DEVICE_CONTEXT {
    WDFQUEUE queue;
    usbaudio::UsbDeviceBase* family;
    uint8_t* avstreamPool;
    ULONG avstreamPoolSize;
    uint8_t* userPool;
    ULONG userPoolSize;
    uint8_t* timingRing;
    uint8_t* sharedRegion;
    uint8_t* channelStates;
    usbaudio::UserPool* userPoolRef;  // the device's reference to the user pool
    // File create and close and the caller-context hook are not ordered with
    // the hardware release: each holds the family and the pools through
    // these while the release waits for the last one.
    KSPIN_LOCK hardwareLock;
    LONG hardwareUsers;
    BOOLEAN hardwareReleasing;
    KEVENT hardwareIdle;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DEVICE_CONTEXT, GetDeviceContext)

struct FILE_CONTEXT {
    PMDL mdl;
    uint8_t* userMapping;
    ULONG mappedLength;
    uint8_t* userTimingRing;
    uint8_t* userSharedRegion;
    usbaudio::CallbackNotifier* notifier;
    usbaudio::UserPool* pool;  // the mapping's reference to the user pool
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(FILE_CONTEXT, GetFileContext)

struct REQUEST_CONTEXT {
    void* reserved[4];
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(REQUEST_CONTEXT, GetRequestContext)

struct ISOCH_CONTEXT {
    void* reserved;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(ISOCH_CONTEXT, GetIsochContext)

struct GLOBAL_DATA {
    ULONG unused;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(GLOBAL_DATA, GetGlobalData)

namespace usbaudio {

// Device families by product id.
enum class FamilyKind {
    None,        // not supported
    Recognised,  // known but not supported
    Kasmo,
    EightChannel,
    StereoMessage,
    SixteenBitStereo,
    MessagePort,
    StereoEndpointRate,
    Count
};
FamilyKind selectFamily(uint16_t productId, bool usbAudio2);

// Builds a family object for a device; null when it cannot be allocated.
using FamilyFactory = UsbDeviceBase* (*)(WDFDEVICE device);
// Families register themselves here (a test family does so too).
void setFamilyFactory(FamilyKind kind, FamilyFactory factory);
FamilyFactory familyFactory(FamilyKind kind);

// Whether a configuration descriptor set carries an audio interface
// association with protocol 0x20 or above. The walk ends at wTotalLength,
// at the end of the bytes, and at a descriptor of length 0 or one that runs
// past either.
bool hasAudio2Association(const uint8_t* bytes, size_t length);

// The framework callbacks.
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
void EvtDriverContextCleanup(WDFOBJECT driver);
NTSTATUS EvtDeviceAdd(WDFDRIVER driver, PWDFDEVICE_INIT deviceInit);
NTSTATUS EvtDevicePrepareHardware(WDFDEVICE device, WDFCMRESLIST raw, WDFCMRESLIST translated);
NTSTATUS EvtDeviceReleaseHardware(WDFDEVICE device, WDFCMRESLIST translated);
NTSTATUS EvtDeviceD0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE previous);
NTSTATUS EvtDeviceD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE target);
void EvtDeviceSurpriseRemoval(WDFDEVICE device);
void EvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputLength, size_t inputLength, ULONG code);
void EvtIoInternalDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputLength, size_t inputLength,
                                ULONG code);
void EvtIoInCallerContext(WDFDEVICE device, WDFREQUEST request);
void EvtDeviceFileCreate(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT fileObject);
void EvtFileClose(WDFFILEOBJECT fileObject);

uint16_t ReadProductId(WDFDEVICE device);
bool IsUsbAudio2Device(WDFDEVICE device);

}  // namespace usbaudio
