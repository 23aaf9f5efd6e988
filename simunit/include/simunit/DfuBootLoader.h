#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usbsim/Device.h"

// The unit in its boot loader: a device on the simulated bus whose
// configuration carries the DFU functional descriptor and whose endpoint 0
// runs the DFU 1.1 download (DNLOAD, GETSTATUS, CLRSTATUS).
namespace simunit {

class DfuBootLoader {
public:
    enum State : uint8_t {
        kIdle = 2,
        kDownloadSync = 3,
        kDownloadBusy = 4,
        kDownloadIdle = 5,
        kManifestSync = 6,
        kManifest = 7,
        kManifestWaitReset = 8,
        kError = 10,
    };
    static constexpr uint16_t kVendorId = 0x1FAB;
    static constexpr uint16_t kProductId = 0x4F01;
    // bmAttributes 0x0B (download, upload, will detach), detach time-out 0,
    // transfer size 0x0400, DFU 1.1.
    static const std::vector<uint8_t> kFunctionalDescriptor;

    explicit DfuBootLoader(std::vector<uint8_t> functionalDescriptor = kFunctionalDescriptor);
    // A boot loader that enumerates with other ids (a unit's own).
    DfuBootLoader(uint16_t vendorId, uint16_t productId,
                  std::vector<uint8_t> functionalDescriptor = kFunctionalDescriptor);

    std::shared_ptr<platform::usbsim::Device> device() const { return device_; }

    // Behaviour switches.
    void setPollTimeoutMs(uint32_t ms);
    void setBusyPolls(uint32_t polls);          // GETSTATUS answers dfuDNBUSY this often per block
    void setStayBusy(bool busy);                // never leaves dfuDNBUSY
    void setBlockStatus(uint8_t status);        // bStatus after a block (0 OK)
    void setManifestPolls(uint32_t polls);      // dfuMANIFEST answers before dfuIDLE
    void setSilentInManifestation(bool silent); // GETSTATUS stalls once the last block came

    // What the host did.
    std::vector<uint8_t> image() const;         // bytes of every block, in order
    std::vector<uint16_t> blockSizes() const;   // including the final empty one
    uint32_t statusRequests() const;
    uint32_t clearRequests() const;
    uint32_t resets() const;
    uint8_t state() const;

private:
    std::optional<platform::usbsim::ControlReply> control(const platform::usbsim::SetupPacket& s,
                                                          const std::vector<uint8_t>& out);

    std::shared_ptr<platform::usbsim::Device> device_;
    mutable std::mutex mutex_;
    uint8_t state_ = kIdle;
    uint8_t status_ = 0;
    uint32_t pollMs_ = 0;
    uint32_t busyPolls_ = 0;
    uint32_t busyLeft_ = 0;
    bool stayBusy_ = false;
    uint8_t blockStatus_ = 0;
    uint32_t manifestPolls_ = 0;
    uint32_t manifestLeft_ = 0;
    bool silent_ = false;
    uint16_t expectedBlock_ = 0;
    std::vector<uint8_t> image_;
    std::vector<uint16_t> blocks_;
    uint32_t statusRequests_ = 0;
    uint32_t clearRequests_ = 0;
    uint32_t resets_ = 0;
};

}  // namespace simunit
