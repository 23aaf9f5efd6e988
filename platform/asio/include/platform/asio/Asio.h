#pragma once

#include <cstdint>

#include "platform/com/Com.h"

// The audio-application driver interface: what a host calls on a driver
// object it created through COM, the records both exchange, the result
// codes, message selectors and flags. Written here from the interface's
// public description; its "long" is 32 bits on every target, as on the
// platform it was designed for.
namespace platform::asio {

using AsioLong = int32_t;
using AsioULong = uint32_t;
using AsioBool = int32_t;
using AsioError = int32_t;
using AsioSampleRate = double;
using AsioSampleType = int32_t;

// Results.
inline constexpr AsioError ASE_OK = 0;
inline constexpr AsioError ASE_SUCCESS = 0x3F4847A0;
inline constexpr AsioError ASE_NotPresent = -1000;
inline constexpr AsioError ASE_HWMalfunction = -999;
inline constexpr AsioError ASE_InvalidParameter = -998;
inline constexpr AsioError ASE_InvalidMode = -997;
inline constexpr AsioError ASE_SPNotAdvancing = -996;
inline constexpr AsioError ASE_NoClock = -995;
inline constexpr AsioError ASE_NoMemory = -994;

// Sample types of the channels this system offers.
inline constexpr AsioSampleType ASIOSTInt16LSB = 16;
inline constexpr AsioSampleType ASIOSTInt24LSB = 17;  // three packed bytes
inline constexpr AsioSampleType ASIOSTInt32LSB = 18;
inline constexpr AsioSampleType ASIOSTFloat32LSB = 19;

// Selectors of the host's message callback.
inline constexpr AsioLong kAsioSelectorSupported = 1;
inline constexpr AsioLong kAsioEngineVersion = 2;
inline constexpr AsioLong kAsioResetRequest = 3;
inline constexpr AsioLong kAsioBufferSizeChange = 4;
inline constexpr AsioLong kAsioResyncRequest = 5;
inline constexpr AsioLong kAsioLatenciesChanged = 6;
inline constexpr AsioLong kAsioSupportsTimeInfo = 7;
inline constexpr AsioLong kAsioSupportsTimeCode = 8;

// Selectors of the driver's future call.
inline constexpr AsioLong kAsioEnableTimeCodeRead = 1;
inline constexpr AsioLong kAsioDisableTimeCodeRead = 2;
inline constexpr AsioLong kAsioSetInputMonitor = 3;
inline constexpr AsioLong kAsioCanTimeInfo = 10;  // the driver answers ASE_SUCCESS when it fills time info
inline constexpr AsioLong kAsioCanTimeCode = 11;

// Time-info flags.
inline constexpr AsioULong kSystemTimeValid = 1;
inline constexpr AsioULong kSamplePositionValid = 2;
inline constexpr AsioULong kSampleRateValid = 4;
inline constexpr AsioULong kSpeedValid = 8;
inline constexpr AsioULong kSampleRateChanged = 16;
inline constexpr AsioULong kClockSourceChanged = 32;

// 64-bit counts split in two 32-bit halves.
struct AsioSamples {
    AsioULong hi;
    AsioULong lo;
};
struct AsioTimeStamp {
    AsioULong hi;
    AsioULong lo;
};

struct AsioClockSource {
    AsioLong index;
    AsioLong associatedChannel;
    AsioLong associatedGroup;
    AsioBool isCurrentSource;
    char name[32];
};

struct AsioChannelInfo {
    AsioLong channel;  // in
    AsioBool isInput;  // in
    AsioBool isActive;
    AsioLong channelGroup;
    AsioSampleType type;
    char name[32];
};

struct AsioBufferInfo {
    AsioBool isInput;
    AsioLong channelNum;
    void* buffers[2];  // filled by the driver: the two halves of the double buffer
};

struct AsioTimeInfo {
    double speed;
    AsioTimeStamp systemTime;
    AsioSamples samplePosition;
    AsioSampleRate sampleRate;
    AsioULong flags;
    char reserved[12];
};

struct AsioTimeCode {
    double speed;
    AsioSamples timeCodeSamples;
    AsioULong flags;
    char future[64];
};

struct AsioTime {
    AsioLong reserved[4];
    AsioTimeInfo timeInfo;
    AsioTimeCode timeCode;
};

struct AsioCallbacks {
    void (*bufferSwitch)(AsioLong doubleBufferIndex, AsioBool directProcess);
    void (*sampleRateDidChange)(AsioSampleRate rate);
    AsioLong (*asioMessage)(AsioLong selector, AsioLong value, void* message, double* opt);
    AsioTime* (*bufferSwitchTimeInfo)(AsioTime* params, AsioLong doubleBufferIndex, AsioBool directProcess);
};

// The driver object's interface, in slot order after the three of IUnknown.
class IAsio : public com::IUnknown {
public:
    virtual AsioBool init(void* systemHandle) = 0;
    virtual void getDriverName(char* name) = 0;  // 32 bytes
    virtual AsioLong getDriverVersion() = 0;
    virtual void getErrorMessage(char* text) = 0;  // 124 bytes
    virtual AsioError start() = 0;
    virtual AsioError stop() = 0;
    virtual AsioError getChannels(AsioLong* inputs, AsioLong* outputs) = 0;
    virtual AsioError getLatencies(AsioLong* input, AsioLong* output) = 0;
    virtual AsioError getBufferSize(AsioLong* minimum, AsioLong* maximum, AsioLong* preferred,
                                    AsioLong* granularity) = 0;
    virtual AsioError canSampleRate(AsioSampleRate rate) = 0;
    virtual AsioError getSampleRate(AsioSampleRate* rate) = 0;
    virtual AsioError setSampleRate(AsioSampleRate rate) = 0;
    virtual AsioError getClockSources(AsioClockSource* clocks, AsioLong* count) = 0;
    virtual AsioError setClockSource(AsioLong reference) = 0;
    virtual AsioError getSamplePosition(AsioSamples* position, AsioTimeStamp* stamp) = 0;
    virtual AsioError getChannelInfo(AsioChannelInfo* info) = 0;
    virtual AsioError createBuffers(AsioBufferInfo* infos, AsioLong count, AsioLong frames,
                                    AsioCallbacks* callbacks) = 0;
    virtual AsioError disposeBuffers() = 0;
    virtual AsioError controlPanel() = 0;
    virtual AsioError future(AsioLong selector, void* options) = 0;
    virtual AsioError outputReady() = 0;

protected:
    ~IAsio() = default;
};

// Where hosts find installed drivers: one key per driver below this one
// (local machine), holding "CLSID" and "Description".
inline constexpr const char* kAsioRegistryKey = "SOFTWARE\\ASIO";

}  // namespace platform::asio
