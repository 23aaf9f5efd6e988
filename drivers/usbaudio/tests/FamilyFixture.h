#pragma once

// The real driver library on one of the maker's other units (simunit's
// FamilyUnit), and an ASIO host over any number of channels that plays its
// input back.

#include "AsioRegionHost.h"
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
        loadAndAdd(KASMO_USBAUDIO_DRIVER);
        if (start && !HasFatalFailure()) {
            ASSERT_EQ(host->start(device), STATUS_SUCCESS);
        }
    }

    void releaseUnits() override {
        family.reset();
        DriverFixture::releaseUnits();
    }

    // The ASIO client started over a region of n channels each way.
    uint8_t* startAsio(HANDLE h, uint32_t n, uint32_t frames) {
        return startAsioClient([&](std::vector<uint8_t> m, uint32_t size) { return send(h, std::move(m), size); },
                               {n, n, frames}, &asioStart);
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

}  // namespace usbaudio_test
