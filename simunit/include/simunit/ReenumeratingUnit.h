#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usbsim/Bus.h"
#include "simunit/DfuBootLoader.h"
#include "simunit/SimUnit.h"
#include "simunit/UnitBulkPipe.h"
#include "simunit/UnitServices.h"
#include "simunit/UnitUsbFace.h"
#include "simunit/UpdateService.h"

// A unit across its firmware update: it runs one image at a time, and each
// restart leaves the bus and comes back as something else in the same port.
// After an update through port 1 (mode 1) has finished, the image restarts
// into what the update planned next: the boot loader (its own USB ids, a DFU
// interface) or another image; the boot loader, once a download is
// complete, restarts into the next image. A restart leaves the bus at once
// and comes back a while later on the clock, as a real unit's does. Every
// image is a fresh unit with its services and an update service behind
// port 1.
namespace simunit {

class ReenumeratingUnit {
public:
    static constexpr uint16_t kBootLoaderVendorId = 0x1FC9;
    static constexpr uint16_t kBootLoaderProductId = 0x000C;

    // One run of an image.
    struct Image {
        explicit Image(const std::vector<uint8_t>& identity, uint16_t productId);
        ~Image();
        UnitUsbFace face;
        std::unique_ptr<SimUnit> unit;
        std::unique_ptr<UnitBulkPipe> pipe;
        std::unique_ptr<UnitServices> services;
        UpdateService update;
        std::unique_ptr<UpdatePort> updatePort;
    };
    // What the unit becomes at its next restart: the boot loader when
    // identity is empty, else an image with that identity (port mode 4).
    struct Next {
        std::vector<uint8_t> identity;
    };

    explicit ReenumeratingUnit(platform::usbsim::Bus& bus, uint16_t productId = UnitUsbFace::kProductId);
    ~ReenumeratingUnit();
    ReenumeratingUnit(const ReenumeratingUnit&) = delete;
    ReenumeratingUnit& operator=(const ReenumeratingUnit&) = delete;

    // Prepares every image's update service before it is plugged.
    void setUpdatePreparation(std::function<void(UpdateService&)> prepare);
    // The restarts to come, in order.
    void planRestarts(std::vector<Next> plan);
    // Plugs an image with this identity.
    Image& startImage(const std::vector<uint8_t>& identity);

    // Time off the bus during a restart (default 1000 ms).
    void setRestartMs(uint64_t ms);

    // Takes the next planned restart when the running image's update has
    // finished or the boot loader's download is complete, and comes
    // back on the bus once its time is up. Returns true when the unit left
    // or came back. Call from the test's thread, never from a bus or unit
    // callback.
    bool step();
    void unplug();

    // The running image (null while the boot loader runs or nothing does).
    Image* image();
    // Every image that ran, in order.
    size_t imageCount() const;
    Image& imageAt(size_t index);
    DfuBootLoader& bootLoader() { return loader_; }
    bool bootLoaderPlugged() const;
    uint32_t restarts() const;

private:
    platform::usbsim::Bus& bus_;
    const uint16_t productId_;
    mutable std::mutex mutex_;
    std::function<void(UpdateService&)> prepare_;
    std::vector<Next> plan_;
    // Images that ran stay until the end: the host may still hold their
    // device.
    std::vector<std::unique_ptr<Image>> images_;
    Image* running_ = nullptr;
    DfuBootLoader loader_{kBootLoaderVendorId, kBootLoaderProductId};
    bool loaderRunning_ = false;
    uint32_t restarts_ = 0;
    uint64_t restartMs_ = 1000;
    bool away_ = false;
    uint64_t backAtMs_ = 0;
    Next returning_;
};

}  // namespace simunit
