/*
 * Carries bulk transfers between the USB device and SimUnit, driven by a callback on each side.
 * Host output goes through takeOut into receive, and packets the unit queues come back through
 * flushIn. mutex_ guards the counters and the silent flag, and keeps input transfers in order.
 */
#include "simunit/UnitBulkPipe.h"

#include "simunit/BspWire.h"

namespace simunit {

UnitBulkPipe::UnitBulkPipe(UnitUsbFace& face, SimUnit& unit)
    : face_(face), unit_(unit), maxPacket_(face.bulkPacketSize()) {
    face_.device()->setOutListener([this](uint8_t endpoint) {
        if (endpoint == UnitUsbFace::kBulkOut) {
            takeOut();
        }
    });
    unit_.setQueueListener([this] { flushIn(); });
}

UnitBulkPipe::~UnitBulkPipe() {
    // Both callbacks capture this and must be gone before the object is.
    unit_.setQueueListener(nullptr);
    face_.device()->setOutListener(nullptr);
}

void UnitBulkPipe::setSilent(bool silent) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        silent_ = silent;
    }
    // Sends what piled up while silent. It runs after the block because flushIn takes the same
    // mutex.
    flushIn();
}

int UnitBulkPipe::feedRaw(const platform::usbsim::Bytes& transfer) {
    // Goes straight to the endpoint, even while silent.
    std::lock_guard<std::mutex> hold(mutex_);
    ++inTransfers_;
    return face_.device()->feedIn(UnitUsbFace::kBulkIn, transfer);
}

uint32_t UnitBulkPipe::outTransfers() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return outTransfers_;
}

uint32_t UnitBulkPipe::outOfFrame() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return outOfFrame_;
}

uint32_t UnitBulkPipe::inTransfers() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return inTransfers_;
}

void UnitBulkPipe::takeOut() {
    while (auto transfer = face_.device()->takeOut(UnitUsbFace::kBulkOut)) {
        size_t records = 0;
        const size_t left = bsp::forEachRecord(*transfer, [&](std::span<const uint8_t>) { ++records; });
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ++outTransfers_;
            // A transfer should hold exactly one record with nothing left over; others are counted
            // but still delivered.
            if (records != 1 || left != 0) {
                ++outOfFrame_;
            }
        }
        // Called without the mutex, since receive can trigger flushIn on this thread, which would
        // deadlock on it.
        unit_.receive(*transfer);
    }
}

void UnitBulkPipe::flushIn() {
    // Held across take and feed so transfers keep the unit's order.
    std::lock_guard<std::mutex> hold(mutex_);
    if (silent_) {
        return;
    }
    for (;;) {
        std::vector<uint8_t> transfer = unit_.takeTransfer(maxPacket_);
        if (transfer.empty()) {
            return;
        }
        ++inTransfers_;
        face_.device()->feedIn(UnitUsbFace::kBulkIn, std::move(transfer));
    }
}

}  // namespace simunit
