#pragma once

// The Vuvizuvivi's twelve C exports as programs see them, the records they
// exchange, and the one function that locates and loads the library.

#include <cstdint>
#include <string>

#include "platform/modules/Module.h"

namespace vuvizuvivi {

using VuvizuviviPipe = void*;
using VuvizuviviCallback = void (*)(void* context, const void* record);

// Statuses: negative is failure; 1 and 4 are the two other successes.
inline constexpr int32_t kVzOk = 0;
inline constexpr int32_t kVzShared = 1;        // VuvizuviviInit again, OpenPipe shared
inline constexpr int32_t kVzNoDevices = 4;     // GetDescriptors with no devices
inline constexpr int32_t kVzOther = static_cast<int32_t>(0x80000000u);
inline constexpr int32_t kVzFailure = static_cast<int32_t>(0x80000001u);
inline constexpr int32_t kVzBadArgument = static_cast<int32_t>(0x80000002u);
inline constexpr int32_t kVzLoopEnded = static_cast<int32_t>(0x80000003u);
inline constexpr int32_t kVzNoLoop = static_cast<int32_t>(0x80000004u);
inline constexpr int32_t kVzNotSupported = static_cast<int32_t>(0x80000005u);
inline constexpr int32_t kVzNotFound = static_cast<int32_t>(0x80000008u);
inline constexpr int32_t kVzNotInitialised = static_cast<int32_t>(0x80000009u);
inline constexpr int32_t kVzTimeout = static_cast<int32_t>(0x8000000Au);
inline constexpr int32_t kVzAllocThrew = static_cast<int32_t>(0x8000000Cu);
inline constexpr int32_t kVzUnavailable = static_cast<int32_t>(0x80007000u);
inline constexpr int32_t kVzRawControlFailed = static_cast<int32_t>(0x8000D000u);

inline constexpr uint32_t kVendorId = 0x0E41;
inline constexpr uint32_t kConnectRecordSize = 548;
inline constexpr uint32_t kConnectArrived = 0;
inline constexpr uint32_t kConnectRemoved = 1;

#pragma pack(push, 1)
struct VuvizuviviDeviceDescriptor {
    uint32_t size;            // 532
    uint32_t deviceNumber;
    uint32_t vendorId;
    uint32_t productId;
    uint32_t deviceInstance;
    char name[256];
    char path[256];           // the USB device interface
};
static_assert(sizeof(VuvizuviviDeviceDescriptor) == 532);

struct VuvizuviviConnectCallbackRecord {
    uint32_t size;            // 548
    uint32_t type;            // 6
    uint32_t zero;
    uint32_t event;           // kConnectArrived / kConnectRemoved
    VuvizuviviDeviceDescriptor descriptor;
};
static_assert(sizeof(VuvizuviviConnectCallbackRecord) == 548);

// One per known device; the same bytes are handed to the back-end.
struct VuvizuviviDeviceRecord {
    char interfacePath[256];  // the driver's interface below the device
    VuvizuviviDeviceDescriptor descriptor;
    uint8_t reserved[1024];
    uint32_t deviceInstance;
};
static_assert(sizeof(VuvizuviviDeviceRecord) == 1816);
#pragma pack(pop)

// The exports' signatures.
using VuvizuviviInitFn = int32_t (*)();
using VuvizuviviCleanupFn = int32_t (*)();
using VuvizuviviGetVersionFn = int32_t (*)(uint32_t* version);
using VuvizuviviGetDescriptorCountFn = int32_t (*)(int32_t* count, int32_t* recordSize);
using VuvizuviviGetDescriptorsFn = int32_t (*)(void* buffer, uint32_t length);
using VuvizuviviOpenPipeFn = int32_t (*)(uint32_t deviceNumber, VuvizuviviPipe* pipe);
using VuvizuviviClosePipeFn = int32_t (*)(VuvizuviviPipe pipe);
using VuvizuviviGetApplicationIdFn = int32_t (*)(VuvizuviviPipe pipe, uint32_t* id);
using VuvizuviviGetDevCapsSizeFn = int32_t (*)(VuvizuviviPipe pipe, uint32_t* size);
using VuvizuviviGetDevCapsFn = int32_t (*)(VuvizuviviPipe pipe, void* buffer, uint32_t length);
using VuvizuviviMessageFn = int32_t (*)(VuvizuviviPipe pipe, const void* request, void* reply, uint32_t replySize,
                                        uint32_t* replyBytes);
using VuvizuviviRegisterCallbackFn = int32_t (*)(VuvizuviviPipe pipe, VuvizuviviCallback callback, void* context,
                                                 int32_t type, int32_t key);

// A loaded Vuvizuvivi with every export bound.
struct VuvizuviviLibrary {
    platform::modules::ModuleHandle module = nullptr;
    std::string path;
    VuvizuviviInitFn init = nullptr;
    VuvizuviviCleanupFn cleanup = nullptr;
    VuvizuviviGetVersionFn getVersion = nullptr;
    VuvizuviviGetDescriptorCountFn getDescriptorCount = nullptr;
    VuvizuviviGetDescriptorsFn getDescriptors = nullptr;
    VuvizuviviOpenPipeFn openPipe = nullptr;
    VuvizuviviClosePipeFn closePipe = nullptr;
    VuvizuviviGetApplicationIdFn getApplicationId = nullptr;
    VuvizuviviGetDevCapsSizeFn getDevCapsSize = nullptr;
    VuvizuviviGetDevCapsFn getDevCaps = nullptr;
    VuvizuviviMessageFn message = nullptr;
    VuvizuviviRegisterCallbackFn registerCallback = nullptr;
};

// The library's file name for this process's bitness.
const char* vuvizuviviFileName();
// <all-users application data>/Jexar/Vuvizuvivi/<file name>; false when the
// data folder cannot be determined.
bool vuvizuviviPath(std::string& out);
// Loads the library from that folder only and binds its twelve exports.
// kVzNotFound when the folder or the file is missing or cannot be loaded,
// kVzFailure when an export is missing (the library is freed again).
// out.path names the file looked for in either case.
int32_t loadVuvizuvivi(VuvizuviviLibrary& out);
// Frees a loaded library and clears out.
void unloadVuvizuvivi(VuvizuviviLibrary& out);

}  // namespace vuvizuvivi
