// The shared layouts that the driver's partners write: the ASIO driver's
// region header (user mode, rewritable at any time) and the AVStream ring
// headers. A run starts from a sound layout and then applies records
// {u8 op, u16 offset, u32 value}: op % 4 = 0 writes the word at offset,
// 1 declares the buffers ready, 2 starts or stops, 3 runs a quantum of
// value % 1025 frames. The first byte picks the ASIO region (even) or the
// AVStream rings (odd). Any access outside the buffers is a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/usbaudio/AudioClient.h"

namespace {

using namespace usbaudio;

// Stands in for a USB device so that both clients can run without hardware: starting, stopping,
// notifying and completing requests all report success and do nothing.
class QuietDevice : public UsbDeviceBase {
public:
    QuietDevice() : UsbDeviceBase(nullptr) {
        clientLock_.create();
        // Four channels each way must agree with the counts Rig gives its clients and with the
        // four buffers per direction that a quantum fills in.
        captureChannels_ = 4;
        playbackChannels_ = 4;
    }
    // Serves no messages.
    NTSTATUS declareSupportedMessages() override { return STATUS_SUCCESS; }
    NTSTATUS routeMessage(uint32_t, const MessageArgs& a) override {
        *a.information = 0;
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS startStreaming() override { return STATUS_SUCCESS; }
    NTSTATUS stopStreaming(bool) override { return STATUS_SUCCESS; }
    NTSTATUS notifyClients(uint32_t) override { return STATUS_SUCCESS; }
    NTSTATUS consumeRenderPosition(uint32_t) override { return STATUS_SUCCESS; }
    NTSTATUS completeCaptureThresholdRequest() override { return STATUS_SUCCESS; }
    NTSTATUS failCaptureThresholdRequests() override { return STATUS_SUCCESS; }
    NTSTATUS failRenderPositionRequests() override { return STATUS_SUCCESS; }
};

void put(uint8_t* p, uint32_t at, uint32_t v) {
    std::memcpy(p + at, &v, 4);
}

// Clears the first 64 KiB, which is as far as a record's 16-bit offset can write, so no word poked
// by an earlier input survives. Bytes past that keep their old contents.
void layOutRegion(uint8_t* r) {
    using namespace region;
    std::memset(r, 0, 0x10000);
    // 384 is three times the 128 buffer frames, just as the input ring size of 144000 is three
    // times the 48000 rate.
    const uint32_t half = 384;
    const uint32_t words[][2] = {{kVersionAt, 3},          {kMagicAt, kMagic},
                                 {kHostEntriesAt, 4},      {kInputCountAt, 2},
                                 {kOutputCountAt, 2},      {kBufferFramesAt, 128},
                                 {kHalfSizeAt, half},      {kInputRecordsAt, kRecordsStart},
                                 {kOutputRecordsAt, outputRecordsAt(2)}, {kTableAt, tableAt(2, 2)},
                                 {kStatesAt, statesAt(2, 2)}, {kBufferAreaAt, kBufferArea},
                                 {kInputRingsAt, kInputRings}};
    for (const auto& w : words) {
        store(r, w[0], w[1]);
    }
    // Inputs take channels 0 and 1, outputs channels 2 and 3. Input rings lie back to back, 144000
    // bytes apart; output rings are 4 * 384 = 1536 bytes long and start 0x10000 apart, so none
    // overlap.
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t in = inputRecordAt(i);
        store(r, in + kInChannel, i);
        store(r, in + kInRate, 48000);
        store(r, in + kInRingSize, 144000);
        store(r, in + kInRingOffset, kInputRings + 144000 * i);
        const uint32_t out = outputRecordsAt(2) + kRecordBytes * i;
        store(r, out + kOutChannel, i + 2);
        store(r, out + kOutHalfSize, half);
        store(r, out + kOutRingSize, 4 * half);
        store(r, out + kOutRingOffset, kBufferArea + 0x10000 * i);
    }
}

void layOutHalf(uint8_t* h) {
    std::memset(h, 0, 0x10000);
    // The data begins at 84 + 0x8000 = 32852. Op 0 writes end at 32768 at the latest, so records
    // can alter the header but not the data itself.
    const uint32_t data = 84 + 0x8000;
    const uint32_t words[][2] = {{0, internal::kRingVersion}, {4, internal::kRingMagic}, {16, 2}, {20, 60},
                                 {24, 84}, {28, 84 + 0x4000}, {32, data}, {56, internal::RenderRun},
                                 {60, 96000}, {64, 192000}, {68, data}};
    for (const auto& w : words) {
        put(h, w[0], w[1]);
    }
}

// The device comes first because both clients are constructed with its address.
struct Rig {
    QuietDevice device;
    AsioClient asio{&device, 4, 4};
    AvstreamClient avstream{&device, 4, 4};
    // The member has the same name as the namespace, but a name before :: is not looked up among
    // data members, so region::kSize still means the constant.
    std::vector<uint8_t> region = std::vector<uint8_t>(region::kSize);
    std::vector<uint8_t> pool = std::vector<uint8_t>(2 * 0x100000);
    uint8_t channels[2][4][1024 * 4]{};
};

Rig& rig() {
    // Never deleted, so client state and buffers carry over from one input to the next.
    static auto* r = new Rig;
    return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    Rig& g = rig();
    const bool asio = (data[0] & 1) == 0;
    uint8_t* capture = g.pool.data();
    uint8_t* render = g.pool.data() + 0x100000;
    bool running = false;
    if (asio) {
        // The previous input may have ended with the client started, so it is stopped before its
        // memory is cleared and laid out again.
        g.asio.stopAsio();
        layOutRegion(g.region.data());
        g.asio.sharedBufferReady(g.region.data(), region::kSize);
    } else {
        g.avstream.stopPin(1);
        g.avstream.stopPin(2);
        layOutHalf(capture);
        layOutHalf(render);
        g.avstream.sharedBufferReady(1, capture, 0x100000);
        g.avstream.sharedBufferReady(2, render, 0x100000);
    }
    // A trailing piece shorter than seven bytes is ignored.
    for (size_t at = 1; at + 7 <= size; at += 7) {
        const uint8_t op = data[at] & 3;
        uint16_t offset;
        uint32_t value;
        std::memcpy(&offset, data + at + 1, 2);
        std::memcpy(&value, data + at + 3, 4);
        switch (op) {
        case 0:
            if (asio) {
                // Rounding down to a word keeps the highest write, at 0xFFFC, within the cleared
                // 64 KiB.
                region::store(g.region.data(), offset & ~3u, value);
            } else {
                // Bit 15 chooses the half and the rest is the word offset: 0x8013 writes at byte
                // 16 of the render half.
                put((offset & 0x8000) ? render : capture, offset & 0x7FFC, value);
            }
            break;
        case 1:
            if (asio) {
                g.asio.sharedBufferReady(g.region.data(), region::kSize);
            } else {
                // Pins 0 and 3 are passed as well as the two laid out at the start; 0 and 1 get
                // the capture half, 2 and 3 the render half.
                g.avstream.sharedBufferReady(value & 3, (value & 2) ? render : capture, 0x100000);
            }
            break;
        case 2:
            // One flag serves every pin, so value 1 followed by value 2 starts pin 1 and then
            // stops pin 2, leaving pin 1 as it was.
            running = !running;
            if (asio) {
                running ? g.asio.startAsio() : g.asio.stopAsio();
            } else {
                running ? g.avstream.startPin(value & 3) : g.avstream.stopPin(value & 3);
            }
            break;
        default: {
            AudioBlock block{};
            // Gives 0 to 1024 frames, so the empty quantum is covered, and at four bytes a frame
            // the longest one exactly fills a channel buffer.
            block.frames = value % 1025;
            for (int c = 0; c < 4; ++c) {
                block.capture[c] = g.channels[0][c];
                block.playback[c] = g.channels[1][c];
            }
            if (asio) {
                g.asio.processQuantum(&block);
            } else {
                g.avstream.processQuantum(&block);
            }
            break;
        }
        }
    }
    return 0;
}
