// The handlers that need the audio clients, through the loaded driver: the
// ASIO messages from user mode over platform/deviceio (the region laid out
// through the user mapping), the AVStream driver's internal requests from
// the simulation host, and the callback events the clients raise.
#include <cstring>

#include "AsioRegionHost.h"
#include "DriverFixture.h"
#include "driverprotocol/DeviceControl.h"
#include "drivers/usbaudio/AudioClient.h"

namespace usbaudio_test {
namespace {

namespace ua = usbaudio;
namespace in = usbaudio::internal;

// Builds the expected bytes of a reply, or the input of a request, from 32-bit words in the order
// given.
std::vector<uint8_t> clientWords(std::initializer_list<uint32_t> w) {
    std::vector<uint8_t> v(4 * w.size());
    size_t i = 0;
    for (uint32_t x : w) {
        writeU32(v.data() + 4 * i++, x);
    }
    return v;
}

// A reply too short for the word gives 0xDEADBEEF instead of a read past its end, so the
// comparison fails with a value that stands out.
uint32_t at(const DriverFixture::Reply& r, size_t offset) {
    return r.bytes.size() >= offset + 4 ? readU32(r.bytes.data() + offset) : 0xDEADBEEF;
}

// The ASIO driver's layout, written through its mapping of the region.
void layOutClients(uint8_t* base, uint32_t inputs, uint32_t outputs) {
    layOutRegion(base, {inputs, outputs, 128, 48000, true});
}

class ClientsDriverTest : public DriverFixture {
protected:
    // Left empty so that a test can set parameters before it calls start(), which plugs in the
    // device.
    void SetUp() override {}
    void start() {
        plugAndStart();
        // The two hooks are looked up in the loaded driver by name, so the asserts stop start()
        // when either is missing.
        consumeFn = reinterpret_cast<UsbAudioTestConsumeFn>(symbol("usbaudioTestConsumeRender"));
        quantumFn = reinterpret_cast<UsbAudioTestQuantumFn>(symbol("usbaudioTestClientQuantum"));
        ASSERT_NE(consumeFn, nullptr);
        ASSERT_NE(quantumFn, nullptr);
    }
    // Claims the ASIO client and returns the region's user address.
    uint8_t* claim(HANDLE h) {
        const Reply r = send(h, message(IM_ASIO_GET_SHARED_BUFFER), 24);
        EXPECT_TRUE(r.ok) << r.error;
        // The reply is 24 bytes: 12 of header, the region size at offset 12 and the 64-bit address
        // at 16. Anything else gives null, which callers check before they write through the
        // pointer.
        if (r.bytes.size() != 24) {
            return nullptr;
        }
        EXPECT_EQ(at(r, 12), ua::region::kSize);
        uint64_t address = 0;
        std::memcpy(&address, r.bytes.data() + 16, 8);
        return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    }
    Reply avsm(uint32_t id, std::initializer_list<uint32_t> payload, uint32_t outSize = 0,
               uint32_t size = 0) {
        std::vector<uint32_t> w(payload);
        std::vector<uint8_t> m = message(id, w);
        if (size) {
            m.resize(size);
            writeU32(m.data(), size);
        }
        // The output is made at least as long as the message. A test that passes 0 for it
        // therefore tries a short message, not a short output.
        if (outSize < m.size()) {
            outSize = static_cast<uint32_t>(m.size());
        }
        return internal(JX_IOCTL_MESSAGE, m, outSize);
    }
    // For the messages whose payload is just the pin kind, 16 bytes in all.
    Reply pin(uint32_t id, uint32_t kind) { return avsm(id, {kind}); }

    UsbAudioTestConsumeFn consumeFn = nullptr;
    UsbAudioTestQuantumFn quantumFn = nullptr;
};

TEST_F(ClientsDriverTest, TheSharedRegionIsMappedWholeAndLaidOutThroughTheUserMapping) {
    start();
    HANDLE h = open();
    uint8_t* region = claim(h);
    ASSERT_NE(region, nullptr);
    // A user address above 4 GiB arrives whole: it is the mapping itself.
    EXPECT_GT(reinterpret_cast<uintptr_t>(region), 0xFFFFFFFFu);
    layOutClients(region, 2, 2);
    // The order is fixed: claim the region, lay it out, report it ready, then start.
    ASSERT_TRUE(send(h, message(IM_ASIO_SHARED_BUFFER_READY), 12).ok);
    EXPECT_EQ(ua::region::load(region, ua::region::kReadyAt), ua::region::kReadyMark);
    EXPECT_EQ(ua::region::load(region, ua::region::kActivePpqAt), 1u);
    ASSERT_TRUE(send(h, message(IM_ASIO_START), 12).ok);
    EXPECT_NE(probe().streamState, 0u);
    EXPECT_EQ(probe().configuredPpq, 2u) << "128-frame buffers: two packets per quantum";
    for (uint32_t q = 1; q <= 3; ++q) {
        ASSERT_TRUE(quantumFn(device, ua::AUDIO_CLIENT_ASIO, 96));
        EXPECT_EQ(ua::region::load(region, ua::region::kInputEventsAt), q);
        // The write position counts bytes at three per frame: 288, 576 and 864 after the three
        // quanta of 96 frames.
        EXPECT_EQ(ua::region::load(region, ua::region::kInputWriteAt), q * 96 * 3);
    }
    ASSERT_TRUE(send(h, message(IM_ASIO_STOP), 12).ok);
    EXPECT_FALSE(quantumFn(device, ua::AUDIO_CLIENT_ASIO, 96)) << "stopped";

    // A layout that leaves the region is refused; the mark is written all the same.
    layOutClients(region, 1, 1);
    // Moves one input ring to 16 bytes before the region's end, so its data would run past it.
    ua::region::store(region, ua::region::inputRecordAt(0) + ua::region::kInRingOffset, ua::region::kSize - 16);
    EXPECT_FALSE(send(h, message(IM_ASIO_SHARED_BUFFER_READY), 12).ok);
    EXPECT_EQ(ua::region::load(region, ua::region::kReadyAt), ua::region::kReadyMark);
}

TEST_F(ClientsDriverTest, TheClaimBelongsToOneOpenerUntilItsHandleCloses) {
    start();
    HANDLE first = open();
    HANDLE second = open();
    uint8_t* region = claim(first);
    ASSERT_NE(region, nullptr);
    layOutClients(region, 1, 1);
    // The region is already laid out here, so the refusals below come from the missing claim and
    // not from a bad layout.
    EXPECT_FALSE(send(second, message(IM_ASIO_GET_SHARED_BUFFER), 24).ok);
    // Only the claim's holder lays out, starts and stops.
    EXPECT_FALSE(send(second, message(IM_ASIO_SHARED_BUFFER_READY), 12).ok);
    EXPECT_EQ(ua::region::load(region, ua::region::kReadyAt), 0u) << "no mark from an opener without the claim";
    EXPECT_FALSE(send(second, message(IM_ASIO_START), 12).ok);
    EXPECT_FALSE(send(second, message(IM_ASIO_STOP), 12).ok);
    EXPECT_TRUE(send(first, message(IM_ASIO_GET_SHARED_BUFFER), 24).ok) << "the holder asks again";
    // Only the output length differs from the call before: 16 bytes cannot hold the 24-byte reply.
    // This failure also ends the claim that first held until now.
    EXPECT_FALSE(send(first, message(IM_ASIO_GET_SHARED_BUFFER), 16).ok) << "short output";
    // A failure gave the claim back: the other opener takes it.
    EXPECT_NE(claim(second), nullptr);
    EXPECT_FALSE(send(first, message(IM_ASIO_GET_SHARED_BUFFER), 24).ok);
    // Closing the handle is enough to free the claim; no message gives it back.
    close(second);
    EXPECT_NE(claim(first), nullptr);
}

TEST_F(ClientsDriverTest, AsioFormatsBoundsAndLatenciesComeFromTheClient) {
    // Set before start(), because the driver reads the stored values when the device starts.
    parameters = {{"AsioBitDepth", 12}, {"AsioSampleRate", 96000}, {"AsioPreferredBufferSize", 1024}};
    start();
    HANDLE h = open();
    Reply r = send(h, message(IM_ASIO_GET_FORMAT), 20);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, clientWords({20, IM_ASIO_GET_FORMAT, 0, 24, 96000}))
        << "a stored 12 bits is not taken; the stored rate waits for the next start";
    EXPECT_EQ(host->parameter("AsioBitDepth"), 24u) << "put back to the depth in use";
    r = send(h, message(IM_ASIO_GET_BUFFER_BOUNDS), 24);
    // The last three words are the smallest, largest and preferred buffer size; the preferred one
    // is the stored 1024.
    EXPECT_EQ(r.bytes, clientWords({24, IM_ASIO_GET_BUFFER_BOUNDS, 0, 64, 2048, 1024}));
    EXPECT_FALSE(send(h, message(IM_ASIO_GET_BUFFER_BOUNDS), 23).ok);

    struct Case {
        uint32_t bits, rate;
        bool ok;
    } cases[] = {{16, 44100, true}, {8, 48000, false},  {20, 48000, false},  {24, 400000, false},
                 {32, 192000, false}, {24, 1000, false}, {32, 96000, true}};
    // The order of the cases matters: 32/96000 comes last and is accepted, so it is the format
    // that the reads below must find. 32 bits is refused at 192000 but taken at 96000.
    for (const Case& c : cases) {
        EXPECT_EQ(send(h, message(IM_ASIO_SET_FORMAT, {c.bits, c.rate}), 20).ok, c.ok) << c.bits << "/" << c.rate;
    }
    EXPECT_FALSE(send(h, message(IM_ASIO_SET_FORMAT, {16}), 20).ok) << "short";
    r = send(h, message(IM_ASIO_GET_FORMAT), 20);
    EXPECT_EQ(at(r, 12), 32u);
    EXPECT_EQ(at(r, 16), 96000u);
    EXPECT_EQ(host->parameter("AsioBitDepth"), 32u);
    EXPECT_EQ(host->parameter("AsioSampleRate"), 96000u);

    // The size is the third payload word. 4096 lies above the upper bound of 2048 reported
    // earlier, and 256 lies within the bounds.
    EXPECT_FALSE(send(h, message(IM_ASIO_SET_PREFERRED_BUFFER_SIZE, {0, 0, 4096}), 24).ok);
    EXPECT_TRUE(send(h, message(IM_ASIO_SET_PREFERRED_BUFFER_SIZE, {0, 0, 256}), 24).ok);
    EXPECT_EQ(host->parameter("AsioPreferredBufferSize"), 256u);
    r = send(h, message(IM_ASIO_GET_LATENCIES), 20);
    ASSERT_TRUE(r.ok);
    // The base tables (661 and 1322 frames at 48 kHz) scaled by the rate in
    // use, still 48 kHz: 96 kHz waits for the next start.
    EXPECT_EQ(at(r, 12), 661u);
    EXPECT_EQ(at(r, 16), 1322u);
}

TEST_F(ClientsDriverTest, ABlockEndsWhenTheBlockersHandleCloses) {
    start();
    HANDLE asioOwner = open();
    HANDLE blocker = open();
    uint8_t* region = claim(asioOwner);
    ASSERT_NE(region, nullptr);
    layOutClients(region, 1, 1);
    ASSERT_TRUE(send(asioOwner, message(IM_ASIO_SHARED_BUFFER_READY), 12).ok);
    // The ASIO client is claimed and ready but not running, so the block is granted. It then holds
    // back both the ASIO and the AVStream start.
    ASSERT_TRUE(send(blocker, message(IM_BLOCK_AUDIO), 12).ok);
    EXPECT_FALSE(send(blocker, message(IM_BLOCK_AUDIO), 12).ok) << "already blocked";
    EXPECT_FALSE(send(asioOwner, message(IM_ASIO_START), 12).ok);
    EXPECT_FALSE(pin(in::AVSM_START, in::AVSM_AUDIO_RENDER_PIN).ok);
    close(blocker);
    // The claim and the layout outlived the block, so the start works without a new ready message.
    EXPECT_TRUE(send(asioOwner, message(IM_ASIO_START), 12).ok);
    // The rule holds the other way round too: a running client keeps a block from being set.
    EXPECT_FALSE(send(asioOwner, message(IM_BLOCK_AUDIO), 12).ok) << "the ASIO client runs";
    EXPECT_TRUE(pin(in::AVSM_START, in::AVSM_AUDIO_RENDER_PIN).ok);
    EXPECT_TRUE(pin(in::AVSM_STOP, in::AVSM_AUDIO_RENDER_PIN).ok);
    EXPECT_TRUE(send(asioOwner, message(IM_ASIO_STOP), 12).ok);
}

TEST_F(ClientsDriverTest, AvstreamMessagesSetUpThePoolAndItsPins) {
    start();
    Reply r = avsm(in::AVSM_GET_PID, {}, 16);
    // The reply is 16 bytes, the header and one word, which is why an output of 12 fails on the
    // next line.
    EXPECT_EQ(r.bytes, clientWords({16, in::AVSM_GET_PID, 0, simunit::UnitUsbFace::kProductId}));
    EXPECT_FALSE(avsm(in::AVSM_GET_PID, {}, 12).ok);
    // This reply ends in a 64-bit address, as the ASIO one does, and needs 24 bytes of output.
    EXPECT_FALSE(avsm(in::AVSM_GET_SHARED_BUFFER, {}, 16).ok);
    r = avsm(in::AVSM_GET_SHARED_BUFFER, {}, 24);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(at(r, 12), ua::kAvstreamPoolSize);
    uint64_t address = 0;
    std::memcpy(&address, r.bytes.data() + 16, 8);
    EXPECT_GT(address, 0xFFFFFFFFu) << "the kernel address whole";
    auto* pool = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    // The AVStream driver writes both headers at its first start.
    for (uint32_t half : {0u, ua::kAvstreamPoolSize / 2}) {
        // The pool has two halves of the same layout, capture first and render second. The third
        // header word starts at 0 and is the one that receives the ready mark.
        auto* h = reinterpret_cast<in::AvstreamRingHeader*>(pool + half);
        *h = in::AvstreamRingHeader{in::kRingVersion, in::kRingMagic, 0, 4, 2, 60, 84, 84 + 0x4000,
                                    84 + 0x8000, in::kRingCapacity, 0, 0, 0, 0};
        // The table sits 60 bytes into its half, the offset the header also carries, and its first
        // entry repeats the header's 84 + 0x8000.
        auto* t = reinterpret_cast<in::RingTableEntry*>(pool + half + 60);
        t[0] = {96000, 192000, 84 + 0x8000};
    }
    // Without a pin kind the message is only its 12-byte header.
    EXPECT_FALSE(avsm(in::AVSM_SHARED_BUFFER_READY, {}, 0).ok) << "short";
    EXPECT_FALSE(pin(in::AVSM_SHARED_BUFFER_READY, 3).ok);
    ASSERT_TRUE(pin(in::AVSM_SHARED_BUFFER_READY, in::AVSM_AUDIO_RENDER_PIN).ok);
    // The mark goes to the half of the pin that was named: offset 8 of the render half changes,
    // and the same word of the capture half stays 0.
    EXPECT_EQ(readU32(pool + ua::kAvstreamPoolSize / 2 + 8), in::kRingReadyMark);
    EXPECT_EQ(readU32(pool + 8), 0u) << "the capture half is not marked";

    // Three payload words make 12 + 12 = 24 bytes, one word short. The third word is the pin kind
    // and the fourth completes the 28 bytes.
    EXPECT_FALSE(avsm(in::AVSM_SET_FORMAT, {16, 48000, 2}).ok) << "shorter than 28";
    EXPECT_FALSE(avsm(in::AVSM_SET_FORMAT, {8, 48000, 2, 2}).ok);
    ASSERT_TRUE(avsm(in::AVSM_SET_FORMAT, {16, 48000, 2, 2}).ok);
    EXPECT_FALSE(avsm(0x90000009, {}).ok) << "unknown AVSM id";
    ASSERT_TRUE(pin(in::AVSM_START, in::AVSM_AUDIO_RENDER_PIN).ok);
    EXPECT_NE(probe().streamState, 0u);
    // The same message was taken at 16 bits before the start; while the pin runs, a change to 24
    // bits is refused.
    EXPECT_FALSE(avsm(in::AVSM_SET_FORMAT, {24, 48000, 2, 2}).ok) << "running at 16 bits";

    EXPECT_TRUE(internal(in::JX_INTERNAL_IOCTL_NO_EFFECT, {}, 0).ok);
    EXPECT_FALSE(internal(0x80002440, {}, 0).ok);
    HANDLE h = open();
    EXPECT_FALSE(control(h, in::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER, clientWords({4}), 4).ok)
        << "user mode cannot park position requests";
    ASSERT_TRUE(pin(in::AVSM_STOP, in::AVSM_AUDIO_RENDER_PIN).ok);
}

// The stream messages name an audio pin, capture (1) or render (2): any other
// kind, the MIDI pins' among them, is refused and starts or stops nothing.
TEST_F(ClientsDriverTest, StreamMessagesRefuseKindsThatAreNoAudioPin) {
    start();
    // Covers the values on both sides of the valid 1 and 2, the two MIDI pins and the largest
    // word.
    const uint32_t kinds[] = {0, 3, in::AVSM_MIDI_CAPTURE_PIN, in::AVSM_MIDI_RENDER_PIN, 0xFFFFFFFF};
    for (const uint32_t kind : kinds) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(avsm(in::AVSM_SET_FORMAT, {16, 48000, kind, 2}).ok);
        EXPECT_FALSE(pin(in::AVSM_START, kind).ok);
        EXPECT_EQ(probe().streamState, 0u);
    }
    // Now a stream runs, so a stop that wrongly acted on a refused kind would show as a stream
    // state of 0.
    ASSERT_TRUE(pin(in::AVSM_START, in::AVSM_AUDIO_RENDER_PIN).ok);
    for (const uint32_t kind : kinds) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(pin(in::AVSM_STOP, kind).ok);
        EXPECT_NE(probe().streamState, 0u);
    }
    EXPECT_TRUE(pin(in::AVSM_STOP, in::AVSM_AUDIO_RENDER_PIN).ok);
    EXPECT_EQ(probe().streamState, 0u);
}

TEST_F(ClientsDriverTest, RenderPositionRequestsCompleteAsTheirBytesAreTaken) {
    start();
    // The request stays pending in the driver until its bytes are consumed, so it is issued
    // through a PendingRequest and the test goes on meanwhile.
    const auto park = [&](uint32_t bytes) {
        return std::make_unique<PendingRequest>(
            [this, bytes] { return internal(in::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER, clientWords({bytes}), 4); });
    };
    auto first = park(1000);
    // Gives the first request time to reach the driver before the second one is sent; the byte
    // counts below depend on that order.
    clk::sleepMs(5);
    auto second = park(500);
    clk::sleepMs(5);
    consumeFn(device, 600);
    clk::sleepMs(5);
    EXPECT_FALSE(first->done()) << "400 bytes still to play";
    // 600 + 600 = 1200 bytes against a first request of 1000. The 200 left over count towards the
    // second, which then needs 300 of its 500.
    consumeFn(device, 600);
    EXPECT_TRUE(first->wait().ok);
    clk::sleepMs(5);
    EXPECT_FALSE(second->done()) << "200 carried: 300 to go";
    // 299 leaves the second request one byte short, so the check pins down the exact point at
    // which it completes.
    consumeFn(device, 299);
    clk::sleepMs(5);
    EXPECT_FALSE(second->done());
    consumeFn(device, 1);
    EXPECT_TRUE(second->wait().ok);

    // Stopping a pin fails what waits for it.
    auto render = park(100);
    auto capture = std::make_unique<PendingRequest>(
        [this] { return internal(in::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD, clientWords({480}), 4); });
    clk::sleepMs(5);
    EXPECT_FALSE(render->done());
    EXPECT_FALSE(capture->done());
    // Stopping capture fails only the capture request. The render request stays pending until its
    // own pin is stopped.
    ASSERT_TRUE(pin(in::AVSM_STOP, in::AVSM_AUDIO_CAPTURE_PIN).ok);
    Reply c = capture->wait();
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(static_cast<NTSTATUS>(c.error), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(render->done());
    ASSERT_TRUE(pin(in::AVSM_STOP, in::AVSM_AUDIO_RENDER_PIN).ok);
    EXPECT_FALSE(render->wait().ok);
}

TEST_F(ClientsDriverTest, ChannelParametersPerChannelOrEveryChannel) {
    start();
    // Lays out the 16-byte record: channel index at 0, valid bits at 4, mute at 8 and volume at
    // 12. Bit 1 of valid applies the mute and bit 2 the volume, so 3 applies both.
    const auto params = [](int32_t index, uint32_t valid, uint8_t mute, int32_t volume) {
        std::vector<uint8_t> v(16, 0);
        writeU32(v.data(), static_cast<uint32_t>(index));
        writeU32(v.data() + 4, valid);
        v[8] = mute;
        writeU32(v.data() + 12, static_cast<uint32_t>(volume));
        return v;
    };
    const uint32_t setRender = in::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS;
    const uint32_t getRender = in::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS;
    const uint32_t getCapture = in::JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS;
    ASSERT_TRUE(internal(setRender, params(1, 1, 1, 0), 16).ok);
    // An index of -1 means every channel. The mute byte here is 0, but valid names only the
    // volume, so channel 1 must stay muted.
    ASSERT_TRUE(internal(setRender, params(-1, 2, 0, -6 * 65536), 16).ok);
    for (int32_t c = 0; c < 4; ++c) {
        const Reply r = internal(getRender, params(c, 0, 0, 0), 16);
        ASSERT_TRUE(r.ok) << c;
        EXPECT_EQ(r.bytes[8], c == 1 ? 1 : 0) << "volumes only: the mute stays";
        EXPECT_EQ(static_cast<int32_t>(at(r, 12)), -6 * 65536);
        // Render and capture keep separate values, so each capture volume must still be 0.
        EXPECT_EQ(at(internal(getCapture, params(c, 0, 0, 0), 16), 12), 0u) << "capture untouched";
    }
    // -1 is good for setting only, since a read has to name one channel. The channels are 0 to 3,
    // and -2 has no special meaning.
    EXPECT_FALSE(internal(getRender, params(-1, 0, 0, 0), 16).ok);
    EXPECT_FALSE(internal(getRender, params(4, 0, 0, 0), 16).ok);
    EXPECT_FALSE(internal(setRender, params(4, 3, 1, 0), 16).ok);
    EXPECT_FALSE(internal(setRender, params(-2, 3, 1, 0), 16).ok);
    EXPECT_FALSE(internal(setRender, {1, 0, 0, 0}, 16).ok) << "short";
}

TEST_F(ClientsDriverTest, ACallbackRequestReceivesTheEventsTheAsioClientRaisesThenTheTerminateRecord) {
    start();
    HANDLE h = open();
    const uint32_t id = readU32(control(h, JX_IOCTL_GET_APP_CONTEXT, {}, 4).bytes.data());
    // This request fails by design and holds no events; the ones after it stay pending until there
    // is something to report.
    EXPECT_FALSE(control(h, JX_IOCTL_CALLBACK, clientWords({id}), 16).ok) << "the first request arms";
    // Issues the next callback request and waits 5 ms, so that it is already pending when the test
    // raises an event.
    const auto pending = [&] {
        auto p = std::make_unique<PendingRequest>([h, id] { return control(h, JX_IOCTL_CALLBACK, clientWords({id}), 16); });
        clk::sleepMs(5);
        return p;
    };
    uint8_t* region = claim(h);
    ASSERT_NE(region, nullptr);
    layOutClients(region, 2, 2);
    ASSERT_TRUE(send(h, message(IM_ASIO_SHARED_BUFFER_READY), 12).ok);
    ASSERT_TRUE(send(h, message(IM_ASIO_START), 12).ok);

    auto p = pending();
    EXPECT_FALSE(p->done());
    ASSERT_TRUE(quantumFn(device, ua::AUDIO_CLIENT_ASIO, 96));  // the output latency is measured
    EXPECT_EQ(p->wait().bytes, clientWords({16, 3, 0, 5}));
    p = pending();
    // The two format messages go from 16/48000 to 24/44100, so the second changes both depth and
    // rate. The last word of the event tells the two apart: 2 for the first and 6 for the second.
    ASSERT_TRUE(send(h, message(IM_ASIO_SET_FORMAT, {16, 48000}), 20).ok);
    EXPECT_EQ(p->wait().bytes, clientWords({16, 3, 0, 2}));
    p = pending();
    ASSERT_TRUE(send(h, message(IM_ASIO_SET_FORMAT, {24, 44100}), 20).ok);
    EXPECT_EQ(p->wait().bytes, clientWords({16, 3, 0, 6}));

    // Power-down: the record that ends the opener; it lets go at once.
    p = pending();
    clk::expectSimulationThread();
    // The terminate record arrives while d0Exit is running on the test's thread, so another thread
    // has to receive it and close the handle.
    std::thread closer([&] {
        clk::SimulationThread sim(true);
        // This record is 12 bytes where the events before it were 16, and its first word gives
        // that length.
        EXPECT_EQ(p->wait().bytes, clientWords({12, 1, 1}));
        close(h);
    });
    EXPECT_EQ(host->d0Exit(device, WdfPowerDeviceD3), STATUS_SUCCESS);
    closer.join();
    EXPECT_EQ(probe().streamState, 0u) << "the running client was stopped";
    EXPECT_EQ(host->d0Entry(device, WdfPowerDeviceD3), STATUS_SUCCESS);
}

}  // namespace
}  // namespace usbaudio_test
