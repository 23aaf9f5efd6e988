/*
 * Declares the host's side of an update session with a unit, as one method per command over a BSP
 * connection. A caller reaches the commands through query() and getUpdateInterface(); the records
 * here carry what goes into a command and what comes back. Most of the state is the caller's: the
 * device object itself keeps the connection, the field widths and the negotiated properties.
 */
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "devicelib/bsp/BspRouter.h"

namespace JxUUE {

// Results of update commands.
enum : uint32_t {
    kResultDone = 0,
    // Failures have the top bit set, so the same word read as int32_t is negative: 0x80000008
    // becomes -2147483640.
    kResultFailure = 0x80000000,
    kResultQueryOutOfRange = 0x80000003,
    kResultExchangeFailed = 0x80000008,
    kResultDeclined = 0x80000009,
    kResultNoConnection = 0x8000000A,
};

constexpr uint32_t kTableEntryLimit = 65535;

// key -> {first, second}
using PairTable = std::map<uint32_t, std::pair<uint32_t, uint32_t>>;

struct QueryRecord {
    uint32_t version = 0;
    uint32_t widthA = 0;
    uint32_t countWidth = 0;
    uint32_t valueWidth = 0;
};

struct DeviceInfo {
    uint32_t imageCount = 0;
    std::map<uint32_t, uint32_t> bytes;
    PairTable pairs;
};

struct DeviceImageRecord {
    uint32_t state = 0;
    uint32_t version = 0;
    uint32_t type = 0;
    uint32_t wordSize = 0;
    uint8_t flagA = 0;
    uint8_t flagB = 0;
    PairTable properties;
};

struct ImageRequest {
    uint32_t imageId = 0;
    uint32_t flags = 0;
    uint32_t wordCount = 0;
    uint32_t attribute1 = 0;
    uint32_t attribute2 = 0;
    std::vector<uint8_t> blob;
    PairTable properties;
};

struct NegotiationAnswer {
    uint32_t code = 0;
    // Counted in words, not bytes: a limit of 256 with a word size of 4 allows 1024 bytes.
    uint32_t chunkLimit = 0;   // in words
    PairTable properties;
};

struct UpdateChunk {
    uint32_t index = 0;
    uint32_t sum1 = 0;
    uint32_t sum2 = 0;
    uint32_t wordCount = 0;
    uint32_t wordSize = 0;
    // Borrowed from the caller, who must keep the bytes in place while the chunk is being sent;
    // 128 words of 4 bytes make 512.
    const uint8_t* words = nullptr;   // wordCount x wordSize bytes, host order
};

struct FinishReply {
    uint8_t flag = 0;
    uint32_t value = 0;
};

struct Command12Record {
    uint32_t values[4] = {};
};

class IDevUpdateInterface_V1 {
public:
    virtual const char* resultText(int32_t deviceResult) = 0;
    virtual uint32_t beginUpdate(int32_t* deviceResult) = 0;
    virtual uint32_t getDeviceInfo(DeviceInfo* info) = 0;
    virtual uint32_t getImageInfo(uint32_t index, DeviceImageRecord* record) = 0;
    virtual uint32_t negotiateImage(const ImageRequest& request, NegotiationAnswer* answer) = 0;
    virtual uint32_t startImage(int32_t* deviceResult) = 0;
    virtual uint32_t sendChunk(const UpdateChunk& chunk, int32_t* deviceResult, uint32_t* nextChunkWords) = 0;
    virtual uint32_t command8(int32_t* deviceResult) = 0;
    virtual uint32_t endImage(int32_t* deviceResult) = 0;
    virtual uint32_t finishSession(uint8_t flag, uint32_t value, int32_t* deviceResult, FinishReply* reply) = 0;
    virtual uint32_t command11(uint32_t value, int32_t* deviceResult) = 0;
    virtual uint32_t command12(uint32_t value1, uint32_t value2, Command12Record* record) = 0;
    virtual ~IDevUpdateInterface_V1() = default;
};

class IDevQueryInterface {
public:
    virtual uint32_t query(QueryRecord* record) = 0;
    virtual IDevUpdateInterface_V1* getUpdateInterface(uint32_t version) = 0;

protected:
    // Protected and not virtual, so a device can't be deleted through a query interface pointer.
    ~IDevQueryInterface() = default;
};

// The device side of an update session: one command exchange per step on the
// unit's update service, in fields whose widths the unit announces.
class UpdateDevice : public IDevUpdateInterface_V1, public IDevQueryInterface {
public:
    // The pointer is stored and the class declares no destructor to release it, so the connection
    // stays the caller's and has to outlive its use here.
    explicit UpdateDevice(devicelib::bsp::BspConnection* connection) : connection_(connection) {}

    uint32_t query(QueryRecord* record) override;
    // Whatever version is asked for, the answer is this same object. The pointer lives as long as
    // the device and must not be deleted separately.
    IDevUpdateInterface_V1* getUpdateInterface(uint32_t) override { return this; }

    const char* resultText(int32_t) override { return "unknown DeviceResult"; }
    uint32_t beginUpdate(int32_t* deviceResult) override;
    uint32_t getDeviceInfo(DeviceInfo* info) override;
    uint32_t getImageInfo(uint32_t index, DeviceImageRecord* record) override;
    uint32_t negotiateImage(const ImageRequest& request, NegotiationAnswer* answer) override;
    uint32_t startImage(int32_t* deviceResult) override;
    uint32_t sendChunk(const UpdateChunk& chunk, int32_t* deviceResult, uint32_t* nextChunkWords) override;
    uint32_t command8(int32_t* deviceResult) override;
    uint32_t endImage(int32_t* deviceResult) override;
    uint32_t finishSession(uint8_t flag, uint32_t value, int32_t* deviceResult, FinishReply* reply) override;
    uint32_t command11(uint32_t value, int32_t* deviceResult) override;
    uint32_t command12(uint32_t value1, uint32_t value2, Command12Record* record) override;

    const QueryRecord& widths() const { return widths_; }
    // Negotiated values the unit reported (keys 6, 7 and 9).
    const std::map<uint32_t, uint32_t>& properties() const { return properties_; }

private:
    class Exchange;
    uint32_t simpleCommand(uint8_t code, int32_t* deviceResult);

    devicelib::bsp::BspConnection* connection_;
    std::map<uint32_t, uint32_t> properties_;
    // In member order: version 0, widthA 1, countWidth 4, valueWidth 1. A default QueryRecord
    // would have widths of 0 instead.
    QueryRecord widths_{0, 1, 4, 1};
};

}  // namespace JxUUE
