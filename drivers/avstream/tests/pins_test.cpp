// The audio filters' and pins' own behaviour through KS, against the real
// USB audio driver: channel values, property sizes, instance counts,
// formats and framing, state steps, power, surprise removal.

#include "AudioStackFixture.h"

namespace avstream_test {
namespace {

// Drives the render filter (\AudioRender) and the capture filter (\GLOBAL) through KS requests,
// then compares the answers with what the USB audio driver stores and what the simulated unit
// hears. Each test calls stack() first, opens filters or streams, and moves pins through KS states
// before it plays or queries. Node properties go to the filter handle, while frames, states and
// pin properties go to the pin. The helpers here build requests and read the unit's side back, so
// one change can be checked at both ends. Sink counters accumulate within a test, which is why
// many checks compare against a value saved earlier.
class PinTest : public AudioStackFixture {
protected:
    // Lays out the 16-byte channel record: index at 0, valid mask at 4, mute byte at 8, volume at
    // 12. Bytes 9 to 11 stay zero as padding. The tests pass valid 1 to set a mute and valid 2 to
    // set a volume.
    static std::vector<uint8_t> params(int32_t index, uint32_t valid, uint8_t mute, int32_t volume) {
        std::vector<uint8_t> v(16, 0);
        memcpy(v.data(), &index, 4);
        memcpy(v.data() + 4, &valid, 4);
        v[8] = mute;
        memcpy(v.data() + 12, &volume, 4);
        return v;
    }
    // The USB audio driver's table entry: {mute, volume}.
    std::pair<int, int32_t> unitChannel(bool render, int32_t channel) {
        // Reads the driver's table directly, bypassing the filter, so a set made through KS is
        // confirmed at its destination.
        const std::vector<uint8_t> r =
            channelParameters(render ? JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS
                                     : JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS,
                              channel);
        // An answer of any other length gives {-1, 0}. A mute byte read from the record is 0 to
        // 255, so -1 can't be mistaken for one.
        return r.size() == 16 ? std::make_pair(static_cast<int>(r[8]), asInt(r, 12)) : std::make_pair(-1, 0);
    }
    // Returns the whole answer, because callers check the status for refused channels and the data
    // for accepted ones.
    KsClient::Answer nodeGet(ks::PFILE_OBJECT f, ULONG id, ULONG node, int32_t channel) {
        return client.get32(f, KsClient::nodeRequest(id, ks::KSPROPERTY_TYPE_GET, node, channel));
    }
    // Channels 0 to 3 address one entry and -1 addresses all four; 4 is refused.
    NTSTATUS nodeSet(ks::PFILE_OBJECT f, ULONG id, ULONG node, int32_t channel, int32_t value) {
        return client.set32(f, KsClient::nodeRequest(id, ks::KSPROPERTY_TYPE_SET, node, channel), value);
    }
    // Counts what the sink heard that was neither the expected ramp nor silence, so it rises when
    // volume scaling alters the samples.
    uint64_t broken() { return audio->sink().report().broken; }
    // The default of 16 bytes fits both properties read this way: a position is two 64-bit
    // offsets, and a latency is a 64-bit time followed by two 32-bit scale factors.
    KsClient::Answer pinProperty(ks::PFILE_OBJECT pin, ULONG id, ULONG size = 16) {
        return client.property(pin, KsClient::request(ks::KSPROPSETID_Audio, id, ks::KSPROPERTY_TYPE_GET),
                               std::vector<uint8_t>(size));
    }
};

// Node ids within the filter's topology. The property must match the node: asking the volume node
// for mute is answered with not found.
constexpr ULONG kMuteNode = 1, kVolumeNode = 2;
// Volumes are signed fixed point with 65536 steps to a decibel, so -6 dB is -393216.
constexpr int32_t kDb = 65536;

TEST_F(PinTest, RenderFilterStartsFromTheUnitsChannelValues) {
    stack();
    // Both records are written before the filter is opened, so the values read below can only have
    // come from the unit and not from a KS set.
    ASSERT_TRUE(internal(JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS, params(1, 1, 1, 0), 16).ok);
    ASSERT_TRUE(
        internal(JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS, params(2, 2, 0, -3 * kDb), 16).ok);
    ks::PFILE_OBJECT f = openFilter(u"\\AudioRender");
    EXPECT_EQ(1, asInt(nodeGet(f, ks::KSPROPERTY_AUDIO_MUTE, kMuteNode, 1).data));
    // Channel 0 was not written, so a 0 here shows that the mute of channel 1 did not spread.
    EXPECT_EQ(0, asInt(nodeGet(f, ks::KSPROPERTY_AUDIO_MUTE, kMuteNode, 0).data));
    EXPECT_EQ(-3 * kDb, asInt(nodeGet(f, ks::KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 2).data));
    // Channels run from 0 to 3, so 4 is the first index out of range.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, nodeGet(f, ks::KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 4).status);
}

TEST_F(PinTest, MuteAndVolumeReachTheUnitsTablesAndWhatItPlays) {
    stack();
    // Both handles are needed: mute and volume are set on the filter, while audio is submitted on
    // the pin.
    ks::PFILE_OBJECT filter = nullptr;
    ks::PFILE_OBJECT pin = openStream(u"\\AudioRender", audioRange(0xFFFFFFFF, 16, 24, 44100, 96000), &filter);
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    play(pin, 300);
    // At 48 sample frames per millisecond, 300 ms could give 14400 and the check asks for more
    // than 9600. The 100 ms of slack covers the stream's start.
    EXPECT_GT(rampFrames(), 48u * 200);

    // Muted: the unit plays silence.
    ASSERT_EQ(STATUS_SUCCESS, nodeSet(filter, ks::KSPROPERTY_AUDIO_MUTE, kMuteNode, -1, 1));
    for (int c = 0; c < 4; ++c) EXPECT_EQ(1, unitChannel(true, c).first) << c;
    // Lets audio queued before the mute drain, so that the baselines taken next don't count ramp
    // frames still on their way.
    play(pin, 20);
    uint64_t ramp = rampFrames(), silent = silentFrames();
    play(pin, 200);
    // Exact equality: a single unmuted frame after the baseline would fail. The silence check
    // beside it allows 20 ms of slack, asking for more than 8640 of about 9600 frames.
    EXPECT_EQ(ramp, rampFrames());
    EXPECT_GT(silentFrames() - silent, 48u * 180);

    // A mute value of 2 is "not muted"; -6 dB reaches the unit, the samples
    // it hears are no longer the ramp (scaled), and not silence.
    ASSERT_EQ(STATUS_SUCCESS, nodeSet(filter, ks::KSPROPERTY_AUDIO_MUTE, kMuteNode, -1, 2));
    EXPECT_EQ(0, asInt(nodeGet(filter, ks::KSPROPERTY_AUDIO_MUTE, kMuteNode, 3).data));
    ASSERT_EQ(STATUS_SUCCESS, nodeSet(filter, ks::KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, -1, -6 * kDb));
    for (int c = 0; c < 4; ++c) EXPECT_EQ(std::make_pair(0, -6 * kDb), unitChannel(true, c)) << c;
    play(pin, 20);
    ramp = rampFrames();
    silent = silentFrames();
    // Taken after another 20 ms of draining. With ramp and silence both required to stand still,
    // scaled audio can only show up in this counter.
    const uint64_t scaled = broken();
    play(pin, 200);
    EXPECT_EQ(ramp, rampFrames());
    EXPECT_EQ(silent, silentFrames());
    EXPECT_GT(broken() - scaled, 48u * 180);

    // Clamped: +5 dB is stored as 0 dB and the ramp is whole again;
    // -40 dB is silence (-1600 dB).
    ASSERT_EQ(STATUS_SUCCESS, nodeSet(filter, ks::KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, -1, 5 * kDb));
    EXPECT_EQ(0, asInt(nodeGet(filter, ks::KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 0).data));
    EXPECT_EQ(0, unitChannel(true, 2).second);
    play(pin, 20);
    ramp = rampFrames();
    play(pin, 200);
    EXPECT_GT(rampFrames() - ramp, 48u * 180);
    // Only channel 0 is lowered, so channel 1 must still read 0 dB. The requested -2621440 lies
    // below the range minimum of -2000000 reported by basic support, and -104857600 is stored
    // instead (-1600 * 65536).
    ASSERT_EQ(STATUS_SUCCESS, nodeSet(filter, ks::KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 0, -40 * kDb));
    EXPECT_EQ(-104857600, unitChannel(true, 0).second);
    EXPECT_EQ(0, unitChannel(true, 1).second);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_STOP));
}

// Checks capture volume and mute against the unit's capture table, then runs malformed and unusual
// requests through one table, and finally decodes the basic-support answers byte by byte.
TEST_F(PinTest, CaptureNodePropertiesAndTheirSizes) {
    stack();
    ks::PFILE_OBJECT f = openFilter(u"\\GLOBAL");
    // Capture volumes are not clamped; channel -1 writes every entry.
    ASSERT_EQ(STATUS_SUCCESS, nodeSet(f, ks::KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, -1, 5 * kDb));
    EXPECT_EQ(5 * kDb, asInt(nodeGet(f, ks::KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 3).data));
    for (int c = 0; c < 4; ++c) EXPECT_EQ(5 * kDb, unitChannel(false, c).second) << c;
    // The two directions have separate tables, so a set for all capture channels must leave render
    // at 0.
    EXPECT_EQ(0, unitChannel(true, 0).second) << "render untouched";
    EXPECT_EQ(STATUS_INVALID_PARAMETER, nodeGet(f, ks::KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 4).status);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, nodeSet(f, ks::KSPROPERTY_AUDIO_MUTE, kMuteNode, 4, 1));
    ASSERT_EQ(STATUS_SUCCESS, nodeSet(f, ks::KSPROPERTY_AUDIO_MUTE, kMuteNode, 0, 1));
    EXPECT_EQ(1, unitChannel(false, 0).first);
    EXPECT_EQ(0, unitChannel(false, 1).first);

    // Each row gives a raw request, the size of the data buffer, and the exact status and byte
    // count expected. An empty buffer is a size query that reports the 4 bytes needed, whereas a
    // 2-byte buffer is simply too small and reports 0.
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        ULONG dataSize;
        NTSTATUS status;
        ULONG_PTR information;
    } cases[] = {
        {"node property without a channel",
         KsClient::request(ks::KSPROPSETID_Audio, ks::KSPROPERTY_AUDIO_VOLUMELEVEL,
                           ks::KSPROPERTY_TYPE_GET | ks::KSPROPERTY_TYPE_TOPOLOGY, {kVolumeNode, 0}),
         4, ks::STATUS_INVALID_BUFFER_SIZE, 0},
        {"size query", KsClient::nodeRequest(ks::KSPROPERTY_AUDIO_VOLUMELEVEL, ks::KSPROPERTY_TYPE_GET, kVolumeNode, 0),
         0, STATUS_BUFFER_OVERFLOW, 4},
        {"short data", KsClient::nodeRequest(ks::KSPROPERTY_AUDIO_VOLUMELEVEL, ks::KSPROPERTY_TYPE_GET, kVolumeNode, 0),
         2, STATUS_BUFFER_TOO_SMALL, 0},
        {"node without properties",
         KsClient::nodeRequest(ks::KSPROPERTY_AUDIO_VOLUMELEVEL, ks::KSPROPERTY_TYPE_GET, 0, 0), 4,
         ks::STATUS_PROPSET_NOT_FOUND, 0},
        {"no such node", KsClient::nodeRequest(ks::KSPROPERTY_AUDIO_MUTE, ks::KSPROPERTY_TYPE_GET, 3, 0), 4,
         STATUS_INVALID_DEVICE_REQUEST, 0},
        {"mute id on the volume node",
         KsClient::nodeRequest(ks::KSPROPERTY_AUDIO_MUTE, ks::KSPROPERTY_TYPE_GET, kVolumeNode, 0), 4,
         ks::STATUS_NOT_FOUND, 0},
        {"instances: short request",
         KsClient::request(ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_GLOBALCINSTANCES, ks::KSPROPERTY_TYPE_GET), 8,
         ks::STATUS_INVALID_BUFFER_SIZE, 0},
        {"instances: bridge pin",
         KsClient::request(ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_GLOBALCINSTANCES, ks::KSPROPERTY_TYPE_GET, {1, 0}),
         8, STATUS_SUCCESS, 8},
        {"instances: no pin 2",
         KsClient::request(ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_GLOBALCINSTANCES, ks::KSPROPERTY_TYPE_GET, {2, 0}),
         8, STATUS_INVALID_PARAMETER, 0},
        {"instances cannot be set",
         KsClient::request(ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_GLOBALCINSTANCES, ks::KSPROPERTY_TYPE_SET, {0, 0}),
         8, STATUS_INVALID_DEVICE_REQUEST, 0},
        {"unknown set", KsClient::request(ks::KSNAME_Filter, 0, ks::KSPROPERTY_TYPE_GET), 8,
         ks::STATUS_PROPSET_NOT_FOUND, 0},
        {"shorter than a property", std::vector<uint8_t>(20, 0), 8, ks::STATUS_INVALID_BUFFER_SIZE, 0},
    };
    // All rows go to the capture filter. The checks don't abort, so one mismatch still lets the
    // remaining rows run, and the row's text names the one that failed.
    for (const Case& c : cases) {
        KsClient::Answer a = client.property(f, c.request, std::vector<uint8_t>(c.dataSize));
        EXPECT_EQ(c.status, a.status) << c.what;
        EXPECT_EQ(c.information, a.information) << c.what;
    }

    // Basic support of the render filter's volume: the description alone
    // in 40 bytes, with the size a whole answer needs (4 channels: 120).
    ks::PFILE_OBJECT render = openFilter(u"\\AudioRender");
    const auto support = KsClient::nodeRequest(ks::KSPROPERTY_AUDIO_VOLUMELEVEL, ks::KSPROPERTY_TYPE_BASICSUPPORT,
                                               kVolumeNode, 0);
    KsClient::Answer a = client.property(render, support, std::vector<uint8_t>(40));
    ASSERT_EQ(STATUS_SUCCESS, a.status);
    EXPECT_EQ(40u, a.information);
    // 0x203 combines the access flags for get (1), set (2) and basic support (0x200).
    EXPECT_EQ(0x203, asInt(a.data, 0));
    // A 40-byte description, a 16-byte members header and four 16-byte ranges make 40 + 16 + 64 =
    // 120.
    EXPECT_EQ(120, asInt(a.data, 4));
    a = client.property(render, support, std::vector<uint8_t>(120));
    ASSERT_EQ(120u, a.information);
    // The ranges start at 56, after the description and the header. Within each 16-byte entry the
    // minimum is at 8 and the maximum at 12, so channel 2 has its minimum at 56 + 32 + 8 = 96.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(-2000000, asInt(a.data, 56 + 16 * c + 8)) << c;
        EXPECT_EQ(0, asInt(a.data, 56 + 16 * c + 12)) << c;
    }
    const auto muteSupport =
        KsClient::nodeRequest(ks::KSPROPERTY_AUDIO_MUTE, ks::KSPROPERTY_TYPE_BASICSUPPORT, kMuteNode, 0);
    a = client.property(render, muteSupport, std::vector<uint8_t>(120));
    EXPECT_EQ(1, asInt(a.data, 56 + 12)) << "mute ranges 0 to 1";
    // Unlike the size query on a plain get above, a basic-support request with no buffer is
    // refused by this handler.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, client.property(render, muteSupport, {}).status);
    // The capture nodes have no basic-support handler: AVStream's access
    // flags answer.
    a = client.property(f, support, std::vector<uint8_t>(40));
    EXPECT_EQ(STATUS_SUCCESS, a.status);
    // Only the flags come back, although the buffer has room for a 40-byte description.
    EXPECT_EQ(4u, a.information);
    EXPECT_EQ(0x203, asInt(a.data));
}

// Holds one capture stream open and tries to open others on the same filter and on a second one,
// then closes the first to show that the slot is freed.
TEST_F(PinTest, OneStreamPerDirectionAcrossFilters) {
    stack();
    ks::PFILE_OBJECT first = nullptr;
    ks::PFILE_OBJECT pin = openStream(u"\\GLOBAL", audioRange(0xFFFFFFFF, 16, 24, 44100, 96000), &first);
    ASSERT_NE(nullptr, pin);
    ks::PFILE_OBJECT second = openFilter(u"\\GLOBAL");
    // Asked through the second filter, which has no pin of its own open. The answer is two 32-bit
    // counts: possible instances first, then current ones.
    KsClient::Answer a = client.property(
        second,
        KsClient::request(ks::KSPROPSETID_Pin, ks::KSPROPERTY_PIN_GLOBALCINSTANCES, ks::KSPROPERTY_TYPE_GET, {0, 0}),
        std::vector<uint8_t>(8));
    ASSERT_EQ(STATUS_SUCCESS, a.status);
    EXPECT_EQ(1, asInt(a.data, 0));
    EXPECT_EQ(1, asInt(a.data, 4)) << "counted across filters";
    // The same filter allows one instance; another filter's pin waits for
    // the first to close, 200 ms at most.
    std::vector<uint8_t> format = client.intersect(second, 0, audioRange(0xFFFFFFFF, 16, 24, 44100, 96000));
    ks::PFILE_OBJECT extra = nullptr;
    // The size 104 is a 64-byte data format header plus a 40-byte extensible wave format.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, avstream.createPin(top, first, 0, format.data(), 104, &extra));
    // Started after the same-filter refusal, so only the attempt on the second filter is timed.
    // The upper bound of 300 ms leaves 100 ms for scheduling.
    const uint64_t t0 = clk::nowMs();
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, avstream.createPin(top, second, 0, format.data(), 104, &extra));
    EXPECT_GE(clk::nowMs() - t0, 200u);
    EXPECT_LT(clk::nowMs() - t0, 300u);
    // A render stream is counted apart.
    EXPECT_NE(nullptr, openStream(u"\\AudioRender", audioRange(0xFFFFFFFF, 16, 24, 44100, 96000)));
    // The request refused just before must now succeed with the same filter and format, so the
    // only thing that held it back was the open pin.
    closeFile(pin);
    EXPECT_EQ(STATUS_SUCCESS, avstream.createPin(top, second, 0, format.data(), 104, &extra));
    // This pin came from createPin rather than openStream, so the test adds it to the fixture's
    // list itself.
    files.push_back(extra);
}

// Follows a format from creation through framing to a later change, on the capture pin first and
// then on the render pin, whose rule for accepting a change is stricter.
TEST_F(PinTest, FormatsFramingAndFormatChanges) {
    stack();
    ks::PFILE_OBJECT filter = openFilter(u"\\GLOBAL");
    // A DirectSound format matches a range but is refused when applied.
    std::vector<uint8_t> dsound = client.intersect(
        filter, 0, audioRange(2, 16, 24, 44100, 96000, ks::KSDATAFORMAT_SPECIFIER_DSOUND));
    // The 64-byte header, 8 bytes of DirectSound flags and control, and the 40-byte wave format
    // make 112.
    ASSERT_EQ(112u, dsound.size());
    ks::PFILE_OBJECT pin = nullptr;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, avstream.createPin(top, filter, 0, dsound.data(), 112, &pin));
    // Five channels are beyond every range.
    std::vector<uint8_t> format = client.intersect(filter, 0, audioRange(0xFFFFFFFF, 16, 24, 44100, 96000));
    ASSERT_EQ(104u, format.size());
    // Works on a copy, because the unmodified format is used below to open the pin.
    std::vector<uint8_t> five = format;
    // The wave format follows the 64-byte header and its channel count sits at offset 2. The count
    // is 16 bits wide, and writing the low byte is enough for 5.
    five[64 + 2] = 5;
    EXPECT_EQ(ks::STATUS_NO_MATCH, avstream.createPin(top, filter, 0, five.data(), 104, &pin));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, avstream.createPin(top, filter, 1, format.data(), 104, &pin))
        << "the bridge pin has no instances";

    pin = openPin(filter, format);
    ASSERT_NE(nullptr, pin);
    const ks::KS_FRAMING_ITEM& item = avstream.pinObject(pin)->Descriptor->AllocatorFraming->FramingItem[0];
    EXPECT_EQ(16u, item.Frames);
    // 10 ms at 48000 Hz is 480 sample frames of 12 bytes, or 5760. Equal minimum and maximum fix
    // the frame size, and the stepping of 12 keeps it a whole number of sample frames.
    EXPECT_EQ(5760u, item.FramingRange.Range.MinFrameSize);
    EXPECT_EQ(5760u, item.FramingRange.Range.MaxFrameSize);
    EXPECT_EQ(12u, item.FramingRange.Range.Stepping);
    EXPECT_EQ(0xFFFFFFFFu, item.PhysicalRange.MaxFrameSize);

    // A change to two channels while paused takes; while running it is refused.
    auto setFormat = [&](std::vector<uint8_t> f) {
        return client
            .property(pin, KsClient::request(ks::KSPROPSETID_Connection, ks::KSPROPERTY_CONNECTION_DATAFORMAT,
                                             ks::KSPROPERTY_TYPE_SET),
                      f)
            .status;
    };
    std::vector<uint8_t> two = client.intersect(filter, 0, audioRange(2, 16, 16, 48000, 48000));
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_PAUSE));
    ASSERT_EQ(STATUS_SUCCESS, setFormat(two));
    // Two 16-bit channels take 4 bytes, so 480 * 4 = 1920. The framing is looked up again through
    // the descriptor instead of through item, so the check doesn't depend on the old framing still
    // being in place.
    EXPECT_EQ(1920u, avstream.pinObject(pin)->Descriptor->AllocatorFraming->FramingItem[0].FramingRange.Range.MinFrameSize);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, setFormat(format));
    KsClient::Answer current = client.property(
        pin, KsClient::request(ks::KSPROPSETID_Connection, ks::KSPROPERTY_CONNECTION_DATAFORMAT, ks::KSPROPERTY_TYPE_GET),
        std::vector<uint8_t>(104));
    EXPECT_EQ(two, current.data) << "a refused format leaves the one in use";

    // The render pin takes a format only in stop and frames it in four.
    ks::PFILE_OBJECT render = openStream(u"\\AudioRender", audioRange(0xFFFFFFFF, 16, 24, 44100, 96000));
    ASSERT_NE(nullptr, render);
    EXPECT_EQ(4u, avstream.pinObject(render)->Descriptor->AllocatorFraming->FramingItem[0].Frames);
    // Acquire is the first state after stop, so the refusal here shows that render is stricter
    // than capture, which accepted a change in pause.
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, render, ks::KSSTATE_ACQUIRE));
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST,
              client
                  .property(render, KsClient::request(ks::KSPROPSETID_Connection, ks::KSPROPERTY_CONNECTION_DATAFORMAT,
                                                      ks::KSPROPERTY_TYPE_SET),
                            format)
                  .status);
    EXPECT_EQ(ks::STATUS_NOT_FOUND, pinProperty(pin, ks::KSPROPERTY_AUDIO_POSITION).status)
        << "capture has no position";
    KsClient::Answer latency = pinProperty(pin, ks::KSPROPERTY_AUDIO_LATENCY);
    ASSERT_EQ(STATUS_SUCCESS, latency.status);
    // A time of zero followed by numerator 1 and denominator 1: the pin reports no latency.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}), latency.data);
}

// Tracks the position's write offset and the ring's write index through an undersized frame, a
// failed clone, and two ways of returning to run, one that skips stop and one that passes through
// it.
TEST_F(PinTest, RenderFramesStepsAndPosition) {
    stack();
    ks::PFILE_OBJECT pin = openStream(u"\\AudioRender", audioRange(0xFFFFFFFF, 16, 24, 44100, 96000));
    ASSERT_NE(nullptr, pin);
    // Returns {play offset, write offset}, both in bytes.
    auto position = [&] {
        KsClient::Answer a = pinProperty(pin, ks::KSPROPERTY_AUDIO_POSITION);
        uint64_t p[2] = {0, 0};
        memcpy(p, a.data.data(), 16);
        return std::make_pair(p[0], p[1]);
    };
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    // A frame shorter than a sample is taken without a copy or a request.
    const uint8_t one = 7;
    ASSERT_EQ(STATUS_SUCCESS, avstream.submitFrame(pin, &one, 1, 1, nullptr));
    auto done = avstream.takeCompletedFrames(pin);
    ASSERT_EQ(1u, done.size());
    // The single byte counts towards the position although the ring's write index has not moved.
    EXPECT_EQ(1u, position().second);
    EXPECT_EQ(0u, renderHeader()->writeIndex);
    play(pin, 100);
    // The odd byte stays in the total. Each rendered sample frame adds 12 bytes, so 4800 of them
    // would give 57601.
    EXPECT_EQ(1 + rendered * 12, position().second);

    // A clone that cannot be made leaves its frame waiting, unsent.
    std::vector<uint8_t> frame(kFrame, 0);
    // Saved because play has already advanced the index; the next two checks are relative to it.
    const uint32_t written = renderHeader()->writeIndex;
    ks::failNextStreamPointerClonesForTesting(1);
    // Submission succeeds even though the clone fails: the frame is queued, just not processed.
    ASSERT_EQ(STATUS_SUCCESS, avstream.submitFrame(pin, frame.data(), kFrame, kFrame, nullptr));
    EXPECT_EQ(written, renderHeader()->writeIndex);
    ASSERT_EQ(STATUS_SUCCESS, avstream.submitFrame(pin, frame.data(), kFrame, kFrame, nullptr));
    // The ring holds 576000 bytes, one second at 48000 * 12, and the index wraps there: 4000 bytes
    // written from 574000 end at 2000.
    EXPECT_EQ((written + 2 * kFrame) % 576000, renderHeader()->writeIndex) << "the next arrival takes both";

    // Pause to acquire and back to run without stop: the ring is gone, so
    // nothing more is taken until the pin passes through stop.
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_ACQUIRE));
    EXPECT_EQ(std::make_pair(uint64_t{0}, uint64_t{0}), position()) << "acquire reports nothing played";
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, avstream.submitFrame(pin, frame.data(), kFrame, kFrame, nullptr));
    // Gives the driver time to take the frame if it were going to, so that the count of 1 is not
    // just an early look.
    clk::sleepMs(50);
    EXPECT_EQ(1u, avstream.queuedFrames(pin));
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_STOP));
    const auto stopped = position();
    EXPECT_EQ(stopped.first, stopped.second) << "in stop both are the bytes written";
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    // The position restarts at zero, so the test's own count must as well; otherwise the frames
    // from the first play would be expected too.
    rendered = 0;
    play(pin, 300);
    EXPECT_EQ(rendered * 12, position().second) << "counted afresh from stop to acquire";
    // This is a running total, but the first play of 100 ms yields only about 4800 frames, so
    // passing 9600 needs the second run to be audible.
    EXPECT_GT(rampFrames(), 48u * 200);
}

// setPower takes the new power state first and the old one second, so each sleep and wake is a
// pair of calls with the arguments swapped. The shared render header shows which state the pin
// passed on.
TEST_F(PinTest, SleepAndWakeReturnTheRenderPinToItsState) {
    stack();
    ks::PFILE_OBJECT pin = openStream(u"\\AudioRender", audioRange(0xFFFFFFFF, 16, 24, 44100, 96000));
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    play(pin, 200);
    avstream.setPower(top, ks::PowerDeviceD3, ks::PowerDeviceD0);
    EXPECT_EQ(static_cast<uint32_t>(RenderStop), renderHeader()->renderState);
    avstream.setPower(top, ks::PowerDeviceD0, ks::PowerDeviceD3);
    // No pin state is set between sleep and wake, so the return to run comes from the power
    // handling alone.
    EXPECT_EQ(static_cast<uint32_t>(RenderRun), renderHeader()->renderState);
    const uint64_t ramp = rampFrames();
    play(pin, 300);
    EXPECT_GT(rampFrames() - ramp, 48u * 200) << "streaming again after wake";

    // Asleep in acquire, awake in acquire: no stream is started.
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_ACQUIRE));
    avstream.setPower(top, ks::PowerDeviceD3, ks::PowerDeviceD0);
    avstream.setPower(top, ks::PowerDeviceD0, ks::PowerDeviceD3);
    EXPECT_EQ(static_cast<uint32_t>(RenderAcquire), renderHeader()->renderState);
    // Compares packets rather than ramp frames, because a started stream would send packets even
    // with nothing queued to play.
    const uint64_t packets = audio->sink().report().packets;
    clk::sleepMs(50);
    EXPECT_EQ(packets, audio->sink().report().packets) << "the unit's stream stays stopped";
}

// After the removal, pin properties fail and new frames stay queued, yet the pins must still
// accept the step to stop so that a client can close them in the normal way.
TEST_F(PinTest, SurpriseRemovedDeviceLeavesPinsInertButSafe) {
    stack();
    ks::PFILE_OBJECT render = openStream(u"\\AudioRender", audioRange(0xFFFFFFFF, 16, 24, 44100, 96000));
    ks::PFILE_OBJECT capture = openStream(u"\\GLOBAL", audioRange(0xFFFFFFFF, 16, 24, 44100, 96000));
    ASSERT_NE(nullptr, render);
    ASSERT_NE(nullptr, capture);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, render, ks::KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, capture, ks::KSSTATE_RUN));
    play(render, 100);
    avstream.surpriseRemoval(top);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, pinProperty(render, ks::KSPROPERTY_AUDIO_LATENCY).status);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, pinProperty(render, ks::KSPROPERTY_AUDIO_POSITION).status);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, pinProperty(capture, ks::KSPROPERTY_AUDIO_LATENCY).status);
    // Frames may still be queued from play, so the check is for exactly one more and not for a
    // fixed number.
    const size_t queued = avstream.queuedFrames(render);
    std::vector<uint8_t> frame(kFrame, 0);
    ASSERT_EQ(STATUS_SUCCESS, avstream.submitFrame(render, frame.data(), kFrame, kFrame, nullptr));
    EXPECT_EQ(queued + 1, avstream.queuedFrames(render)) << "nothing is taken any more";
    EXPECT_EQ(STATUS_SUCCESS, avstream.setPinState(top, render, ks::KSSTATE_STOP));
    EXPECT_EQ(STATUS_SUCCESS, avstream.setPinState(top, capture, ks::KSSTATE_STOP));
    // The USB audio driver's streams, which nothing above stops any more,
    // end as the unit's own removal would end them.
    for (uint32_t kind : {AVSM_AUDIO_CAPTURE_PIN, AVSM_AUDIO_RENDER_PIN}) {
        EXPECT_TRUE(internal(JX_IOCTL_MESSAGE, message(AVSM_STOP, {kind}), 0).ok);
    }
}

}  // namespace
}  // namespace avstream_test

namespace avstream_test {
namespace {

// Removes the device with both pins still in run and makes no further calls. Nothing is asserted
// after the removal: the test passes if the fixture's teardown completes with both streams still
// active.
TEST_F(PinTest, UnitRemovedWhileBothDirectionsStreamTearsDownSafely) {
    stack();
    ks::PFILE_OBJECT render = openStream(u"\\AudioRender", audioRange(0xFFFFFFFF, 16, 24, 44100, 96000));
    ks::PFILE_OBJECT capture = openStream(u"\\GLOBAL", audioRange(0xFFFFFFFF, 16, 24, 44100, 96000));
    ASSERT_NE(nullptr, render);
    ASSERT_NE(nullptr, capture);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, render, ks::KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, capture, ks::KSSTATE_RUN));
    // Queues eight empty capture buffers, each with no data and room for kFrame bytes, so the
    // capture side has frames to fill when the removal arrives.
    for (int i = 0; i < 8; ++i) avstream.submitFrame(capture, nullptr, 0, kFrame, nullptr);
    play(render, 100);
    avstream.surpriseRemoval(top);
    // Nothing stops the USB audio driver's streams: the teardown does.
}

}  // namespace
}  // namespace avstream_test
