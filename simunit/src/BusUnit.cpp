/*
 * Assembles a simulated USB unit from its bus face, protocol unit, bulk pipe and services. The
 * parts are built in order of dependence, and the clock thread starts last, when the rest exists.
 */
#include "simunit/BusUnit.h"

namespace simunit {

BusUnit::BusUnit(const ProductIdentity& identity, platform::usbsim::Speed speed)
    : identity_(identity), face_(speed, identity.productId) {
    SimUnitConfig config;
    config.largestPacket = face_.bulkPacketSize();
    unit_ = std::make_unique<SimUnit>(config);
    pipe_ = std::make_unique<UnitBulkPipe>(face_, *unit_);
    services_ = std::make_unique<UnitServices>(*unit_);
    for (size_t i = 0; i < unit_->portCount(); ++i) services_->modes(i).setReply(4, mainImageIdentity());
    acts_ = std::make_unique<EditBufferActs>(services_->editor, services_->notify);
    unit_->startClockThread();
}

BusUnit::~BusUnit() {
    // Unplugging and stopping the clock come first, so neither works on parts being torn down; the
    // resets then run against the build order.
    if (face_.plugged()) face_.unplug();
    unit_->stopClockThread();
    acts_.reset();
    services_.reset();
    pipe_.reset();
}

void BusUnit::setSlowOpen(uint32_t ms) {
    for (size_t i = 0; i < unit_->portCount(); ++i) services_->modes(i).setServiceDelayMs(ms);
}

void BusUnit::setFailingOpen(bool failing) {
    for (size_t i = 0; i < unit_->portCount(); ++i) services_->modes(i).setRefuseServices(failing);
}

}  // namespace simunit
