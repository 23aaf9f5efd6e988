#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace controlpanel {

inline constexpr int32_t kNoPipe = static_cast<int32_t>(0x80000005u);
inline constexpr int32_t kMessageFailed = static_cast<int32_t>(0x80007000u);
inline constexpr int32_t kLibraryMissing = static_cast<int32_t>(0x80000000u);
inline constexpr uint32_t kAppletProductId = 0x4247;

struct ControlPanelFormat {
    float sampleRate = 0;
    uint32_t unused = 0;
    uint32_t bitDepth = 0;
};

// The units the Vuvizuvivi lists, kept when they share the applet's product group.
class MavlinDeviceBag {
public:
    // Loads the installed Vuvizuvivi (the maker's folder only) and lists the units.
    MavlinDeviceBag();
    // Over an already bound library (tests, fuzzing); unloaded when it has a module.
    explicit MavlinDeviceBag(const vuvizuvivi::VuvizuviviLibrary& library);
    ~MavlinDeviceBag();
    MavlinDeviceBag(const MavlinDeviceBag&) = delete;
    MavlinDeviceBag& operator=(const MavlinDeviceBag&) = delete;

    int32_t status() const { return status_; }
    uint32_t version() const { return version_; }
    size_t count() const { return records_.size(); }
    // Null past the end.
    const vuvizuvivi::VuvizuviviDeviceDescriptor* record(size_t index) const;
    const vuvizuvivi::VuvizuviviLibrary& library() const { return library_; }

private:
    void enumerate();

    vuvizuvivi::VuvizuviviLibrary library_;
    std::vector<vuvizuvivi::VuvizuviviDeviceDescriptor> records_;
    uint32_t version_ = 0;
    int32_t status_ = 0;
    bool initialised_ = false;
};

// One listed unit and its pipe; the message operations answer kNoPipe
// without a pipe and kMessageFailed for a failed call or a bad reply.
class MavlinDevice {
public:
    MavlinDevice(const vuvizuvivi::VuvizuviviLibrary& library, const vuvizuvivi::VuvizuviviDeviceDescriptor& record);
    ~MavlinDevice();
    MavlinDevice(const MavlinDevice&) = delete;
    MavlinDevice& operator=(const MavlinDevice&) = delete;

    const vuvizuvivi::VuvizuviviDeviceDescriptor& descriptor() const { return record_; }
    uint32_t productId() const { return record_.productId; }
    // The descriptor's name, never read past its field.
    std::string name() const;
    const std::string& deviceNumberText() const { return numberText_; }
    bool hasPipe() const { return pipe_ != nullptr; }

    int32_t getAsioSettings(uint32_t* bitDepth, uint32_t* bufferSize);
    int32_t setAsioSettings(uint32_t bitDepth, uint32_t bufferSize);
    int32_t getPacketsPerQuantum(uint32_t* value);
    int32_t setPacketsPerQuantum(uint32_t value);
    int32_t getDefaultFormat(ControlPanelFormat* format);
    int32_t setDefaultFormat(const ControlPanelFormat& format);
    int32_t getFormat(ControlPanelFormat* format);

private:
    // One request; checkSize > 0 asks the reply to carry the id and that size.
    // reply, when given, has room for 24 bytes.
    int32_t send(uint32_t id, uint32_t size, std::span<const std::pair<uint32_t, uint32_t>> fields,
                 uint32_t checkSize, uint8_t* reply);

    const vuvizuvivi::VuvizuviviLibrary& library_;
    vuvizuvivi::VuvizuviviDeviceDescriptor record_;
    std::string numberText_;
    vuvizuvivi::VuvizuviviPipe pipe_ = nullptr;
};

}  // namespace controlpanel
