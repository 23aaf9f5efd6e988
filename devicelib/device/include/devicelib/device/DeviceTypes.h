#pragma once

#include <cstdint>

#include "corelib/text/JxString.h"

// How a found unit is described, and the device library's shared constants.

struct DeviceDescriptorRef {
    int32_t kind;
    const void* data;
};

enum : int32_t {
    kDescriptorOpaque = 1,       // an opaque pointer, kept as is
    kDescriptorNone = 2,         // no data
    kDescriptorVuvizuvivi = 3,   // a 532-byte Vuvizuvivi device descriptor
    kDescriptorUsb = 4,          // a UsbDeviceRecord
    kDescriptorPath = 5,         // a path text
};

// A USB device node as the scan reads it.
struct UsbDeviceRecord {
    uint16_t vid = 0;
    uint16_t pid = 0;
    JxString description;
    uint32_t driverVersion[4] = {0, 0, 0, 0};   // in their textual order
    uint32_t devInst = 0;                       // the device node's instance
    JxString providerName;
};

// The parts of the Vuvizuvivi's device descriptor this library reads.
namespace vuvizuvivi_descriptor {
inline constexpr uint32_t kSize = 532;
inline constexpr uint32_t kDeviceNumberOffset = 4;
inline constexpr uint32_t kVendorIdOffset = 8;
inline constexpr uint32_t kProductIdOffset = 12;
inline constexpr uint32_t kDeviceInstanceOffset = 16;
inline constexpr uint32_t kPathOffset = 276;
inline constexpr uint32_t kPathSize = 256;
}  // namespace vuvizuvivi_descriptor

// Device-library status codes.
enum : int32_t {
    kDevLibNotFound = -9001,
    kDevLibNoDevice = -9002,
    kDevLibNoFilter = -9000,
    kDevLibFilteredOut = -9102,
    kDevLibBadDescriptor = -9106,
    kDevLibBadDescriptorKind = -9109,
    kDevLibNotRebindable = -9114,
    kDevLibInterlockHeld = -9115,
    kDevLibInterlockFile = -9116,
    kDevLibActiveState = -9121,
    kDevLibNotConnected = -9122,
    kDevLibExhausted = -9123,
    kDevLibVerifying = 9000,
    kDevLibUnsupported = -3,
};

// Device states the base class and the centre give meaning to.
enum : int32_t {
    kDeviceStateUpdateRequired = 5,
    kDeviceStateHidden = 100,
    kDeviceStateHiddenUnlessRebindable = 101,
};

// Notification names.
// A new unit is being opened (handle 0, its display name): its DeviceConnect
// or DeviceVerifyingEnvironment follows, else DeviceArrivalFailed (the status).
extern const char* const kNotifyDeviceArriving;                // "DeviceArriving"
extern const char* const kNotifyDeviceArrivalFailed;           // "DeviceArrivalFailed"
extern const char* const kNotifyDeviceConnect;                 // "DeviceConnect"
extern const char* const kNotifyDeviceDisconnect;              // "DeviceDisconnect"
extern const char* const kNotifyDeviceVerifyingEnvironment;    // "DeviceVerifyingEnvironment"
extern const char* const kNotifyDeviceInterlockHeld;           // "DeviceInterlockHeld"
extern const char* const kNotifyActiveDevice;                  // "ActiveDevice"
extern const char* const kNotifyDeviceState;                   // "DeviceState"
extern const char* const kNotifyDeviceUpdateProcessFinished;   // "kNotify_DeviceUpdateProcessFinished"
extern const char* const kNotifyDeviceUpdateStarting;
extern const char* const kNotifyDeviceUpdateStatus;
extern const char* const kNotifyDeviceUpdateCancelled;
extern const char* const kNotifyDeviceUpdateFailed;
extern const char* const kNotifyDeviceUpdateFinished;
extern const char* const kNotifyDeviceUpdateSuspended;
extern const char* const kNotifyDeviceBricked;
