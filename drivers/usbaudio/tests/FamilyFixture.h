#pragma once

// The real driver library on one of the maker's other units (simunit's
// FamilyUnit), and an ASIO host over any number of channels that plays its
// input back.

#include "DriverFixture.h"
#include "drivers/usbaudio/AudioClient.h"
#include "simunit/FamilyUnit.h"

namespace usbaudio_test {

struct FamilySetup {
    simunit::FamilyLayout layout;
    uint16_t productId;
    usbsim::Speed speed = usbsim::Speed::High;
    double ppm = 0;
    uint8_t firstInterface = 0;
};

class FamilyFixture : public DriverFixture {
public:
    void plugFamily(const FamilySetup& s, bool start = true) {
        family = std::make_unique<simunit::FamilyUnit>(s.layout, s.speed, s.productId, s.ppm, s.firstInterface);
        family->plug(bus);
        source = std::make_unique<platform::usbtarget::DeviceIoSource>(bus);
        host = std::make_unique<wdf::DriverHost>(2);
        for (const auto& [name, value] : parameters) {
            host->setParameter(name, value);
        }
        ASSERT_EQ(host->load(KASMO_USBAUDIO_DRIVER), STATUS_SUCCESS);
        for (const dio::DeviceNode& n : dio::presentDevices()) {
            if (n.instanceId.find("USB\\VID_0E41&PID_") == 0) {
                node = n;
            }
        }
        ASSERT_FALSE(node.instanceId.empty());
        ASSERT_EQ(host->addDevice({node}, &device), STATUS_SUCCESS);
        if (start) {
            ASSERT_EQ(host->start(device), STATUS_SUCCESS);
        }
    }

    void TearDown() override {
        for (HANDLE h : handles) {
            dio::CloseHandle(h);
        }
        handles.clear();
        if (host) {
            const std::vector<std::string> problems = host->unload();
            EXPECT_EQ(problems, std::vector<std::string>{});
            host.reset();
        }
        source.reset();
        family.reset();
        DriverFixture::TearDown();
    }

    static uint32_t word(const Reply& r, size_t at) {
        return r.bytes.size() >= at + 4 ? readU32(r.bytes.data() + at) : 0;
    }

    // The ASIO driver's layout of the region: n inputs and n outputs of
    // 3-byte samples, one second of input ring per channel.
    static void layOut(uint8_t* base, uint32_t n, uint32_t frames, uint32_t rate = 48000) {
        namespace region = usbaudio::region;
        std::memset(base, 0, region::kBufferArea);
        const uint32_t half = frames * 3;
        const uint32_t outputRecords = 124 + 48 * n;
        const uint32_t values[][2] = {{0, 3},           {4, region::kMagic},  {12, 2 * n},
                                      {16, n},          {20, n},              {24, frames},
                                      {28, half},       {40, 124},            {44, outputRecords},
                                      {48, outputRecords + 48 * n},           {52, outputRecords + 48 * n + 0x4000},
                                      {56, region::kBufferArea},              {60, region::kInputRings}};
        for (const auto& v : values) {
            writeU32(base + v[0], v[1]);
        }
        uint32_t buffers = region::kBufferArea;
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t* r = base + 124 + 48 * i;
            writeU32(r, i);
            writeU32(r + 4, frames);
            writeU32(r + 36, rate);
            writeU32(r + 40, 3 * rate);
            writeU32(r + 44, region::kInputRings + 3 * rate * i);
        }
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t* r = base + outputRecords + 48 * i;
            writeU32(r, i);
            writeU32(r + 4, frames);
            writeU32(r + 8, half);
            writeU32(r + 12, buffers);
            writeU32(r + 16, buffers + half);
            writeU32(r + 20, 4 * frames);
            writeU32(r + 24, 4 * half);
            writeU32(r + 28, buffers + 2 * half + 1024);
            buffers += 7 * half + 2048;
        }
    }

    // The ASIO client started over a region of n channels each way.
    uint8_t* startAsio(HANDLE h, uint32_t n, uint32_t frames) {
        Reply r = send(h, message(IM_ASIO_GET_SHARED_BUFFER), 24);
        if (!r.ok) {
            return nullptr;
        }
        uint64_t address = 0;
        std::memcpy(&address, r.bytes.data() + 16, 8);
        auto* region = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
        layOut(region, n, frames);
        if (!send(h, message(IM_ASIO_SHARED_BUFFER_READY), 12).ok) {
            return nullptr;
        }
        asioStart = send(h, message(IM_ASIO_START), 12);
        return asioStart.ok ? region : nullptr;
    }

    // Packets the unit's sink took in the next 20 ms.
    uint64_t packetsIn20Ms() {
        const uint64_t before = family->sink().report().packets;
        clk::sleepMs(20);
        return family->sink().report().packets - before;
    }

    std::unique_ptr<simunit::FamilyUnit> family;
    Reply asioStart{};
};

// An ASIO host that plays its input back: input rings to output rings.
class AsioEcho {
public:
    AsioEcho(uint8_t* region, uint32_t channels, uint32_t frames, uint32_t rate = 48000)
        : region_(region), channels_(channels), inputRing_(3 * rate), ringSize_(4 * frames * 3) {}
    void copy() {
        namespace region = usbaudio::region;
        const uint32_t outputRecords = 124 + 48 * channels_;
        const uint32_t now = readU32(region_ + region::kInputWriteAt);
        uint32_t fresh = (now + inputRing_ - taken_) % inputRing_;
        while (fresh > 0) {
            const uint32_t n = std::min({fresh, inputRing_ - taken_, ringSize_ - written_});
            for (uint32_t c = 0; c < channels_; ++c) {
                const uint8_t* from = region_ + region::kInputRings + inputRing_ * c + taken_;
                uint8_t* to = region_ + readU32(region_ + outputRecords + 48 * c + 28) + written_;
                std::memcpy(to, from, n);
            }
            taken_ = (taken_ + n) % inputRing_;
            written_ = (written_ + n) % ringSize_;
            fresh -= n;
            for (uint32_t c = 0; c < channels_; ++c) {
                writeU32(region_ + outputRecords + 48 * c + 32, written_);
            }
        }
    }

private:
    uint8_t* region_;
    uint32_t channels_;
    uint32_t inputRing_;
    uint32_t ringSize_;
    uint32_t taken_ = 0;
    uint32_t written_ = 0;
};

}  // namespace usbaudio_test
