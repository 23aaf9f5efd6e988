/*
 * Simulates a USB boot loader that takes firmware by DFU download. The host sends numbered blocks
 * and polls the status after each one; those polls, not elapsed time, move the state from busy to
 * idle or error, and an empty block starts manifestation. Tests set how many polls a step takes
 * and which failures appear, then read back the image and counters. One mutex guards this state,
 * as requests and test calls may come from different threads.
 */
#include "simunit/DfuBootLoader.h"

#include "platform/usbsim/Descriptors.h"

namespace simunit {

namespace sim = platform::usbsim;

const std::vector<uint8_t> DfuBootLoader::kFunctionalDescriptor = {0x09, 0x21, 0x0B, 0x00, 0x00,
                                                                   0x00, 0x04, 0x10, 0x01};

namespace {
enum : uint8_t { kDnload = 1, kGetStatus = 3, kClrStatus = 4 };
}

DfuBootLoader::DfuBootLoader(std::vector<uint8_t> functionalDescriptor)
    : DfuBootLoader(kVendorId, kProductId, std::move(functionalDescriptor)) {}

DfuBootLoader::DfuBootLoader(uint16_t vendorId, uint16_t productId, std::vector<uint8_t> functionalDescriptor) {
    sim::DeviceDescriptorFields f;
    f.idVendor = vendorId;
    f.idProduct = productId;
    sim::ConfigurationBuilder config;
    config.extra(functionalDescriptor);
    config.interface(0, 0, 0xFE, 0x01, 0x02);
    device_ = std::make_shared<sim::Device>(sim::deviceDescriptorBytes(f), std::vector<sim::Bytes>{config.build()},
                                            sim::Speed::Full);
    // The handlers keep a bare pointer to this object, so it must outlive requests made through
    // device_.
    device_->setControlHandler([this](const sim::SetupPacket& s, const sim::Bytes& out) { return control(s, out); });
    device_->setResetHandler([this] {
        std::lock_guard<std::mutex> lock(mutex_);
        ++resets_;
        // After a finished download the unit leaves for its new firmware.
        return state_ != kManifestWaitReset && state_ != kIdle;
    });
}

std::optional<sim::ControlReply> DfuBootLoader::control(const sim::SetupPacket& s, const std::vector<uint8_t>& out) {
    if (s.kind() != 1) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    switch (s.bRequest) {
    case kDnload:
        // A new block is refused until status polls have brought the state back to kDownloadIdle,
        // so a host cannot skip polling between blocks.
        if (s.deviceToHost() || (state_ != kIdle && state_ != kDownloadIdle)) return sim::ControlReply{sim::kErrorPipe, {}};
        // Blocks must arrive in unbroken order. A wrong number leads to kError, which refuses
        // downloads until the status is cleared and numbering restarts at 0.
        if (s.wValue != expectedBlock_) {
            state_ = kError;
            return sim::ControlReply{sim::kErrorPipe, {}};
        }
        ++expectedBlock_;
        blocks_.push_back(s.wLength);
        if (s.wLength == 0) {
            state_ = kManifestSync;
            manifestLeft_ = manifestPolls_;
        } else {
            image_.insert(image_.end(), out.begin(), out.end());
            state_ = kDownloadSync;
            // The poll count is copied when the block arrives, so setBusyPolls takes effect from
            // the next block. setManifestPolls works likewise with the empty block.
            busyLeft_ = busyPolls_;
        }
        return sim::ControlReply{};
    case kGetStatus: {
        ++statusRequests_;
        // The request is counted but the state stays put, so the host sees failing polls for as
        // long as silence is set.
        if (silent_ && (state_ == kManifestSync || state_ == kManifest)) return sim::ControlReply{sim::kErrorPipe, {}};
        uint8_t reported = state_;
        if (state_ == kDownloadSync || state_ == kDownloadBusy) {
            // With two busy polls set, the first two requests report kDownloadBusy and the third
            // kDownloadIdle, or kError if a block status is set. stayBusy_ keeps it busy even when
            // the count has run out.
            if (stayBusy_ || busyLeft_ > 0) {
                if (busyLeft_ > 0) --busyLeft_;
                state_ = kDownloadBusy;
                reported = kDownloadBusy;
            } else {
                status_ = blockStatus_;
                state_ = blockStatus_ ? kError : kDownloadIdle;
                reported = state_;
            }
        } else if (state_ == kManifestSync || state_ == kManifest) {
            if (manifestLeft_ > 0) {
                --manifestLeft_;
                state_ = kManifest;
                reported = kManifest;
            } else {
                state_ = kIdle;
                reported = kIdle;
            }
        }
        // The poll time takes three bytes, low byte first: 1000 ms becomes 0xE8, 0x03, 0x00.
        return sim::ControlReply{sim::kSuccess,
                                 {status_, uint8_t(pollMs_), uint8_t(pollMs_ >> 8), uint8_t(pollMs_ >> 16), reported, 0}};
    }
    case kClrStatus:
        ++clearRequests_;
        status_ = 0;
        state_ = kIdle;
        expectedBlock_ = 0;
        return sim::ControlReply{};
    default:
        return std::nullopt;
    }
}

void DfuBootLoader::setPollTimeoutMs(uint32_t ms) { std::lock_guard<std::mutex> l(mutex_); pollMs_ = ms; }
void DfuBootLoader::setBusyPolls(uint32_t polls) { std::lock_guard<std::mutex> l(mutex_); busyPolls_ = polls; }
void DfuBootLoader::setStayBusy(bool busy) { std::lock_guard<std::mutex> l(mutex_); stayBusy_ = busy; }
void DfuBootLoader::setBlockStatus(uint8_t status) { std::lock_guard<std::mutex> l(mutex_); blockStatus_ = status; }
void DfuBootLoader::setManifestPolls(uint32_t polls) { std::lock_guard<std::mutex> l(mutex_); manifestPolls_ = polls; }
void DfuBootLoader::setSilentInManifestation(bool silent) { std::lock_guard<std::mutex> l(mutex_); silent_ = silent; }
std::vector<uint8_t> DfuBootLoader::image() const { std::lock_guard<std::mutex> l(mutex_); return image_; }
std::vector<uint16_t> DfuBootLoader::blockSizes() const { std::lock_guard<std::mutex> l(mutex_); return blocks_; }
uint32_t DfuBootLoader::statusRequests() const { std::lock_guard<std::mutex> l(mutex_); return statusRequests_; }
uint32_t DfuBootLoader::clearRequests() const { std::lock_guard<std::mutex> l(mutex_); return clearRequests_; }
uint32_t DfuBootLoader::resets() const { std::lock_guard<std::mutex> l(mutex_); return resets_; }
uint8_t DfuBootLoader::state() const { std::lock_guard<std::mutex> l(mutex_); return state_; }

}  // namespace simunit
