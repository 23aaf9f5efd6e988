#pragma once

// Sends arbitrary device-control requests through platform/deviceio to a
// loaded driver: the shared body of the drivers' fuzz targets (and of the
// tests that replay their seeds).
//
// An input is a run of records {u8 op, u8 handle, u32 code, u16 in, u16 out,
// in bytes}: op & 3 = 0 or 1 sends (a request that stays pending blocks
// nobody: another thread goes on with the input), 2 closes and reopens the
// handle, 3 lets code % 6000 ms of virtual time pass. Virtual time jumps from
// one deadline of the program to the next whenever every thread waits, the
// harness included; the deadlines of background threads (a bus's frames) end
// no jump in a pause, and elsewhere they are passed at least stepMs at a time.
// A code whose top bit is clear picks function 0x800 + code % 64 of device
// type 0x8000, buffered. With internal codes given, op 1 sends an internal
// request instead, as the driver above would (a code whose top bit is clear
// picks one of those codes). At the end, when requests are still pending, the
// final internal requests are sent; every handle is closed (cancelling what
// waits in queues) and reopened, unless the input held no record (with
// restartDevice, on the device started anew).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/wdf/WdfHost.h"

namespace platform::wdf {

struct HarnessOptions {
    std::string library;
    DeviceDescription device;
    std::vector<std::string> fileNames{""};  // appended to the interface path, one handle each
    std::vector<ULONG> skipCodes;            // codes the driver fails on purpose
    std::map<std::string, ULONG> parameters;
    uint32_t maxLength = 4096;
    // Records of one input beyond this are ignored: the work one input can
    // cause stays bounded.
    size_t maxRecords = 32;
    // The least step over background deadlines outside pauses.
    uint64_t stepMs = 50;
    std::vector<ULONG> internalCodes;
    // Sent after every input: what ends the internal requests the driver
    // keeps pending (they have no handle whose close would cancel them). In
    // this order, each once the one before has ended or parked.
    std::vector<std::pair<ULONG, std::vector<uint8_t>>> finalInternal;
    // After an input that held a record, the device is removed, its
    // Parameters key put back to `parameters`, and it is added and started
    // anew before the handles reopen: what a driver keeps per device (ids it
    // handed out, settings it stored) then never reaches the next input.
    bool restartDevice = false;
};

// Appends one record to an input: op, handle, code, in.size() and
// outLength, then the in bytes.
void appendRecord(std::vector<uint8_t>& input, uint8_t op, uint8_t handle, uint32_t code,
                  const std::vector<uint8_t>& in, uint16_t outLength);

class DriverIoHarness {
public:
    // Installs the discrete clock, loads and starts the driver. Construct and
    // run on one thread.
    explicit DriverIoHarness(HarnessOptions options);
    ~DriverIoHarness();
    DriverIoHarness(const DriverIoHarness&) = delete;
    DriverIoHarness& operator=(const DriverIoHarness&) = delete;

    bool ready() const;
    // Runs one input; returns the kernel violations it caused.
    std::vector<std::string> run(const uint8_t* data, size_t size);
    // What the last input's requests were answered, in the input's order
    // (status, bytes returned, those bytes), folded into one value: an input
    // run again from the same state gives the same value.
    uint64_t lastAnswers() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::wdf
