// The audio clients on their own, over a device that records what the
// clients ask of it: the ASIO client over a region laid out by the ASIO
// driver's rules, the AVStream client over rings written as the AVStream
// driver writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "driverprotocol/Protocol.h"
#include "drivers/usbaudio/AudioClient.h"
#include "drivers/usbaudio/Converter.h"
#include "platform/kernel/KernelSim.h"

namespace {

using namespace usbaudio;
namespace kernel = platform::kernel;

// Most overrides count or store the call and report success without doing work. setClientFormat is
// different: it records the call and then runs the base implementation, so the converters the
// tests inspect are built by the real code.
class RecordingDevice : public UsbDeviceBase {
public:
    // The null base argument leaves no platform device behind this object, so the constructor sets
    // the base state the clients read: the lock, one channel count for both directions and the
    // sample rate of the device format.
    explicit RecordingDevice(uint32_t channels = 4, float rate = 48000.0f) : UsbDeviceBase(nullptr) {
        clientLock_.create();
        captureChannels_ = channels;
        playbackChannels_ = channels;
        format_.sampleRate = rate;
    }
    // Serves no messages.
    NTSTATUS declareSupportedMessages() override { return STATUS_SUCCESS; }
    NTSTATUS routeMessage(uint32_t, const MessageArgs& a) override {
        *a.information = 0;
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // A start is counted even when startResult makes it fail, so starts measures attempts and not
    // running streams.
    NTSTATUS startStreaming() override {
        ++starts;
        return startResult;
    }
    NTSTATUS stopStreaming(bool) override {
        ++stops;
        return STATUS_SUCCESS;
    }
    NTSTATUS notifyClients(uint32_t parameter) override {
        notified.push_back(parameter);
        return STATUS_SUCCESS;
    }
    NTSTATUS consumeRenderPosition(uint32_t amount) override {
        consumed.push_back(amount);
        return STATUS_SUCCESS;
    }
    NTSTATUS completeCaptureThresholdRequest() override {
        ++thresholdsMet;
        return STATUS_SUCCESS;
    }
    // The two fail methods count calls and not requests: a pin that stops with no request
    // outstanding still raises the counter.
    NTSTATUS failCaptureThresholdRequests() override {
        ++captureFailures;
        return STATUS_SUCCESS;
    }
    NTSTATUS failRenderPositionRequests() override {
        ++renderFailures;
        return STATUS_SUCCESS;
    }
    // The format is stored before the base judges it, so formats also holds the refused ones.
    NTSTATUS setClientFormat(uint32_t kind, AudioFormat format) override {
        formats.emplace_back(kind, format);
        return UsbDeviceBase::setClientFormat(kind, format);
    }

    // Set this before a start to choose what the client sees from the device; a failure code
    // exercises the client's way back to stopped.
    NTSTATUS startResult = STATUS_SUCCESS;
    int starts = 0;
    int stops = 0;
    int thresholdsMet = 0;
    int captureFailures = 0;
    int renderFailures = 0;
    // Parameters in order of arrival, across starts and stops; nothing clears the list, so tests
    // compare running totals.
    std::vector<uint32_t> notified;
    // Bytes taken from the render ring, one entry for each call the client makes.
    std::vector<uint32_t> consumed;
    std::vector<std::pair<uint32_t, AudioFormat>> formats;
};

class ClientTest : public ::testing::Test {
protected:
    // Runs after each test of the fixture and fails it if the kernel simulation has recorded a
    // violation, even when the test's own expectations held.
    void TearDown() override { EXPECT_EQ(kernel::takeViolations(), std::vector<std::string>{}); }
};

// ---- the base client and the converters behind it ----

TEST_F(ClientTest, APendingFormatTakesEffectAtTheNextStartAndSetsUpTheKindsConverters) {
    RecordingDevice device;
    AvstreamClient client(&device, 4, 4);
    // The one format so far comes from constructing the client, before a pin or a ring exists.
    ASSERT_EQ(device.formats.size(), 1u);
    EXPECT_EQ(device.formats[0].first, AUDIO_CLIENT_AVSTREAM);
    // Converters are numbered by kind times converters per kind plus channel, so 10 to 19 belong
    // to the AVStream kind and 0 to the ASIO kind.
    ASSERT_NE(device.captureConverter(10), nullptr);
    EXPECT_EQ(device.captureConverter(10)->inputBits(), 24u);  // device to client
    EXPECT_EQ(device.captureConverter(10)->outputBits(), 16u);
    EXPECT_EQ(device.playbackConverter(19)->inputBits(), 16u);  // client to device
    EXPECT_EQ(device.captureConverter(0), nullptr) << "no ASIO client: no ASIO converters";

    EXPECT_EQ(client.setBitDepth(24), STATUS_SUCCESS);
    EXPECT_EQ(client.setSampleRate(48000), STATUS_SUCCESS);
    // The effective depth already shows the requested value while format() keeps the running one;
    // the start is what moves the request into format() and to the device.
    EXPECT_EQ(client.effectiveBitDepth(), 24u);
    EXPECT_EQ(client.format().bitsPerSample, 16u) << "pending until the start";
    EXPECT_EQ(client.startPin(internal::AVSM_AUDIO_RENDER_PIN), STATUS_SUCCESS);
    EXPECT_EQ(client.format().bitsPerSample, 24u);
    EXPECT_EQ(client.format().bytesPerSample, 3u);
    EXPECT_EQ(client.sampleRateHz(), 48000u);
    // Depth and rate were set by two calls, yet the device gets one new format, at the start.
    ASSERT_EQ(device.formats.size(), 2u);
    EXPECT_EQ(device.captureConverter(13)->step(), 36) << "equal rates: step 36";
    EXPECT_EQ(device.playbackConverter(10)->inputBits(), 24u);

    // Running: a different format is refused, the same one accepted.
    EXPECT_EQ(client.setBitDepth(16), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(client.setBitDepth(24), STATUS_SUCCESS);
    EXPECT_EQ(client.setSampleRate(44100), STATUS_INVALID_DEVICE_REQUEST);
}

// A kind's converters may take the filter another kind or direction designed
// for the same formats: through a run of formats, refused ones among them,
// each ends as a converter configured directly through the same run.
TEST_F(ClientTest, ConvertersEndAsOnesConfiguredDirectlyWithTheirKindsFormats) {
    RecordingDevice device;
    const AudioFormat deviceFormat = device.deviceFormat();
    // Bytes per sample is an integer division, so the 20-bit case carries 2 bytes; it is there to
    // be refused for its width.
    const auto format = [](float rate, uint32_t bits) { return AudioFormat{rate, 1, bits, 0, bits / 8, {0, 0, 0}}; };
    const struct {
        uint32_t kind;
        AudioFormat format;
    } steps[] = {
        {AUDIO_CLIENT_AVSTREAM, format(48000, 16)},  // both directions' rates alike
        {AUDIO_CLIENT_ASIO, format(48000, 24)},
        {AUDIO_CLIENT_ASIO, format(44100, 16)},
        {AUDIO_CLIENT_AVSTREAM, format(44100, 32)},
        {AUDIO_CLIENT_ASIO, format(44100, 20)},  // refused width: part of the last kept
        {AUDIO_CLIENT_ASIO, format(44100, 16)},
        {AUDIO_CLIENT_AVSTREAM, format(50, 16)},  // refused rate
        {AUDIO_CLIENT_FAUX, format(44100, 24)},
        {AUDIO_CLIENT_AVSTREAM, format(96000, 32)},
        {AUDIO_CLIENT_AVSTREAM, format(44100, 16)},
    };
    // The reference converters live through the whole run and are not rebuilt per step. A refused
    // format can leave part of the earlier configuration in place, so a reference must have the
    // same history as the device's converter to end in the same state.
    std::unique_ptr<SampleRateConverter> capture[kClientKinds];
    std::unique_ptr<FixedFrameConverter> playback[kClientKinds];
    // Compares the full visible state, with the coefficients byte for byte, so a shared filter
    // that differs in a single bit is caught. The null assertion returns from this lambda alone;
    // the caller goes on to the next converter.
    const auto expectLike = [](const SampleRateConverter* got, const SampleRateConverter& want) {
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->step(), want.step());
        EXPECT_EQ(got->stepFraction(), want.stepFraction());
        EXPECT_EQ(got->cutoff(), want.cutoff());
        EXPECT_EQ(got->inputBits(), want.inputBits());
        EXPECT_EQ(got->outputBits(), want.outputBits());
        EXPECT_EQ(got->phase(), want.phase());
        EXPECT_EQ(got->needed(), want.needed());
        EXPECT_EQ(std::memcmp(got->coefficients(), want.coefficients(), kConverterCoefficients * sizeof(float)), 0);
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const uint32_t kind = steps[i].kind;
        const AudioFormat& f = steps[i].format;
        SCOPED_TRACE(testing::Message() << "step " << i);
        // References are created at the first step that uses a kind; later steps of that kind
        // reconfigure the same pair.
        if (!capture[kind]) {
            capture[kind] = std::make_unique<SampleRateConverter>();
            playback[kind] = std::make_unique<FixedFrameConverter>();
        }
        // Capture converts from device to client and playback from client to device, hence the
        // swapped arguments.
        bool ok = capture[kind]->configure(deviceFormat, f);
        // The call stands left of the && on purpose: with ok first, a refused capture format would
        // short-circuit and leave the playback reference unconfigured, out of step with the
        // device's converters.
        ok = playback[kind]->configure(f, deviceFormat) && ok;
        // The device must report success exactly when both directions accept the format.
        EXPECT_EQ(device.setClientFormat(kind, f) == STATUS_SUCCESS, ok);
        // The kind's converters are checked at each step, refused ones included, so a difference
        // shows at the step that caused it and not at the end.
        for (uint32_t c = 0; c < kConvertersPerKind; ++c) {
            SCOPED_TRACE(testing::Message() << "converter " << c);
            expectLike(device.captureConverter(kind * kConvertersPerKind + c), *capture[kind]);
            expectLike(device.playbackConverter(kind * kConvertersPerKind + c), *playback[kind]);
        }
    }
}

TEST_F(ClientTest, BlockingRefusesStartsAndAStartFailureLeavesTheClientStopped) {
    RecordingDevice device;
    FauxClient idle(&device, 2, 2);
    EXPECT_EQ(idle.blockAudio(), STATUS_SUCCESS);
    EXPECT_EQ(idle.blockAudio(), kClientBusy) << "already blocked";
    // A blocked client refuses before it reaches the device, which is why starts is still 0
    // afterwards.
    EXPECT_EQ(idle.startFaux(), kClientBusy);
    EXPECT_EQ(device.starts, 0);
    idle.unblockAudio();
    device.startResult = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(idle.startFaux(), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(idle.isRunning());
    // STATUS_PENDING is a success code in NTSTATUS terms, so a start that is still under way must
    // count as running, unlike the failure above.
    device.startResult = STATUS_PENDING;
    EXPECT_EQ(idle.startFaux(), STATUS_PENDING);
    EXPECT_TRUE(idle.isRunning());
    EXPECT_EQ(idle.blockAudio(), kClientBusy) << "running";
    EXPECT_EQ(idle.stop(), STATUS_SUCCESS);
    // One stop in total: the start that failed earlier was not followed by a stop request to the
    // device.
    EXPECT_EQ(device.stops, 1);
}

TEST_F(ClientTest, ClientFormatsAreLimitedToWidthsAndRatesTheAudioPathCarries) {
    RecordingDevice device;
    struct Case {
        uint32_t bits, rate;
        bool fits;
    } cases[] = {
        {16, 44100, true},  {24, 96000, true},   {32, 96000, true},  {0, 0, true},        {8, 48000, false},
        {20, 48000, false}, {24, 1000000, false}, {24, 1000, false},  {32, 192000, false},  // 6 ms at 192 kHz: 1154 frames
        {24, 192000, true},  // 1154 frames of 3 bytes fit 3552
        {16, 0xFFFFFFFF, false},
    };
    // Both limits matter together. At 192 kHz, 1154 frames of 4 bytes make 4616 bytes, more than
    // 3552, while 3 bytes make 3462 and fit. Zero depth and rate are accepted too, and the largest
    // 32-bit rate must be refused and not overflow into a small size.
    for (const Case& c : cases) {
        EXPECT_EQ(device.clientFormatFits(c.bits, c.rate), c.fits) << c.bits << " bits at " << c.rate;
    }
}

// ---- the ASIO client over its region ----

// Lays a region out as the ASIO driver does: zeroed, then the header, the
// records and (the driver's own business) the channel table.
class Region {
public:
    // Builds a layout the client should accept; tests that need a bad one overwrite single words
    // afterwards. With the defaults a half is 128 * 3 = 384 bytes.
    Region(std::vector<uint32_t> inputChannels, std::vector<uint32_t> outputChannels, uint32_t frames = 128,
           uint32_t bits = 24, uint32_t rate = 48000)
        : bytes(region::kSize, 0) {
        const uint32_t i = static_cast<uint32_t>(inputChannels.size());
        const uint32_t o = static_cast<uint32_t>(outputChannels.size());
        half = frames * (bits / 8);
        set(region::kVersionAt, region::kVersion);
        set(region::kMagicAt, region::kMagic);
        set(region::kHostEntriesAt, i + o);
        set(region::kInputCountAt, i);
        set(region::kOutputCountAt, o);
        set(region::kBufferFramesAt, frames);
        set(region::kHalfSizeAt, half);
        // Length of one buffer in milliseconds: 128 frames at 48000 give about 2.667.
        const double period = frames * 1000.0 / rate;
        region::storePeriod(data(), period);
        // The output records follow the input records, so their offset depends on the input count.
        // It is kept as a member so that outputRecord() still works after a test has changed the
        // header.
        outputRecords = region::outputRecordsAt(i);
        set(region::kInputRecordsAt, region::kRecordsStart);
        set(region::kOutputRecordsAt, outputRecords);
        set(region::kTableAt, region::tableAt(i, o));
        set(region::kStatesAt, region::statesAt(i, o));
        set(region::kBufferAreaAt, region::kBufferArea);
        set(region::kInputRingsAt, region::kInputRings);
        // Running offset through the buffer area. Inputs take their places first and outputs
        // continue from where they end, so the two loops must stay in this order.
        uint32_t at = region::kBufferArea;
        // One second of samples, 48000 * 3 = 144000 bytes by default. Input rings lie back to back
        // in an area of their own, apart from the double buffers placed through the running
        // offset.
        inputRingSize = rate * (bits / 8);
        for (uint32_t k = 0; k < i; ++k) {
            const uint32_t r = region::inputRecordAt(k);
            set(r + region::kInChannel, inputChannels[k]);
            set(r + region::kInFrames, frames);
            set(r + region::kInHalf0, at);
            set(r + region::kInHalf1, at + half);
            set(r + region::kInRate, rate);
            set(r + region::kInRingSize, inputRingSize);
            set(r + region::kInRingOffset, region::kInputRings + k * inputRingSize);
            // An input uses just its two halves and the spare here, since its ring is elsewhere.
            at += 2 * half + region::kSpare;
        }
        for (uint32_t k = 0; k < o; ++k) {
            const uint32_t r = outputRecords + region::kRecordBytes * k;
            set(r + region::kOutChannel, outputChannels[k]);
            set(r + region::kOutFrames, frames);
            set(r + region::kOutHalfSize, half);
            set(r + region::kOutHalf0, at);
            set(r + region::kOutHalf1, at + half);
            set(r + region::kOutRingFrames, 4 * frames);
            set(r + region::kOutRingSize, 4 * half);
            set(r + region::kOutRingOffset, at + 2 * half + region::kSpare);
            // An output also has its ring here, straight after its double buffer: two halves, a
            // spare, four ring halves, another spare. This sum must match the ring offset stored
            // above, or the next record would overlap this ring.
            at += 2 * half + region::kSpare + 4 * half + region::kSpare;
        }
    }
    void set(uint32_t at, uint32_t v) { region::store(bytes.data(), at, v); }
    uint32_t get(uint32_t at) const { return region::load(bytes.data(), at); }
    // Reads the offset back from the region, so a test that overwrites the record must fetch the
    // ring offset beforehand.
    uint32_t inputRing(uint32_t k) const { return get(region::inputRecordAt(k) + region::kInRingOffset); }
    uint32_t outputRecord(uint32_t k) const { return outputRecords + region::kRecordBytes * k; }
    uint32_t outputRing(uint32_t k) const { return get(outputRecord(k) + region::kOutRingOffset); }
    uint8_t* data() { return bytes.data(); }

    // Sized once in the constructor and not resized later, which keeps the pointer handed to the
    // client valid as long as the Region lives.
    std::vector<uint8_t> bytes;
    uint32_t half = 0;
    uint32_t outputRecords = 0;
    uint32_t inputRingSize = 0;
};

// Four channels of 24-bit samples, one quantum of frames.
struct Block {
    explicit Block(uint32_t frames) {
        block.frames = frames;
        for (int c = 0; c < 4; ++c) {
            // Four bytes per frame leave room for the widest sample. A 24-bit quantum of 128
            // frames uses 384 of the 512 bytes.
            capture[c].resize(frames * 4);
            // 0xEE marks playback bytes no client has written, which tells an untouched channel
            // from one filled with silence.
            playback[c].assign(frames * 4, 0xEE);
            block.capture[c] = capture[c].data();
            block.playback[c] = playback[c].data();
        }
    }
    // A pattern that shifts with quantum, channel and byte position, so data from a neighbouring
    // quantum or the wrong channel does not compare equal. Values are cut to a byte, so the
    // pattern repeats after 256 quanta.
    void fill(uint32_t quantum) {
        for (int c = 0; c < 4; ++c) {
            for (size_t k = 0; k < capture[c].size(); ++k) {
                capture[c][k] = static_cast<uint8_t>(quantum * 7 + c * 31 + k);
            }
        }
    }
    AudioBlock block{};
    std::vector<uint8_t> capture[4];
    std::vector<uint8_t> playback[4];
};

TEST_F(ClientTest, InputRingsWrapAfterOneSecondAndTheCountersMoveOncePerQuantum) {
    RecordingDevice device;
    AsioClient asio(&device, 4, 4);
    Region r({0, 1}, {});
    ASSERT_EQ(asio.sharedBufferReady(r.data(), region::kSize), STATUS_SUCCESS);
    EXPECT_EQ(r.get(region::kActivePpqAt), 1u);
    ASSERT_EQ(asio.startAsio(), STATUS_SUCCESS);
    EXPECT_EQ(device.configuredPacketsPerQuantum(), 2u) << "128 frames: two packets per quantum";
    Block b(128);
    const uint32_t length = 128 * 3;
    EXPECT_EQ(r.inputRingSize, 144000u);
    // The ring holds exactly 144000 / 384 = 375 quanta, so the last pass ends on its edge: 375 *
    // 384 modulo 144000 is 0, and the wrap counter moves at that moment and not one quantum later.
    for (uint32_t q = 1; q <= 375; ++q) {
        b.fill(q);
        // Where this quantum should land, namely the write offset before it is processed. Quantum
        // 1 lands at 0, quantum 2 at 384.
        const uint32_t before = (q - 1) * length % r.inputRingSize;
        ASSERT_TRUE(asio.processQuantum(&b.block));
        EXPECT_EQ(r.get(region::kInputEventsAt), q) << "one event per quantum";
        EXPECT_EQ(r.get(region::kInputWriteAt), q * length % r.inputRingSize);
        EXPECT_EQ(r.get(region::kInputWrapsAt), q == 375 ? 1u : 0u);
        for (uint32_t c = 0; c < 2; ++c) {
            ASSERT_EQ(0, std::memcmp(&r.bytes[r.inputRing(c) + before], b.capture[c].data(), length)) << q;
        }
    }
    EXPECT_EQ(r.get(region::kInputWriteAt), 0u) << "one second of samples: the ring starts over";
    // The ASIO driver takes the counter with an exchange; the driver adds on.
    r.set(region::kInputEventsAt, 0);
    ASSERT_TRUE(asio.processQuantum(&b.block));
    // Starting from the zero written here, the count is 1 and not 376: the client adds to the word
    // in the region and keeps no total of its own.
    EXPECT_EQ(r.get(region::kInputEventsAt), 1u);
    EXPECT_EQ(r.get(region::kInputWriteAt), length);
}

TEST_F(ClientTest, OutputIsReadFromOneHalfInAndWrapsAfterFourHalves) {
    RecordingDevice device;
    AsioClient asio(&device, 4, 4);
    Region r({0}, {2, 3});
    for (uint32_t k = 0; k < 2; ++k) {
        for (uint32_t i = 0; i < 4 * r.half; ++i) {
            // The added k makes the two rings differ at the same position, so reading one output's
            // ring for the other would show.
            r.bytes[r.outputRing(k) + i] = static_cast<uint8_t>(i * 3 + k);
        }
    }
    ASSERT_EQ(asio.sharedBufferReady(r.data(), region::kSize), STATUS_SUCCESS);
    ASSERT_EQ(asio.startAsio(), STATUS_SUCCESS);
    Block b(128);
    for (uint32_t q = 0; q < 5; ++q) {
        ASSERT_TRUE(asio.processQuantum(&b.block));
        // The halves are read in the order 1, 2, 3, 0, 1: quantum 0 starts at byte 384, quantum 3
        // at 0, and quantum 4 is back at 384.
        const uint32_t from = (q + 1) % 4 * r.half;
        for (uint32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(0, std::memcmp(b.playback[2 + k].data(), &r.bytes[r.outputRing(k) + from], r.half)) << q;
        }
        EXPECT_EQ(b.playback[0][0], 0xEE) << "channels without a record are not touched";
    }
}

TEST_F(ClientTest, TheFirstQuantumAfterEachStartReportsTheMeasuredLatencyOnce) {
    RecordingDevice device;
    AsioClient asio(&device, 4, 4);
    Region r({0}, {0, 1});
    ASSERT_EQ(asio.sharedBufferReady(r.data(), region::kSize), STATUS_SUCCESS);
    Block b(128);
    // The second run repeats the first on the same client, which shows that stopping rearms the
    // report.
    for (int run = 1; run <= 2; ++run) {
        ASSERT_EQ(asio.startAsio(), STATUS_SUCCESS);
        for (int q = 0; q < 4; ++q) {
            asio.processQuantum(&b.block);
        }
        // The list is not cleared between runs, so the total equals the run number although four
        // quanta were processed in each.
        EXPECT_EQ(std::count(device.notified.begin(), device.notified.end(), 5u), run);
        // Three halves queued (the read starts one half in) less 1 ms.
        EXPECT_EQ(asio.measuredOutputLatency(), 3 * 128u - 48u);
        EXPECT_EQ(asio.estimatedOutputLatency(), 336u);
        ASSERT_EQ(asio.stopAsio(), STATUS_SUCCESS);
    }
}

TEST_F(ClientTest, ARestartWithoutANewLayoutBeginsWhereTheLayoutPutsTheRings) {
    RecordingDevice device;
    AsioClient asio(&device, 4, 4);
    Region r({0}, {1});
    for (uint32_t i = 0; i < 4 * r.half; ++i) {
        r.bytes[r.outputRing(0) + i] = static_cast<uint8_t>(i);
    }
    ASSERT_EQ(asio.sharedBufferReady(r.data(), region::kSize), STATUS_SUCCESS);
    ASSERT_EQ(asio.startAsio(), STATUS_SUCCESS);
    Block b(128);
    // Six quanta move the input position to 6 * 384 = 2304. A client that kept it over the restart
    // would write the next quantum there and not at the ring's start.
    for (int q = 0; q < 6; ++q) {
        asio.processQuantum(&b.block);
    }
    ASSERT_EQ(asio.stopAsio(), STATUS_SUCCESS);
    // The ASIO driver zeroes its side at start and writes from the ring starts.
    r.set(region::kInputWriteAt, 0);
    ASSERT_EQ(asio.startAsio(), STATUS_SUCCESS);
    b.fill(9);
    asio.processQuantum(&b.block);
    EXPECT_EQ(r.get(region::kInputWriteAt), 384u);
    EXPECT_EQ(0, std::memcmp(&r.bytes[r.inputRing(0)], b.capture[0].data(), 384)) << "input from the ring start";
    EXPECT_EQ(0, std::memcmp(b.playback[1].data(), &r.bytes[r.outputRing(0) + r.half], r.half))
        << "output from one half in";
}

TEST_F(ClientTest, ChannelsWithoutADeviceChannelAreSkippedAndTheirRingsStay) {
    RecordingDevice device;
    AsioClient asio(&device, 4, 4);
    Region r({0, 25}, {20});
    ASSERT_EQ(asio.sharedBufferReady(r.data(), region::kSize), STATUS_SUCCESS);
    Block b(128);
    // Two ways of lacking a channel: input 0 has an index in range but no buffer in this block,
    // while 25 and 20 lie beyond the device's four channels.
    b.block.capture[0] = nullptr;
    asio.processQuantum(&b.block);
    EXPECT_EQ(r.get(region::kInputEventsAt), 0u) << "the last input was skipped: no event";
    // The layout lists inputs before outputs, so with two inputs index 2 is the first output. Its
    // position is still the initial one half, 384.
    EXPECT_EQ(asio.layout().channels[0].position, 0u);
    EXPECT_EQ(asio.layout().channels[2].position, r.half) << "output not advanced";
}

TEST_F(ClientTest, AHeaderThatBreaksTheRegionsBoundsIsRefusedAndNothingIsCopied) {
    struct Case {
        const char* what;
        uint32_t at;
        uint32_t value;
    };
    // Used for its offsets alone. It has the same channel counts as the regions in the loop, so
    // its record offsets hold for them too.
    Region probe({0, 1}, {0, 1});
    const uint32_t in0 = region::inputRecordAt(0);
    const uint32_t out0 = probe.outputRecord(0);
    const Case cases[] = {
        {"version 2", region::kVersionAt, 2},
        {"input count beyond the table", region::kInputCountAt, 600},
        {"output count in the billions", region::kOutputCountAt, 0x80000000},
        {"input records elsewhere", region::kInputRecordsAt, 128},
        {"channel-state area moved", region::kStatesAt, 0x1A00000},
        {"input ring past the end", in0 + region::kInRingOffset, region::kSize - 100},
        {"input ring wrapping 32 bits", in0 + region::kInRingOffset, 0xFFFFFF00},
        {"input ring in the header", in0 + region::kInRingOffset, 64},
        {"input ring size 0", in0 + region::kInRingSize, 0},
        {"output ring past the end", out0 + region::kOutRingOffset, region::kSize - 1000},
        {"output ring size 0", out0 + region::kOutRingSize, 0},
        {"half as large as the output ring", region::kHalfSizeAt, 4 * 384},
    };
    // A fresh region with one word changed ties each refusal to that word. In the 32-bit case,
    // 0xFFFFFF00 + 144000 wraps to 143744, which looks well inside the region, so a bounds check
    // done by adding in 32 bits would pass it. A half of 4 * 384 equals the whole output ring and
    // must be refused as well.
    for (const Case& c : cases) {
        RecordingDevice device;
        AsioClient asio(&device, 4, 4);
        Region r({0, 1}, {0, 1});
        r.set(c.at, c.value);
        EXPECT_EQ(asio.sharedBufferReady(r.data(), region::kSize), kClientNotReady) << c.what;
        EXPECT_FALSE(asio.regionKnown()) << c.what;
        // The result is ignored: what counts is that processing after a start still moves nothing
        // when no layout was accepted.
        asio.startAsio();
        Block b(128);
        b.fill(1);
        asio.processQuantum(&b.block);
        EXPECT_EQ(r.get(region::kInputEventsAt), 0u) << c.what;
        EXPECT_EQ(b.playback[0][0], 0xEE) << c.what;
    }
}

TEST_F(ClientTest, TheLayoutIsTheOneCheckedAtReadyWhateverTheHeaderSaysLater) {
    RecordingDevice device;
    AsioClient asio(&device, 4, 4);
    Region r({0}, {1});
    ASSERT_EQ(asio.sharedBufferReady(r.data(), region::kSize), STATUS_SUCCESS);
    // Must be fetched before the record is overwritten, because inputRing() reads the offset from
    // the region.
    const uint32_t ring = r.inputRing(0);
    // User mode rewrites the header under the running client.
    r.set(region::kInputCountAt, 500);
    r.set(region::inputRecordAt(0) + region::kInRingOffset, region::kSize - 10);
    r.set(region::inputRecordAt(0) + region::kInRingSize, 0);
    r.set(r.outputRecord(0) + region::kOutRingOffset, 0xFFFFFFF0);
    r.set(r.outputRecord(0) + region::kOutRingWrite, 0xFFFFFFFF);  // the ring write word too
    ASSERT_EQ(asio.startAsio(), STATUS_SUCCESS);
    Block b(128);
    b.fill(3);
    asio.processQuantum(&b.block);
    EXPECT_EQ(0, std::memcmp(&r.bytes[ring], b.capture[0].data(), 384));
    EXPECT_EQ(r.get(region::kInputEventsAt), 1u);
    // Nor can a new ready move the rings while the stream runs.
    EXPECT_EQ(asio.sharedBufferReady(r.data(), region::kSize), kClientBusy);
    asio.processQuantum(&b.block);
    EXPECT_EQ(0, std::memcmp(&r.bytes[ring + 384], b.capture[0].data(), 384));
}

TEST_F(ClientTest, AsioFormatChangesWhileRunningNotifyEveryOpener) {
    RecordingDevice device;
    AsioClient asio(&device, 4, 4);
    EXPECT_EQ(asio.setBitDepth(8), kClientNotReady);
    EXPECT_EQ(asio.setSampleRate(400000), kClientNotReady);
    // Refused values leave the depth as it was, and nothing becomes pending.
    EXPECT_EQ(asio.effectiveBitDepth(), 24u);
    EXPECT_TRUE(device.notified.empty()) << "stopped: nothing to tell";
    ASSERT_EQ(asio.startAsio(), STATUS_SUCCESS);
    // Unlike the AVStream client, this one takes format changes while running, keeps them pending
    // and tells its openers. Here the rate calls give 6 and the first depth call gives 2. Setting
    // 24 after 0 adds nothing, so the list reads 6, 2, 6.
    EXPECT_EQ(asio.setSampleRate(0), STATUS_SUCCESS);
    EXPECT_EQ(asio.setBitDepth(0), STATUS_SUCCESS);
    EXPECT_EQ(asio.setBitDepth(24), STATUS_SUCCESS) << "unchanged: no event";
    EXPECT_EQ(asio.setSampleRate(44100), STATUS_SUCCESS);
    EXPECT_EQ(device.notified, (std::vector<uint32_t>{6, 2, 6}));
    EXPECT_EQ(asio.format().sampleRate, 48000.0f) << "pending until the next start";
    asio.stopAsio();
    ASSERT_EQ(asio.startAsio(), STATUS_SUCCESS);
    EXPECT_EQ(asio.format().sampleRate, 44100.0f);
    // Equal rates give step 36, and 36 * 48000 / 44100 is about 39.18, of which step() reports the
    // whole part.
    EXPECT_EQ(device.captureConverter(0)->step(), 39) << "48 kHz device to 44.1 kHz client";
}

TEST_F(ClientTest, BufferSizesIndexesAndLatencies) {
    RecordingDevice device;
    AsioClient asio(&device, 4, 4);
    const uint32_t frames[] = {0, 64, 65, 128, 200, 256, 512, 1000, 1024, 2048, 9999};
    const uint32_t index[] = {1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6};
    // A size between two steps counts as the next larger one: 65 gives the index of 128 and 200
    // that of 256. Zero falls to the smallest index and sizes above 2048 stay at the largest.
    for (size_t i = 0; i < std::size(frames); ++i) {
        EXPECT_EQ(AsioClient::indexForBufferFrames(frames[i]), index[i]) << frames[i];
    }
    for (uint32_t k = 0; k <= 7; ++k) {
        // Indexes 1 to 6 stand for 64 doubled each time, so index 3 is 64 << 2 = 256. 0 and 7 are
        // clamped to the ends.
        EXPECT_EQ(AsioClient::bufferFramesForIndex(k), k <= 1 ? 64u : k >= 6 ? 2048u : 64u << (k - 1));
    }
    // 63 and 2049 lie just outside the accepted range; a refusal here leaves the preferred size to
    // be set by the next call.
    EXPECT_EQ(asio.setPreferredBufferSize(63), kClientNotReady);
    EXPECT_EQ(asio.setPreferredBufferSize(2049), kClientNotReady);
    EXPECT_EQ(asio.setPreferredBufferSize(256), STATUS_SUCCESS);
    EXPECT_EQ(asio.preferredBufferFrames(), 256u);

    uint32_t table[6][7];
    for (uint32_t p = 0; p < 6; ++p) {
        for (uint32_t c = 0; c < 7; ++c) {
            // The value names its cell: 302 is row 2, column 2. A wrong row or column therefore
            // shows in the number itself.
            table[p][c] = 100 * (p + 1) + c;
        }
    }
    device.setConfiguredPacketsPerQuantum(3);  // 256 frames without a region: column 2
    // The row is packets less one and the column is the buffer index less one: 3 packets give row
    // 2, and 256 frames have index 3, so column 2.
    EXPECT_EQ(asio.inputLatency(3, table), 302u);
    // Packet counts of 0 and 7 have no row in the table, so the answer is 0 and the table is not
    // read.
    EXPECT_EQ(asio.outputLatency(0, table), 0u);
    EXPECT_EQ(asio.outputLatency(7, table), 0u);
    Region r({0}, {0}, 2048);
    ASSERT_EQ(asio.sharedBufferReady(r.data(), region::kSize), STATUS_SUCCESS);
    // Once a region is known its 2048 frames replace the preferred 256: index 6 gives column 5,
    // and 6 packets give row 5.
    EXPECT_EQ(asio.outputLatency(6, table), 605u);
}

// ---- the AVStream client over its rings ----

// One half of the AVStream pool, laid out as the AVStream driver writes it.
class Half {
public:
    // Places the parts one after another: channel table, an area, the working area, then the data.
    // The offsets are built from each other, so they must be assigned in this order.
    Half(uint32_t channels, uint32_t bytesPerSample, uint32_t rate = 48000, uint32_t size = 0x100000)
        : bytes(size, 0) {
        h()->version = internal::kRingVersion;
        h()->magic = internal::kRingMagic;
        h()->ringChannels = channels;
        h()->tableOffset = internal::kRingTableOffset;
        h()->tableEnd = internal::kRingTableOffset + 12 * channels;
        h()->workingAreaOffset = h()->tableEnd + internal::kRingAreaBytes;
        h()->dataOffset = h()->workingAreaOffset + internal::kRingAreaBytes;
        // One second of interleaved samples: 48000 * 2 * 2 = 192000 bytes for two 16-bit channels.
        // The size covers the channels together, not one of them.
        ringSize = rate * bytesPerSample * channels;
        auto* t = reinterpret_cast<internal::RingTableEntry*>(&bytes[internal::kRingTableOffset]);
        // Entry 0 describes the interleaved ring; the entries of the other channels stay zero.
        t[0] = {rate * channels, ringSize, h()->dataOffset};
    }
    internal::AvstreamRingHeader* h() { return reinterpret_cast<internal::AvstreamRingHeader*>(bytes.data()); }
    uint8_t* data() { return &bytes[h()->dataOffset]; }
    // Writes n bytes at the write index, as the render pin does.
    void produce(const std::vector<uint8_t>& v) {
        for (uint8_t x : v) {
            // Goes byte by byte so that data crossing the end of the ring continues at its start.
            // The read index is not consulted, so callers must write less than the free space.
            data()[h()->writeIndex] = x;
            h()->writeIndex = (h()->writeIndex + 1) % ringSize;
        }
    }
    std::vector<uint8_t> bytes;
    uint32_t ringSize = 0;
};

// Starts at 1 by default so that the first samples differ from silence. Values wrap from 255 to 0
// in long ramps.
std::vector<uint8_t> ramp(size_t n, uint8_t first = 1) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Both pins get their rings before a test starts one of them. Member order matters: the client
// takes the device's address, so the device has to be built first and destroyed last.
struct AvstreamRig {
    explicit AvstreamRig(uint32_t renderChannels = 2) : half(renderChannels, 2), capture(4, 2) {
        client.setRenderChannels(renderChannels);
        EXPECT_EQ(client.sharedBufferReady(internal::AVSM_AUDIO_RENDER_PIN, half.bytes.data(), 0x100000),
                  STATUS_SUCCESS);
        EXPECT_EQ(client.sharedBufferReady(internal::AVSM_AUDIO_CAPTURE_PIN, capture.bytes.data(), 0x100000),
                  STATUS_SUCCESS);
        // The render half is put in the running state by hand, as no real pin is there to do it;
        // otherwise the client would play zeros.
        half.h()->renderState = internal::RenderRun;
    }
    RecordingDevice device;
    AvstreamClient client{&device, 4, 4};
    Half half;
    Half capture;
};

// 16-bit sample s of device channel c in a 4-channel block.
uint16_t sample(const Block& b, int c, uint32_t frame) {
    // Low byte first, with samples packed two bytes apart in the channel's buffer.
    return static_cast<uint16_t>(b.playback[c][2 * frame] | b.playback[c][2 * frame + 1] << 8);
}

TEST_F(ClientTest, RenderWaitsOneQuantumWithDataThenPlaysRepositionedToTheLastTwoChannels) {
    AvstreamRig rig;
    ASSERT_EQ(rig.client.startPin(internal::AVSM_AUDIO_RENDER_PIN), STATUS_SUCCESS);
    EXPECT_EQ(rig.client.gateCount(), 1u);
    Block b(8);
    EXPECT_TRUE(rig.client.processQuantum(&b.block));
    EXPECT_EQ(rig.client.gateCount(), 1u) << "no data yet: the gate stays";
    // 64 bytes are 16 frames of two 16-bit channels, enough for two blocks of 8 after the gated
    // one.
    rig.half.produce(ramp(2 * 2 * 16));
    EXPECT_TRUE(rig.client.processQuantum(&b.block));
    EXPECT_EQ(rig.client.gateCount(), 0u);
    EXPECT_EQ(rig.half.h()->readIndex, 0u) << "the gated quantum takes nothing";
    EXPECT_EQ(sample(b, 2, 0), 0u);
    EXPECT_TRUE(rig.client.processQuantum(&b.block));
    EXPECT_EQ(rig.half.h()->readIndex, 32u);
    EXPECT_EQ(rig.half.h()->position, 32u);
    // One entry, so neither the quantum without data nor the gated one reported any consumption.
    ASSERT_EQ(rig.device.consumed, std::vector<uint32_t>{32});
    for (uint32_t f = 0; f < 8; ++f) {
        // Frame f begins at ring byte 4 * f and the ramp starts at 1, so frame 0 has bytes 1 and 2
        // on the left and 3 and 4 on the right.
        const uint16_t left = static_cast<uint16_t>((4 * f + 1) | (4 * f + 2) << 8);
        const uint16_t right = static_cast<uint16_t>((4 * f + 3) | (4 * f + 4) << 8);
        EXPECT_EQ(sample(b, 2, f), left);
        EXPECT_EQ(sample(b, 3, f), right);
        EXPECT_EQ(sample(b, 0, f), 0u);
        EXPECT_EQ(sample(b, 1, f), 0u);
    }
    // Defeated: the two ring channels stay on channels 1 and 2.
    rig.client.setDefeat2ChannelOutputReposition(1);
    EXPECT_TRUE(rig.client.processQuantum(&b.block));
    // The previous quantum took 32 bytes, so this one begins with the values 33 and 34.
    const uint16_t first = static_cast<uint16_t>(33 | 34 << 8);
    EXPECT_EQ(sample(b, 0, 0), first);
    EXPECT_EQ(sample(b, 2, 0), 0u);
    EXPECT_EQ(sample(b, 3, 7), 0u);
}

TEST_F(ClientTest, AHalfFilledRingPlaysItsHalfThenSilenceAndAStoppedPinPlaysZerosButConsumes) {
    AvstreamRig rig;
    rig.client.setDefeat2ChannelOutputReposition(1);
    ASSERT_EQ(rig.client.startPin(internal::AVSM_AUDIO_RENDER_PIN), STATUS_SUCCESS);
    Block b(8);
    // A single frame is enough to open the gate, and it stays in the ring for the next quantum.
    rig.half.produce(ramp(4));  // gate
    rig.client.processQuantum(&b.block);
    // Continues the ramp at 5, giving 16 bytes without a break. Half of the 8-frame block can be
    // filled, and consumption is 16 and not the 32 a full block would take.
    rig.half.produce(ramp(12, 5));  // 4 frames in all
    rig.client.processQuantum(&b.block);
    for (uint32_t f = 0; f < 8; ++f) {
        EXPECT_EQ(sample(b, 0, f) != 0, f < 4) << f;
    }
    EXPECT_EQ(rig.device.consumed, std::vector<uint32_t>{16});
    rig.half.h()->renderState = internal::RenderPause;
    rig.half.produce(ramp(32));
    rig.client.processQuantum(&b.block);
    for (uint32_t f = 0; f < 8; ++f) {
        EXPECT_EQ(sample(b, 0, f), 0u);
    }
    // 16 bytes from the quantum before plus 32 now. The paused pin's position keeps moving
    // although its data is replaced by zeros.
    EXPECT_EQ(rig.half.h()->readIndex, 48u) << "taken all the same";
    EXPECT_EQ(rig.device.consumed, (std::vector<uint32_t>{16, 32}));
}

TEST_F(ClientTest, CaptureFillsTheRingInterleavedAndMeetsTheThreshold) {
    AvstreamRig rig;
    // The threshold counts bytes. A quantum adds 4 frames * 4 channels * 2 bytes = 32, so it is
    // met at the fourth, after 32, 64 and 96.
    rig.client.setCaptureThreshold(100);
    ASSERT_EQ(rig.client.startPin(internal::AVSM_AUDIO_CAPTURE_PIN), STATUS_SUCCESS);
    Block b(4);
    b.fill(0);
    rig.client.processQuantum(&b.block);
    EXPECT_EQ(rig.capture.h()->writeIndex, 32u);
    EXPECT_EQ(rig.capture.data()[0], b.capture[0][0]);
    EXPECT_EQ(rig.capture.data()[2], b.capture[1][0]);
    // Channel 0 returns after 4 channels * 2 bytes = 8, with its second frame, which lies at byte
    // 2 of its own buffer.
    EXPECT_EQ(rig.capture.data()[8], b.capture[0][2]);
    EXPECT_EQ(rig.device.thresholdsMet, 0);
    for (int q = 0; q < 3; ++q) {
        rig.client.processQuantum(&b.block);
    }
    EXPECT_EQ(rig.device.thresholdsMet, 1) << "128 bytes reach 100";
    // The render pin starts while capture runs; stopping capture keeps it.
    ASSERT_EQ(rig.client.startPin(internal::AVSM_AUDIO_RENDER_PIN), STATUS_SUCCESS);
    // The second pin joins the stream that is already running, so the device sees no further
    // start.
    EXPECT_EQ(rig.device.starts, 1);
    EXPECT_EQ(rig.client.stopPin(internal::AVSM_AUDIO_CAPTURE_PIN), STATUS_SUCCESS);
    EXPECT_EQ(rig.device.stops, 0);
    // Stopping the capture pin ends its waiting threshold requests at once, though the stream goes
    // on for the render pin.
    EXPECT_EQ(rig.device.captureFailures, 1);
    EXPECT_TRUE(rig.client.isRunning());
    EXPECT_EQ(rig.client.stopPin(internal::AVSM_AUDIO_RENDER_PIN), STATUS_SUCCESS);
    // The device is stopped when the last running pin goes.
    EXPECT_EQ(rig.device.stops, 1);
    EXPECT_EQ(rig.device.renderFailures, 1);
}

TEST_F(ClientTest, RingHeadersOutsideTheirHalfAreRefused) {
    struct Case {
        const char* what;
        uint32_t pin;
        void (*spoil)(Half&);
    } cases[] = {
        {"version 0", 2, [](Half& h) { h.h()->version = 0; }},
        {"other pin", 4, [](Half&) {}},
        {"table past the half", 2, [](Half& h) { h.h()->tableOffset = 0xFFFFFFF0; }},
        {"working area past the half", 1, [](Half& h) { h.h()->workingAreaOffset = 0x100000 - 4; }},
        {"ring channels beyond the area", 2, [](Half& h) { h.h()->ringChannels = 5000; }},
        {"ring past the half", 2,
         [](Half& h) { reinterpret_cast<internal::RingTableEntry*>(&h.bytes[60])->ringSize = 0x100000; }},
        {"data in the header", 1, [](Half& h) { reinterpret_cast<internal::RingTableEntry*>(&h.bytes[60])->dataOffset = 8; }},
        {"table off its words", 2,
         [](Half& h) {
             // Both table entries move along with the offset, so their contents stay valid and the
             // misalignment is the sole reason left for refusing: 60 is a multiple of 4, 62 is
             // not.
             std::memmove(&h.bytes[62], &h.bytes[60], 24);
             h.h()->tableOffset = 62;
         }},
        {"working area off its words", 2, [](Half& h) { h.h()->workingAreaOffset += 2; }},
    };
    for (const Case& c : cases) {
        RecordingDevice device;
        AvstreamClient client(&device, 4, 4);
        Half h(2, 2);
        // Spoils an otherwise good half before the client first sees it, so a refusal can be put
        // down to this one change.
        c.spoil(h);
        EXPECT_EQ(client.sharedBufferReady(c.pin, h.bytes.data(), 0x100000), kClientNotReady) << c.what;
        // Both pins are started so that a ring wrongly accepted for either would have a chance to
        // move data; processQuantum must report false.
        client.startPin(internal::AVSM_AUDIO_RENDER_PIN | internal::AVSM_AUDIO_CAPTURE_PIN);
        Block b(8);
        EXPECT_FALSE(client.processQuantum(&b.block)) << c.what;
    }
    // A ring the pin left unsized is taken but moves nothing.
    RecordingDevice device;
    AvstreamClient client(&device, 4, 4);
    Half h(2, 2);
    reinterpret_cast<internal::RingTableEntry*>(&h.bytes[60])->ringSize = 0;
    EXPECT_EQ(client.sharedBufferReady(2, h.bytes.data(), 0x100000), STATUS_SUCCESS);
    client.startPin(2);
    // Makes the ring look as if 40 bytes were waiting. With a ring size of zero there is nothing
    // to wrap by, so the client must leave them and report no consumption.
    h.h()->writeIndex = 40;
    Block b(8);
    client.processQuantum(&b.block);
    EXPECT_TRUE(device.consumed.empty());
}

}  // namespace
