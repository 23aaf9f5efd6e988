// The MIDI filters and pins through KS, above the real USB audio driver and
// the simulated unit's MIDI face: events from the unit to the client's
// frames, the client's events to the unit's bulk OUT endpoint.

#include <atomic>
#include <thread>

#include "AudioStackFixture.h"
#include "drivers/avstream/MidiPins.h"
#include "simunit/UnitMidiFace.h"
#include "testsupport/EventuallyOnClock.h"

namespace avstream_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Capacity of an ordinary capture frame. An event's 8-byte header leaves 4088 bytes for its data.
constexpr uint32_t kMidiFrame = 4096;

// The music format is a bare KSDATAFORMAT with no block behind it, so FormatSize equals the size
// of the structure.
Bytes musicFormat() {
    Bytes b(sizeof(ks::KSDATAFORMAT), 0);
    ks::KSDATAFORMAT f{};
    f.FormatSize = sizeof f;
    f.MajorFormat = ks::KSDATAFORMAT_TYPE_MUSIC;
    f.SubFormat = ks::KSDATAFORMAT_SUBTYPE_MIDI;
    f.Specifier = ks::KSDATAFORMAT_SPECIFIER_NONE;
    memcpy(b.data(), &f, sizeof f);
    return b;
}

// A music-format frame: each event's header, its bytes, padding to 4.
Bytes eventFrame(const std::vector<Bytes>& events) {
    // The length word holds the unpadded size, while the frame grows by the padded one. A 3-byte
    // event takes 8 + 4 = 12 bytes and a 6-byte one takes 8 + 8 = 16. Padding is zero because
    // resize fills with zeros.
    Bytes frame;
    for (const Bytes& e : events) {
        const uint32_t head[2] = {0, static_cast<uint32_t>(e.size())};
        const size_t at = frame.size();
        frame.resize(at + 8 + ((e.size() + 3) & ~size_t{3}), 0);
        memcpy(frame.data() + at, head, 8);
        std::copy(e.begin(), e.end(), frame.begin() + static_cast<long>(at) + 8);
    }
    return frame;
}

// Needs a length of at least 2 for the start and end bytes. The mask keeps the data below 0x80,
// since a higher byte would read as a MIDI status. sysEx(8, 0) is F0, 01 to 06, F7; different
// seeds keep messages distinguishable.
Bytes sysEx(size_t length, uint8_t seed) {
    Bytes m(length);
    m.front() = 0xF0;
    for (size_t i = 1; i + 1 < length; ++i) m[i] = static_cast<uint8_t>((i + seed) & 0x7F);
    m.back() = 0xF7;
    return m;
}

class MidiStackTest : public AudioStackFixture {
protected:
    void midiStack() {
        // The stack is built first because the MIDI face is constructed on the unit it creates.
        stack();
        midi = std::make_unique<simunit::UnitMidiFace>(*unit);
    }
    void TearDown() override {
        // The base is torn down first, so the face stays in place while the stack shuts down.
        AudioStackFixture::TearDown();
        midi.reset();
    }
    // The expected status concerns the pin, not the filter open before it. A refused pin comes
    // back as null, so callers test the pointer before using it.
    ks::PFILE_OBJECT openMidi(const std::u16string& name, NTSTATUS expect = STATUS_SUCCESS) {
        ks::PFILE_OBJECT f = openFilter(name);
        const Bytes format = musicFormat();
        ks::PFILE_OBJECT p = nullptr;
        EXPECT_EQ(expect, avstream.createPin(top, f, 0, format.data(), static_cast<ULONG>(format.size()), &p));
        if (p) files.push_back(p);
        return p;
    }
    avstream::JxAvstreamMidiCapturePin* captureContext(ks::PFILE_OBJECT pin) {
        return avstream::midiCaptureOf(const_cast<ks::KSPIN*>(avstream.pinObject(pin)));
    }
    avstream::JxAvstreamMidiRenderPin* renderContext(ks::PFILE_OBJECT pin) {
        return avstream::midiRenderOf(const_cast<ks::KSPIN*>(avstream.pinObject(pin)));
    }
    // Capture frames carry no data of their own, only 4096 bytes of room for the driver to fill.
    void offerFrames(ks::PFILE_OBJECT pin, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(STATUS_SUCCESS, avstream.submitFrame(pin, nullptr, 0, kMidiFrame, nullptr));
        }
    }
    // The events of frames completed within ms, one list per frame.
    std::vector<std::vector<Bytes>> captured(ks::PFILE_OBJECT pin, size_t frames, int ms = 200) {
        std::vector<std::vector<Bytes>> out;
        // Stops early once enough frames have come, or gives up after ms steps of one millisecond.
        // Several frames completing in one step can make the result longer than asked, and a
        // timeout makes it shorter, so callers compare the whole list.
        for (int t = 0; t < ms && out.size() < frames; ++t) {
            clk::sleepMs(1);
            for (const auto& f : avstream.takeCompletedFrames(pin)) {
                EXPECT_EQ(STATUS_SUCCESS, f.status);
                std::vector<Bytes> events;
                size_t at = 0;
                while (at + 8 <= f.data.size()) {
                    uint32_t n = 0;
                    memcpy(&n, f.data.data() + at + 4, 4);
                    // The length comes from the driver under test, so it is checked against the
                    // frame before the bytes are copied out.
                    if (at + 8 + n > f.data.size()) {
                        ADD_FAILURE() << "event past its frame";
                        break;
                    }
                    events.emplace_back(f.data.begin() + static_cast<long>(at) + 8,
                                        f.data.begin() + static_cast<long>(at + 8 + n));
                    // Steps over the header and the padded data: a 3-byte event moves the position
                    // by 12. Ending exactly at the frame's size shows that the used length
                    // includes the padding.
                    at += 8 + ((n + 3) & ~3u);
                }
                // The frame was advanced over its event, padding included.
                EXPECT_EQ(at, f.data.size());
                out.push_back(events);
            }
        }
        return out;
    }
    // The unit's decoded messages once n have come.
    std::vector<Bytes> unitMessages(size_t n, int ms = 500) {
        // The face keeps its messages from the start of the test, so n is a running total and not
        // the number of new ones.
        for (int t = 0; t < ms; ++t) {
            midi->collect();
            if (midi->messages().size() >= n) break;
            clk::sleepMs(1);
        }
        return midi->messages();
    }
    void send(ks::PFILE_OBJECT pin, const Bytes& frame) {
        ASSERT_EQ(STATUS_SUCCESS,
                  avstream.submitFrame(pin, frame.data(), static_cast<ULONG>(frame.size()), 0, nullptr));
    }

    std::unique_ptr<simunit::UnitMidiFace> midi;
};

TEST_F(MidiStackTest, UnitMessagesReachTheClientOneEventPerFrame) {
    midiStack();
    ks::PFILE_OBJECT pin = openMidi(u"\\MidiCapture");
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    // The test uses nine of these ten frames: four short messages, two short System Exclusive
    // ones, one of 2040 bytes and two for the message of 5000.
    offerFrames(pin, 10);
    clk::sleepMs(5);
    const std::vector<Bytes> shortOnes = {{0x90, 0x40, 0x7F}, {0x80, 0x40, 0x00}, {0xF8}, {0xF2, 0x10, 0x20}};
    for (const Bytes& m : shortOnes) {
        ASSERT_EQ(0, midi->sendMessage(m));
        // Each short message is awaited before the next is sent, so two of them cannot share a
        // frame and blur the comparison.
        EXPECT_EQ(std::vector<std::vector<Bytes>>{{m}}, captured(pin, 1));
    }

    // System Exclusive ends its event: the message behind it gets the next.
    const Bytes s6 = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, s8 = sysEx(8, 0), s2040 = sysEx(2040, 1),
                s5000 = sysEx(5000, 2);
    ASSERT_EQ(0, midi->sendMessage(s6));
    ASSERT_EQ(0, midi->sendMessage(s8));
    EXPECT_EQ((std::vector<std::vector<Bytes>>{{s6}, {s8}}), captured(pin, 2));
    // Arriving in bulk pieces, it reaches the client whole; what does not
    // fit one frame continues in the next.
    ASSERT_EQ(0, midi->sendMessage(s2040));
    EXPECT_EQ(std::vector<std::vector<Bytes>>{{s2040}}, captured(pin, 1));
    ASSERT_EQ(0, midi->sendMessage(s5000));
    const auto parts = captured(pin, 2);
    ASSERT_EQ(2u, parts.size());
    ASSERT_EQ(1u, parts[0].size());
    ASSERT_EQ(1u, parts[1].size());
    // The first frame is filled to its end with 4096 - 8 = 4088 bytes, leaving 912 for the second.
    // The continuation is an event with its own header, and joining the two data parts restores
    // the message.
    EXPECT_EQ(kMidiFrame - 8, parts[0][0].size());
    Bytes joined = parts[0][0];
    joined.insert(joined.end(), parts[1][0].begin(), parts[1][0].end());
    EXPECT_EQ(s5000, joined);
    EXPECT_EQ(0u, captureContext(pin)->droppedBlocks.load());
}

// A new pin takes the lowest free port, and a direction has four. The fifth open therefore fails
// with STATUS_INSUFFICIENT_RESOURCES.
TEST_F(MidiStackTest, PortsAreClaimedOncePerPinAndBothCapturePortsReceive) {
    midiStack();
    ks::PFILE_OBJECT a = openMidi(u"\\MidiCapture");
    ks::PFILE_OBJECT b = openMidi(u"\\MidiCapture");
    ks::PFILE_OBJECT c = openMidi(u"\\MidiCapture");
    ks::PFILE_OBJECT d = openMidi(u"\\MidiCapture");
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(0u, captureContext(a)->port);
    EXPECT_EQ(1u, captureContext(b)->port);
    EXPECT_EQ(2u, captureContext(c)->port);
    EXPECT_EQ(3u, captureContext(d)->port);
    EXPECT_EQ(nullptr, openMidi(u"\\MidiCapture", STATUS_INSUFFICIENT_RESOURCES));
    // Render ports are a table of their own.
    ks::PFILE_OBJECT r = openMidi(u"\\MidiRender");
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0u, renderContext(r)->port);
    // Ports 1 and 3 become free, and the next pin has to get 1. Closing it again leaves only ports
    // 0 and 2 open for the rest of the test.
    closeFile(b);
    closeFile(d);
    ks::PFILE_OBJECT again = openMidi(u"\\MidiCapture");
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(1u, captureContext(again)->port);
    closeFile(again);

    // Ports 0 and 2 both get every message.
    for (ks::PFILE_OBJECT p : {a, c}) {
        ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, p, ks::KSSTATE_RUN));
        // Two frames per pin match the two messages sent below.
        offerFrames(p, 2);
    }
    clk::sleepMs(5);
    for (const Bytes& m : {Bytes{0x91, 0x30, 0x40}, Bytes{0xFA}}) {
        ASSERT_EQ(0, midi->sendMessage(m));
        // Both pins are checked before the next message goes out, so each frame holds just one
        // event.
        for (ks::PFILE_OBJECT p : {a, c}) EXPECT_EQ(std::vector<std::vector<Bytes>>{{m}}, captured(p, 1));
    }
}

TEST_F(MidiStackTest, ClientEventsReachTheUnitEveryOneInOrder) {
    midiStack();
    ks::PFILE_OBJECT pin = openMidi(u"\\MidiRender");
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    const Bytes s6 = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, s2040 = sysEx(2040, 3);
    // Status 0x93 has a nonzero channel on purpose, so that its low nibble can be recognised in
    // the packet header checked below.
    send(pin, eventFrame({{0x93, 0x3C, 0x64}}));
    // A note-off sharing its note-on's frame goes too.
    send(pin, eventFrame({{0x90, 0x40, 0x7F}, {0x80, 0x40, 0x00}}));
    send(pin, eventFrame({s6}));
    send(pin, eventFrame({s2040}));
    const std::vector<Bytes> got = unitMessages(5);
    // Two events in one frame arrive as two messages, and the frames keep their order.
    EXPECT_EQ((std::vector<Bytes>{{0x93, 0x3C, 0x64}, {0x90, 0x40, 0x7F}, {0x80, 0x40, 0x00}, s6, s2040}), got);
    const std::vector<platform::usbsim::Bytes> w = midi->writes();
    ASSERT_GE(w.size(), 4u);
    // The first byte of a USB MIDI packet holds the cable number and the code index. Here 0x39 is
    // cable 3, equal to the channel nibble of 0x93, and code 9 for a note-on.
    EXPECT_EQ((Bytes{0x39, 0x93, 0x3C, 0x64}), w[0]);
    // Six System Exclusive bytes become two packets: code 4 starts or continues the message and
    // code 7 ends it with three bytes. Index 3 also shows that the two notes sharing a frame went
    // out as two separate writes.
    EXPECT_EQ((Bytes{0x04, 0xF0, 0x7E, 0x7F, 0x07, 0x06, 0x01, 0xF7}), w[3]);
    EXPECT_EQ(std::vector<std::string>{}, midi->faults());

    // Over 2040 bytes: dropped and counted, the frame's other events still go.
    send(pin, eventFrame({sysEx(2041, 4), {0xF8}}));
    // The total is the five earlier messages plus the single 0xF8; the message of 2041 bytes is
    // missing, one byte over the limit.
    EXPECT_EQ(6u, unitMessages(6).size());
    EXPECT_EQ((Bytes{0xF8}), midi->messages().back());
    EXPECT_EQ(1u, renderContext(pin)->droppedEvents.load());
    // A frame may still be queued after its message has reached the unit, so the queue is given up
    // to 100 ms to drain.
    testsupport::eventuallyOnClock([&] { return avstream.queuedFrames(pin) == 0; }, 100);
    EXPECT_EQ(0u, avstream.queuedFrames(pin));
}

TEST_F(MidiStackTest, WithSixteenSendsOutTheNextFrameWaitsForACompletion) {
    midiStack();
    ks::PFILE_OBJECT pin = openMidi(u"\\MidiRender");
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    // The unit takes no bulk OUT transfer: the first write stays in flight.
    unit->device()->setOutCapacity(simunit::UnitUsbFace::kMidiOut, 0);
    std::vector<Bytes> sent;
    // Eighteen is one write in flight, sixteen sends waiting below and one frame over the limit.
    // The note number i differs in each message, so loss or reordering would show.
    for (uint8_t i = 0; i < 18; ++i) {
        sent.push_back({0x90, i, 0x40});
        send(pin, eventFrame({sent.back()}));
        clk::sleepMs(1);
    }
    clk::sleepMs(20);
    avstream::JxAvstreamMidiRenderPin* p = renderContext(pin);
    // The first record went into the write in flight; 16 wait below and
    // the last frame waits for one of them.
    EXPECT_EQ(16, __atomic_load_n(&p->outstandingSends, __ATOMIC_ACQUIRE));
    EXPECT_EQ(0u, p->droppedEvents.load());
    // Sixteen frames belong to the outstanding sends and one has not been sent yet. The first
    // frame has already completed, although its data has not reached the unit.
    EXPECT_EQ(17u, avstream.queuedFrames(pin));
    EXPECT_EQ(0u, midi->messages().size());
    // The unit takes transfers again: every message goes, in order.
    unit->device()->setOutCapacity(simunit::UnitUsbFace::kMidiOut, 64);
    // Once the endpoint takes 64 bytes again, completions free send slots and the eighteenth frame
    // follows without further action from the client.
    EXPECT_EQ(sent, unitMessages(18));
    testsupport::eventuallyOnClock([&] { return avstream.queuedFrames(pin) == 0; }, 100);
    EXPECT_EQ(0u, avstream.queuedFrames(pin));
    EXPECT_EQ(std::vector<std::string>{}, midi->faults());
}

TEST_F(MidiStackTest, RunIsBracketedByActivationAndAcquireEmptiesTheFifo) {
    midiStack();
    ks::PFILE_OBJECT pin = openMidi(u"\\MidiCapture");
    ASSERT_NE(nullptr, pin);
    // In pause the pin takes frames, but its port is not active yet. The message sent now must not
    // turn up after run.
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_PAUSE));
    offerFrames(pin, 3);
    // Not active before run: the unit's message is dropped by the driver below.
    ASSERT_EQ(0, midi->sendMessage({0x90, 0x01, 0x01}));
    clk::sleepMs(20);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    clk::sleepMs(5);
    ASSERT_EQ(0, midi->sendMessage({0x90, 0x02, 0x02}));
    // Receiving only the second message proves that the first was discarded and not held back
    // until run.
    EXPECT_EQ((std::vector<std::vector<Bytes>>{{{0x90, 0x02, 0x02}}}), captured(pin, 1));

    // Deactivated on leaving run (a second activation would be refused).
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_PAUSE));
    ASSERT_EQ(0, midi->sendMessage({0x90, 0x03, 0x03}));
    clk::sleepMs(20);
    // The short wait of 20 ms must pass with no frame completed, although two are still queued.
    EXPECT_TRUE(captured(pin, 1, 20).empty());
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    clk::sleepMs(5);

    // Two messages arriving together both reach the client.
    ASSERT_EQ(0, midi->sendMessage({0x90, 0x04, 0x04}));
    ASSERT_EQ(0, midi->sendMessage({0x90, 0x05, 0x05}));
    Bytes both;
    // The two messages may share a frame or take one each, depending on when they arrive. The
    // bytes are joined so that only content and order are compared.
    for (const auto& f : captured(pin, 2, 50)) {
        for (const Bytes& e : f) both.insert(both.end(), e.begin(), e.end());
    }
    EXPECT_EQ((Bytes{0x90, 0x04, 0x04, 0x90, 0x05, 0x05}), both);
    // If one frame is left over, a further message uses it up. The next step needs an empty queue
    // so that its bytes have to stay in the FIFO.
    if (avstream.queuedFrames(pin) == 1) {  // both went in one frame
        ASSERT_EQ(0, midi->sendMessage({0x90, 0x06, 0x06}));
        EXPECT_EQ(1u, captured(pin, 1).size());
    }
    ASSERT_EQ(0u, avstream.queuedFrames(pin));

    // Bytes held in the FIFO (no frame to take them) go at acquire.
    ASSERT_EQ(0, midi->sendMessage({0x90, 0x07, 0x07}));
    clk::sleepMs(20);
    avstream::JxAvstreamMidiCapturePin* p = captureContext(pin);
    // The three bytes of the note wait here because no frame can take them.
    EXPECT_EQ(3u, p->fifo.available());
    // Going down to acquire clears the FIFO and returns the retrieve index to 0. The later run
    // then delivers only the new message, with nothing left over from the old one.
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_ACQUIRE));
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_PAUSE));
    EXPECT_EQ(0u, p->fifo.available());
    EXPECT_EQ(0u, p->nextRetrieveBuffer);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    offerFrames(pin, 1);
    clk::sleepMs(5);
    ASSERT_EQ(0, midi->sendMessage({0x90, 0x08, 0x08}));
    EXPECT_EQ((std::vector<std::vector<Bytes>>{{{0x90, 0x08, 0x08}}}), captured(pin, 1));
}

TEST_F(MidiStackTest, AFrameWithRoomForNoEventGoesEmptyAndTheBytesWait) {
    midiStack();
    ks::PFILE_OBJECT pin = openMidi(u"\\MidiCapture");
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, pin, ks::KSSTATE_RUN));
    // Eight bytes hold an event header and no data. Twelve hold the header and four data bytes.
    ASSERT_EQ(STATUS_SUCCESS, avstream.submitFrame(pin, nullptr, 0, 8, nullptr));
    ASSERT_EQ(STATUS_SUCCESS, avstream.submitFrame(pin, nullptr, 0, 12, nullptr));
    clk::sleepMs(5);
    ASSERT_EQ(0, midi->sendMessage({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F, 0xF7}));
    // The 8-byte frame goes empty; the 12-byte one takes the first 4 bytes
    // and the rest waits for the next frame.
    std::vector<KsHost::CompletedFrame> frames;
    for (int t = 0; t < 100 && frames.size() < 2; ++t) {
        clk::sleepMs(1);
        for (auto& f : avstream.takeCompletedFrames(pin)) frames.push_back(std::move(f));
    }
    // Both frames must complete, as the next frame is expected to start with the fifth byte of the
    // message.
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(0u, frames[0].data.size());
    ASSERT_EQ(12u, frames[1].data.size());
    EXPECT_EQ((Bytes{0xF0, 0x7F, 0x7F, 0x04}), Bytes(frames[1].data.begin() + 8, frames[1].data.end()));
    offerFrames(pin, 1);
    // The remaining four bytes arrive as an event of their own. It does not begin with 0xF0, so a
    // client joins pieces by their order.
    EXPECT_EQ((std::vector<std::vector<Bytes>>{{{0x01, 0x00, 0x7F, 0xF7}}}), captured(pin, 1));
}

// Six threads race for four ports, so two must be refused whatever the timing. Repeating this 50
// times gives different interleavings a chance.
TEST(MidiPortSlots, ClaimsMadeAtOnceNeverShareAPort) {
    for (int round = 0; round < 50; ++round) {
        avstream::MidiPortSlots slots;
        std::atomic<int> owners[4] = {};
        std::atomic<int> clashes{0}, refused{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&] {
                const int port = slots.claim();
                // A negative result means that no port was free, so it must not be used as an
                // index.
                if (port < 0) {
                    ++refused;
                    return;
                }
                // exchange returns the previous value: 0 for the first owner of a port and 1 for
                // another, so the sum counts ports handed out twice.
                clashes += owners[port].exchange(1);
            });
        }
        for (auto& t : threads) t.join();
        ASSERT_EQ(0, clashes.load());
        ASSERT_EQ(2, refused.load()) << "six claims, four ports";
        ASSERT_EQ(4, slots.open());
        slots.release(2);
        slots.release(2);  // a second release changes nothing
        EXPECT_EQ(3, slots.open());
        // Port 2 is the only free one, so the claim has to return it. Had the second release
        // counted, open() would have given 2 above.
        EXPECT_EQ(2, slots.claim());
    }
}

TEST_F(MidiStackTest, SurpriseRemovalWhileBothDirectionsRun) {
    midiStack();
    ks::PFILE_OBJECT capture = openMidi(u"\\MidiCapture");
    ks::PFILE_OBJECT render = openMidi(u"\\MidiRender");
    ASSERT_TRUE(capture && render);
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, capture, ks::KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, avstream.setPinState(top, render, ks::KSSTATE_RUN));
    offerFrames(capture, 2);
    send(render, eventFrame({{0x90, 0x01, 0x01}}));
    // One message passes before the removal, which shows that the render path worked until then.
    ASSERT_EQ(1u, unitMessages(1).size());
    avstream.surpriseRemoval(top);
    // Nothing is taken any more; state changes succeed without effect.
    send(render, eventFrame({{0x90, 0x02, 0x02}}));
    clk::sleepMs(20);
    // Asks for two messages and waits out the 20 ms, so a late second one would be noticed. Its
    // frame stays in the queue instead.
    EXPECT_EQ(1u, unitMessages(2, 20).size());
    EXPECT_EQ(1u, avstream.queuedFrames(render));
    EXPECT_EQ(STATUS_SUCCESS, avstream.setPinState(top, render, ks::KSSTATE_STOP));
    EXPECT_EQ(STATUS_SUCCESS, avstream.setPinState(top, capture, ks::KSSTATE_STOP));
    // The retrieves still waiting below end as the unit's own removal ends
    // the ports, before the pins go.
    for (uint32_t port : {0u, 1u, 2u, 3u}) {
        const uint32_t words[2] = {0, port};
        internal(JX_INTERNAL_IOCTL_MIDI_DEACTIVATE, Bytes(reinterpret_cast<const uint8_t*>(words),
                                                          reinterpret_cast<const uint8_t*>(words) + 8), 0);
    }
    // The pointer stays usable because the capture pin's file is still open. Waiting for zero
    // makes sure that no retrieve is left to complete into the pin once it is closed.
    const LONG* outstanding = &captureContext(capture)->outstandingRetrieves;
    testsupport::eventuallyOnClock([&] { return __atomic_load_n(outstanding, __ATOMIC_ACQUIRE) == 0; }, 100);
    EXPECT_EQ(0, __atomic_load_n(outstanding, __ATOMIC_ACQUIRE));
}

// Eight bytes of storage are small enough to force a wrap. After writing 6 and reading 4, the
// values 5 and 6 remain at offsets 4 and 5, and the next write starts at offset 6.
TEST(MidiByteFifo, MovesBytesAcrossTheEndOfTheStorage) {
    uint8_t storage[8];
    avstream::MidiByteFifo fifo;
    fifo.attach(storage, sizeof storage);
    const uint8_t in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t out[10] = {};
    EXPECT_EQ(6u, fifo.write(in, 6));
    EXPECT_EQ(4u, fifo.read(out, 4));
    // 6 free, 2 of them before the end: the write wraps.
    EXPECT_EQ(6u, fifo.write(in + 4, 10));
    EXPECT_EQ(0u, fifo.freeBytes());
    // peek copies without consuming, so available() is still 8 afterwards. A request for more than
    // is stored is cut to what is there.
    EXPECT_EQ(8u, fifo.peek(out, 10));
    EXPECT_EQ(8u, fifo.available());
    // The old 5 and 6 come first, followed by the six bytes just written, which again begin with 5
    // and 6. Reading three leaves 6 to 10.
    EXPECT_EQ((Bytes{5, 6, 5, 6, 7, 8, 9, 10}), Bytes(out, out + 8));
    EXPECT_EQ(3u, fifo.read(out, 3));
    EXPECT_EQ(5u, fifo.read(out, 10));
    EXPECT_EQ((Bytes{6, 7, 8, 9, 10}), Bytes(out, out + 5));
    EXPECT_EQ(0u, fifo.available());
    EXPECT_EQ(0u, fifo.read(out, 1));
    fifo.write(in, 3);
    // Clearing with data inside must make the full capacity of 8 free again, wherever the read and
    // write positions stood.
    fifo.clear();
    EXPECT_EQ(0u, fifo.available());
    EXPECT_EQ(8u, fifo.freeBytes());
}

}  // namespace
}  // namespace avstream_test
