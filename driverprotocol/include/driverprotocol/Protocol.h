/*
 * Defines the numbers and byte layouts both sides must agree on, plus the small helpers that read
 * them. Callback types and message ids share one number space, so messageName can serve both and a
 * capabilities record can describe an id with a single bit. A record's sender sets those bits with
 * declare, and its reader asks supports before relying on a message. Fields in raw buffers go
 * through the read and write helpers at the end, which need no alignment.
 */
#pragma once

// What the Vuvizuvivi and the USB audio driver exchange: the message ids and
// callback types with their names, the callback record and the device
// capabilities record; the device-control codes and the message header are
// the driver's own (driverprotocol/DeviceControl.h). All records are
// little-endian and packed as they travel.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driverprotocol/DeviceControl.h"

namespace vuvizuvivi {

using namespace usbaudio::devicecontrol;
using VuvizuviviMessageHeader = usbaudio::devicecontrol::MessageHeader;
// Payload offsets in a message count from here, 12 bytes in.
constexpr size_t kHeaderSize = sizeof(VuvizuviviMessageHeader);

// ---- message ids ------------------------------------------------------------

enum : uint32_t {
    // Message ids start at 512, directly above the callback types. The values themselves are what
    // travels, so renumbering one breaks any peer built with the old value.
    IM_TOLMAR_MMREAD = 512,
    IM_TOLMAR_MMWRITE = 513,
    IM_TOLMAR_GETSTATUS = 514,
    IM_TOLMAR_GETVERSION = 515,
    IM_TOLMAR_GETDECRYPTKEY = 516,
    IM_TOLMAR_GETSHARCFWVERSION = 517,
    IM_TOLMAR_RAWUSB = 518,
    IM_USB_CONTROL_PACKET = 519,
    IM_GET_DRIVER_VERSION = 576,
    IM_AUDIO_GET_FORMAT = 577,
    IM_AUDIO_GET_PPQ = 578,
    IM_AUDIO_SET_PPQ = 579,
    IM_AUDIO_SET_DEFAULT_FORMAT = 580,
    IM_AUDIO_GET_DEFAULT_FORMAT = 581,
    IM_AUDIO_SET_FORCE_FORMAT = 582,
    IM_AUDIO_GET_FORCE_FORMAT = 583,
    IM_ASIO_GET_CLIENT = 584,
    IM_ASIO_GET_FORMAT = 585,
    IM_ASIO_SET_FORMAT = 586,
    IM_ASIO_GET_BUFFER_BOUNDS = 587,
    IM_ASIO_GET_LATENCIES = 588,
    IM_ASIO_SET_PREFERRED_BUFFER_SIZE = 589,
    IM_ASIO_GET_SHARED_BUFFER = 590,
    IM_ASIO_SHARED_BUFFER_READY = 591,
    IM_ASIO_START = 592,
    IM_ASIO_STOP = 593,
    IM_DEBUG_LOOPBACK = 594,
    IM_SIMULATE_CALLBACK = 595,
    IM_GENERIC_DEBUG = 596,
    IM_GET_DRIVER_DASHBOARD = 597,
    IM_BLOCK_AUDIO = 598,
    IM_HWCFG_SET_ON_BOARD_MONITOR_GAIN = 640,
    IM_HWCFG_GET_ON_BOARD_MONITOR_GAIN = 641,
    IM_HID_SET_ReadWrite_TIMEOUT = 642,
    IM_HID_SEND_REPORT = 643,
    IM_HID_GET_REPORT = 644,
    IM_HID_EXCHANGE_REPORT = 645,
    IM_HWCFG_GET_BSP_MTU = 646,
    // These ids need the last mask word: 1152 / 64 is 18, and kMaskWords is 19.
    IM_JX_SPSI = 1152,
    IM_JX_VELORIN = 1153,
    IM_JX_LSI = 1154,
    IM_JX_BSP_RAW = 1155,
    // Lies far outside the capability mask, so declare ignores it and supports answers false.
    IM_JX_COMPLETELY_UNKNOWN = 0xF0000000,
};

// Callback types: ids 0 to 511 of the same space.
enum : uint32_t {
    IM_CALLBACK_JXSPSI = 0,
    IM_CALLBACK_TERMINATE = 1,
    IM_CALLBACK_DEBUG = 2,
    IM_ASIO_CALLBACK = 3,
    IM_CALLBACK_FROM_VELORIN = 4,
    IM_CALLBACK_JXLSI = 5,
    IM_CALLBACK_CONNECT_RECONNECT = 6,
    IM_CALLBACK_HEARTBEAT = 7,
    // The highest value still below kCallbackTypeLimit.
    IM_CALLBACK_UNKNOWN = 511,
};
// First value that is no longer a callback type; it equals the lowest message id, so one
// comparison separates the two groups.
constexpr uint32_t kCallbackTypeLimit = 512;

// The one name table of every component that traces messages; any other
// value is "Unknown message".
inline const char* messageName(uint32_t id) {
    // Both enums meet in this switch, so a value used twice fails to compile. A new id without a
    // case here still compiles but is traced as unknown. The results are string literals, never
    // null and not to be freed.
    switch (id) {
    case IM_CALLBACK_JXSPSI: return "IM_CALLBACK_JXSPSI";
    case IM_CALLBACK_TERMINATE: return "IM_CALLBACK_TERMINATE";
    case IM_CALLBACK_DEBUG: return "IM_CALLBACK_DEBUG";
    case IM_ASIO_CALLBACK: return "IM_ASIO_CALLBACK";
    case IM_CALLBACK_FROM_VELORIN: return "IM_CALLBACK_FROM_VELORIN";
    case IM_CALLBACK_JXLSI: return "IM_CALLBACK_JXLSI";
    case IM_CALLBACK_CONNECT_RECONNECT: return "IM_CALLBACK_CONNECT_RECONNECT";
    case IM_CALLBACK_HEARTBEAT: return "IM_CALLBACK_HEARTBEAT";
    case IM_CALLBACK_UNKNOWN: return "IM_CALLBACK_UNKNOWN";
    case IM_TOLMAR_MMREAD: return "IM_TOLMAR_MMREAD";
    case IM_TOLMAR_MMWRITE: return "IM_TOLMAR_MMWRITE";
    case IM_TOLMAR_GETSTATUS: return "IM_TOLMAR_GETSTATUS";
    case IM_TOLMAR_GETVERSION: return "IM_TOLMAR_GETVERSION";
    case IM_TOLMAR_GETDECRYPTKEY: return "IM_TOLMAR_GETDECRYPTKEY";
    case IM_TOLMAR_GETSHARCFWVERSION: return "IM_TOLMAR_GETSHARCFWVERSION";
    case IM_TOLMAR_RAWUSB: return "IM_TOLMAR_RAWUSB";
    case IM_USB_CONTROL_PACKET: return "IM_USB_CONTROL_PACKET";
    case IM_GET_DRIVER_VERSION: return "IM_GET_DRIVER_VERSION";
    case IM_AUDIO_GET_FORMAT: return "IM_AUDIO_GET_FORMAT";
    case IM_AUDIO_GET_PPQ: return "IM_AUDIO_GET_PPQ";
    case IM_AUDIO_SET_PPQ: return "IM_AUDIO_SET_PPQ";
    case IM_AUDIO_SET_DEFAULT_FORMAT: return "IM_AUDIO_SET_DEFAULT_FORMAT";
    case IM_AUDIO_GET_DEFAULT_FORMAT: return "IM_AUDIO_GET_DEFAULT_FORMAT";
    case IM_AUDIO_SET_FORCE_FORMAT: return "IM_AUDIO_SET_FORCE_FORMAT";
    case IM_AUDIO_GET_FORCE_FORMAT: return "IM_AUDIO_GET_FORCE_FORMAT";
    case IM_ASIO_GET_CLIENT: return "IM_ASIO_GET_CLIENT";
    case IM_ASIO_GET_FORMAT: return "IM_ASIO_GET_FORMAT";
    case IM_ASIO_SET_FORMAT: return "IM_ASIO_SET_FORMAT";
    case IM_ASIO_GET_BUFFER_BOUNDS: return "IM_ASIO_GET_BUFFER_BOUNDS";
    case IM_ASIO_GET_LATENCIES: return "IM_ASIO_GET_LATENCIES";
    case IM_ASIO_SET_PREFERRED_BUFFER_SIZE: return "IM_ASIO_SET_PREFERRED_BUFFER_SIZE";
    case IM_ASIO_GET_SHARED_BUFFER: return "IM_ASIO_GET_SHARED_BUFFER";
    case IM_ASIO_SHARED_BUFFER_READY: return "IM_ASIO_SHARED_BUFFER_READY";
    case IM_ASIO_START: return "IM_ASIO_START";
    case IM_ASIO_STOP: return "IM_ASIO_STOP";
    case IM_DEBUG_LOOPBACK: return "IM_DEBUG_LOOPBACK";
    case IM_SIMULATE_CALLBACK: return "IM_SIMULATE_CALLBACK";
    case IM_GENERIC_DEBUG: return "IM_GENERIC_DEBUG";
    case IM_GET_DRIVER_DASHBOARD: return "IM_GET_DRIVER_DASHBOARD";
    case IM_BLOCK_AUDIO: return "IM_BLOCK_AUDIO";
    case IM_HWCFG_SET_ON_BOARD_MONITOR_GAIN: return "IM_HWCFG_SET_ON_BOARD_MONITOR_GAIN";
    case IM_HWCFG_GET_ON_BOARD_MONITOR_GAIN: return "IM_HWCFG_GET_ON_BOARD_MONITOR_GAIN";
    case IM_HID_SET_ReadWrite_TIMEOUT: return "IM_HID_SET_ReadWrite_TIMEOUT";
    case IM_HID_SEND_REPORT: return "IM_HID_SEND_REPORT";
    case IM_HID_GET_REPORT: return "IM_HID_GET_REPORT";
    case IM_HID_EXCHANGE_REPORT: return "IM_HID_EXCHANGE_REPORT";
    case IM_HWCFG_GET_BSP_MTU: return "IM_HWCFG_GET_BSP_MTU";
    case IM_JX_SPSI: return "IM_JX_SPSI";
    case IM_JX_VELORIN: return "IM_JX_VELORIN";
    case IM_JX_LSI: return "IM_JX_LSI";
    case IM_JX_BSP_RAW: return "IM_JX_BSP_RAW";
    case IM_JX_COMPLETELY_UNKNOWN: return "IM_JX_COMPLETELY_UNKNOWN";
    default: return "Unknown message";
    }
}

// ---- callback record --------------------------------------------------------

struct VuvizuviviCallbackRecord {
    uint32_t size;
    uint32_t type;
    // Sits at offset 8, where a message header has its status; both are 12 bytes long, so a buffer
    // has to be known as one or the other before it is read.
    uint32_t parameter;  // IM_ASIO_CALLBACK: the driver's event number
    // payload follows
};
static_assert(sizeof(VuvizuviviCallbackRecord) == 12);

// ---- device descriptor record (fields the other programs read) ---------------

constexpr size_t kDeviceDescriptorSize = 532;
// Byte offsets from the start of the record, which has no struct here.
constexpr size_t kDescriptorDeviceNumberOffset = 4;
constexpr size_t kDescriptorProductIdOffset = 12;
constexpr size_t kDescriptorNameOffset = 20;
constexpr size_t kDescriptorNameLength = 256;

// ---- device capabilities record ------------------------------------------------

constexpr uint32_t kMaskWords = 19;
// An id of 1216 or more would need another mask word, which changes the record's size and so the
// format both sides expect.
constexpr uint32_t kMaskIdLimit = kMaskWords * 64;  // ids 0 to 1215

// Packing puts the mask at offset 4, directly after size; natural alignment would insert four
// bytes and make the record 160 bytes. The mask words are therefore not 8-byte aligned, so reach
// them through the struct and not through a plain uint64_t pointer.
struct VuvizuviviDevCaps {
    uint32_t size;
    uint64_t supported[kMaskWords];

    // Bit (id mod 64) of word (id div 64); ids outside the mask have none.
    static constexpr bool inMask(uint32_t id) { return static_cast<int32_t>(id) >= 0 && id < kMaskIdLimit; }
    // Only sets bits and never clears them, and the members have no initial values, so the record
    // must be zeroed before the first call. Ids outside the mask are ignored without notice.
    void declare(uint32_t id) {
        if (inMask(id)) {
            // For id 577 this is word 9 (577 / 64), bit 1 (577 % 64). The one must be 64 bits
            // wide, since shifting a 32-bit value by 32 or more is undefined.
            supported[id / 64] |= uint64_t{1} << (id % 64);
        }
    }
    // The range check comes first and short-circuits, so an id outside the mask never indexes the
    // array. The & binds tighter than &&, so it is the shifted word that is masked down to one
    // bit.
    bool supports(uint32_t id) const { return inMask(id) && (supported[id / 64] >> (id % 64)) & 1; }
} __attribute__((packed));
// 4 bytes of size plus 19 words of 8.
static_assert(sizeof(VuvizuviviDevCaps) == 156);
constexpr size_t kDevCapsSize = sizeof(VuvizuviviDevCaps);

// ---- the dashboard's timing ring (the shared audio region: AsioRegion.h) ----

constexpr uint32_t kTimingRingSize = 0x3008;
// The ring size 0x3008 equals 1024 * 12 + 8, so the two constants have to change together.
constexpr uint32_t kTimingRingEntries = 1024;

// Little-endian field access for byte buffers of messages.
inline uint32_t readU32(const void* at) {
    // Copying bytes allows any address and avoids aliasing trouble. No byte order is converted, so
    // the value is little-endian only on a little-endian machine. The caller must make sure that
    // four bytes are available.
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}
inline void writeU32(void* at, uint32_t v) { std::memcpy(at, &v, 4); }
// Same rules with eight bytes, so a 64-bit field may start at an offset that is only a multiple of
// 4, as the capability mask does.
inline uint64_t readU64(const void* at) {
    uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
}
inline void writeU64(void* at, uint64_t v) { std::memcpy(at, &v, 8); }

}  // namespace vuvizuvivi
