// The timer tick against rings the test fills by hand: how input that
// arrives in pieces, in bulk or across the ring's end becomes switches.
#include <gtest/gtest.h>

#include "FakeVuvizuvivi.h"
#include "platform/clock/Clock.h"
#include "platform/registry/Registry.h"

namespace asio_test {
namespace {

namespace pa = platform::asio;
namespace clk = platform::clock;
namespace rg = vuvizuvivi::region;

constexpr uint32_t kFrames = 64;
constexpr uint32_t kHalf = kFrames * 3;
constexpr uint32_t kRing = 48000 * 3;

struct Seen {
    std::vector<int32_t> indices;
    std::vector<uint64_t> positions;
    std::vector<std::string> errors;
    uint64_t nextFrame = 0;  // ramp frame the next half must begin with
    std::vector<pa::AsioBufferInfo>* infos = nullptr;
    asio::AsioZuRovuzuziviDrv* driver = nullptr;
};
Seen* seen = nullptr;

void onSwitched(pa::AsioLong index, pa::AsioBool) {
    pa::AsioSamples p{};
    pa::AsioTimeStamp t{};
    seen->driver->getSamplePosition(&p, &t);
    seen->indices.push_back(index);
    seen->positions.push_back((uint64_t{p.hi} << 32) | p.lo);
    if (seen->positions.back() == 0) return;  // the prime call at start
    for (const pa::AsioBufferInfo& b : *seen->infos) {
        if (!b.isInput) continue;
        const auto* at = static_cast<const uint8_t*>(b.buffers[index]);
        for (uint32_t k = 0; k < kFrames; ++k) {
            const uint32_t want = static_cast<uint32_t>(seen->nextFrame + k + 0x1000 * b.channelNum) & 0xFFFFFF;
            const uint32_t got = at[3 * k] | at[3 * k + 1] << 8 | at[3 * k + 2] << 16;
            if (got != want) {
                seen->errors.push_back("channel " + std::to_string(b.channelNum) + " frame " + std::to_string(k));
                return;
            }
        }
    }
    seen->nextFrame += kFrames;
}
pa::AsioCallbacks host{&onSwitched, nullptr, nullptr, nullptr};

class Switching : public ::testing::Test {
protected:
    void SetUp() override {
        platform::registry::useInMemory();
        seen = &s;
        s.infos = &infos;
        s.driver = d.d;
        ASSERT_EQ(d->init(nullptr), 1);
        ASSERT_EQ(d->createBuffers(infos.data(), 3, kFrames, &host), pa::ASE_OK);
        region = fake.region.data();
        ASSERT_EQ(d->start(), pa::ASE_OK);
    }
    void TearDown() override {
        d->disposeBuffers();
        seen = nullptr;
    }
    // The unit's side: frames of the ramp into both rings, then the words.
    void deliver(uint64_t frames) {
        uint32_t w = rg::load(region, rg::kInputWriteAt);
        for (uint64_t k = 0; k < frames; ++k) {
            for (uint32_t c = 0; c < 2; ++c) {
                uint8_t* ring = region + rg::load(region, rg::inputRecordAt(c) + rg::kInRingOffset);
                const uint32_t v = static_cast<uint32_t>(written + 0x1000 * c) & 0xFFFFFF;
                ring[w] = static_cast<uint8_t>(v);
                ring[w + 1] = static_cast<uint8_t>(v >> 8);
                ring[w + 2] = static_cast<uint8_t>(v >> 16);
            }
            w = (w + 3) % kRing;
            ++written;
        }
        rg::store(region, rg::kInputWriteAt, w);
        rg::fetchAdd(region, rg::kInputEventsAt, 1);
    }
    void tick() { asio::AsioZuRovuzuziviDrv::onTimerTick(0, d.d); }
    size_t switches() const { return s.indices.size() - 1; }

    clk::ScopedManual manual{0};  // the driver's own timer stays still
    FakeVuvizuvivi fake;
    DriverRef d;
    Seen s;
    std::vector<pa::AsioBufferInfo> infos{{1, 0, {}}, {1, 1, {}}, {0, 0, {}}};
    uint8_t* region = nullptr;
    uint64_t written = 0;
};

TEST_F(Switching, PiecesBulkAndPrimedOutputs) {
    ASSERT_EQ(s.indices, std::vector<int32_t>{0}) << "start primes half 0 at position 0";
    // Pieces smaller than a half: the switch comes with the piece that completes it.
    deliver(30);
    tick();
    deliver(30);
    tick();
    EXPECT_EQ(switches(), 0u);
    deliver(4);
    tick();
    EXPECT_EQ(switches(), 1u);
    EXPECT_EQ(rg::load(region, rg::kPrimedAt), 1u) << "one output half primed";
    // Three halves and a bit between two ticks: three switches in a row.
    deliver(3 * kFrames + 10);
    tick();
    EXPECT_EQ(switches(), 4u);
    EXPECT_EQ(rg::load(region, rg::kPrimedAt), 2u) << "the primed count stays at 2";
    EXPECT_EQ(s.indices, (std::vector<int32_t>{0, 1, 0, 1, 0}));
    EXPECT_EQ(s.positions, (std::vector<uint64_t>{0, 64, 128, 192, 256}));
    // No input: no switch, however often the timer looks.
    tick();
    tick();
    EXPECT_EQ(switches(), 4u);
    EXPECT_EQ(s.errors, std::vector<std::string>{});
    // Each switch handed one half to the output ring: four halves, back at its start.
    EXPECT_EQ(rg::load(region, rg::load(region, rg::kOutputRecordsAt) + rg::kOutRingWrite), 0u);
}

TEST_F(Switching, TheRingsEndIsCrossedAndMoreThanARingGoesUnnoticed) {
    // Up to 10 frames before the ring's end, then a chunk across it.
    for (uint64_t left = kRing / 3 - 10; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, 1000);
        deliver(n);
        tick();
        left -= n;
    }
    const size_t before = switches();
    EXPECT_EQ(rg::load(region, rg::kInputReadAt), kRing - 30);
    deliver(10);
    tick();
    EXPECT_EQ(rg::load(region, rg::kInputReadAt), 0u) << "the read position wraps to exactly 0";
    deliver(kFrames);
    tick();
    EXPECT_EQ(s.errors, std::vector<std::string>{});
    EXPECT_GT(switches(), before);
    // A whole second and a half more between two ticks: only what is past
    // the last whole ring is seen.
    const size_t count = switches();
    written += 48000;  // the unit wrote a ring's worth the driver never saw
    deliver(kFrames);
    tick();
    EXPECT_LE(switches() - count, 1u) << "not 750 switches of stale ring";
}

}  // namespace
}  // namespace asio_test
