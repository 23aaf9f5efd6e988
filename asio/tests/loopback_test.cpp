// The unit looping its playback back to its capture: an impulse the host
// plays comes back after the latencies the driver reports, within one
// quantum.
#include <deque>

#include "AsioHost.h"

namespace asio_test {
namespace {

struct Impulse {
    std::mutex m;
    uint64_t sentAt = 0;     // host frame of the impulse: position of its switch + offset
    uint64_t heardAt = 0;    // host frame where input 1 carried it
    bool sent = false, heard = false;
};
Impulse* impulse = nullptr;
HostState* hostState = nullptr;

// After a few switches the host plays one full-scale sample on output 1
// (frame 0 of the half it writes) and listens on input 1.
void onSwitch(pa::AsioLong index, pa::AsioBool) {
    pa::AsioSamples p{};
    pa::AsioTimeStamp t{};
    hostState->driver->getSamplePosition(&p, &t);
    const uint64_t pos = (uint64_t{p.hi} << 32) | p.lo;
    std::lock_guard<std::mutex> g(impulse->m);
    const uint32_t frames = hostState->frames;
    for (const pa::AsioBufferInfo& b : hostState->infos) {
        auto* at = static_cast<uint8_t*>(b.buffers[index]);
        if (b.isInput) {
            if (b.channelNum != 0 || !impulse->sent || impulse->heard) continue;
            for (uint32_t k = 0; k < frames; ++k) {
                if (at[3 * k] | at[3 * k + 1] | at[3 * k + 2]) {
                    impulse->heard = true;
                    impulse->heardAt = pos + k;
                    break;
                }
            }
        } else {
            std::memset(at, 0, frames * 3);
            if (b.channelNum == 0 && !impulse->sent && pos >= 8 * frames) {
                at[2] = 0x40;
                impulse->sent = true;
                impulse->sentAt = pos;
            }
        }
    }
    hostState->switches.fetch_add(1);
}

TEST_F(AsioHost, AnImpulseComesBackAfterTheReportedLatencies) {
    // Playback in, capture out: whole frames queue from the OUT endpoint to
    // the IN endpoint, six a microframe at 48 kHz; silence while it is empty.
    auto loop = std::make_shared<std::pair<std::mutex, std::deque<uint8_t>>>();
    unit->device()->setIsoHandlers(
        [loop](uint8_t, uint64_t, uint8_t* data, int capacity) {
            if (!data) return 0;
            const int n = std::min(capacity, 6 * simunit::kAudioFrameBytes);
            std::lock_guard<std::mutex> g(loop->first);
            for (int i = 0; i < n; ++i) {
                data[i] = loop->second.empty() ? 0 : loop->second.front();
                if (!loop->second.empty()) loop->second.pop_front();
            }
            return n;
        },
        [loop](const usbsim::IsoOutPacket& p) {
            if (!p.data) return;
            std::lock_guard<std::mutex> g(loop->first);
            const uint32_t whole = p.length - p.length % simunit::kAudioFrameBytes;
            loop->second.insert(loop->second.end(), p.data, p.data + whole);
        });
    createAndInit();
    hostState = &state;
    callbacks = {&onSwitch, nullptr, nullptr, nullptr};
    // Each size runs its own quantum: 1, 3 and 5 packets of 1 ms.
    for (const auto& [frames, packets] : {std::pair<uint32_t, int64_t>{64, 1}, {256, 3}, {1024, 5}}) {
        Impulse seen;
        impulse = &seen;
        ASSERT_EQ(prepare(frames, 4, 4), pa::ASE_OK);
        pa::AsioLong in = 0, out = 0;
        ASSERT_EQ(driver->start(), pa::ASE_OK);
        ASSERT_EQ(driver->getLatencies(&in, &out), pa::ASE_OK);
        for (int ms = 0; ms < 3000; ms += 2) {
            {
                std::lock_guard<std::mutex> g(seen.m);
                if (seen.heard) break;
            }
            clk::sleepMs(2);
        }
        ASSERT_EQ(driver->disposeBuffers(), pa::ASE_OK);
        {
            std::lock_guard<std::mutex> g(loop->first);
            loop->second.clear();
        }
        std::lock_guard<std::mutex> g(seen.m);
        ASSERT_TRUE(seen.heard) << frames;
        const int64_t measured = static_cast<int64_t>(seen.heardAt - seen.sentAt);
        RecordProperty("measured" + std::to_string(frames), static_cast<int>(measured));
        RecordProperty("reported" + std::to_string(frames), static_cast<int>(in + out));
        // The report counts the unit's own converter path each way (149 - 23
        // frames at 48 kHz); the simulated unit loops back without one.
        const int64_t converterPath = 149 - 23;
        EXPECT_NEAR(measured, in + out - 2 * converterPath, packets * 48)
            << frames << " frames: measured " << measured << ", reported " << in << " + " << out;
    }
    impulse = nullptr;
}

}  // namespace
}  // namespace asio_test
