/*
 * Simulates a USB device that drops off the bus after an update and comes back as something else:
 * a new image with another identity, or the boot loader. The caller polls step(), which takes the
 * next plan entry once the plugged image or loader has finished, unplugs it, and on a later call
 * plugs in what the entry names. Replaced images stay in images_, so references to them hold until
 * this object is destroyed. mutex_ is released before anything is plugged or unplugged.
 */
#include "simunit/ReenumeratingUnit.h"

#include "platform/clock/Clock.h"

namespace simunit {

// The face comes first because its packet size configures the unit, and the unit precedes the pipe
// and services built on it. The clock thread starts only when all are wired.
ReenumeratingUnit::Image::Image(const std::vector<uint8_t>& identity, uint16_t productId)
    : face(platform::usbsim::Speed::High, productId) {
    SimUnitConfig config;
    config.largestPacket = face.bulkPacketSize();
    unit = std::make_unique<SimUnit>(config);
    pipe = std::make_unique<UnitBulkPipe>(face, *unit);
    services = std::make_unique<UnitServices>(*unit);
    for (size_t i = 0; i < unit->portCount(); ++i) services->modes(i).setReply(4, identity);
    updatePort = std::make_unique<UpdatePort>(services->modes(1), update);
    unit->startClockThread();
}

// Stops the clock thread before the parts go, then releases them in reverse order of creation.
ReenumeratingUnit::Image::~Image() {
    unit->stopClockThread();
    updatePort.reset();
    services.reset();
    pipe.reset();
}

ReenumeratingUnit::ReenumeratingUnit(platform::usbsim::Bus& bus, uint16_t productId)
    : bus_(bus), productId_(productId) {}

ReenumeratingUnit::~ReenumeratingUnit() {
    unplug();
    images_.clear();
}

void ReenumeratingUnit::setUpdatePreparation(std::function<void(UpdateService&)> prepare) {
    std::lock_guard<std::mutex> hold(mutex_);
    prepare_ = std::move(prepare);
}

// Replaces whatever is left of the old plan. An entry with an empty identity stands for the boot
// loader.
void ReenumeratingUnit::planRestarts(std::vector<Next> plan) {
    std::lock_guard<std::mutex> hold(mutex_);
    plan_ = std::move(plan);
}

ReenumeratingUnit::Image& ReenumeratingUnit::startImage(const std::vector<uint8_t>& identity) {
    unplug();
    auto image = std::make_unique<Image>(identity, productId_);
    std::function<void(UpdateService&)> prepare;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        prepare = prepare_;
    }
    // Runs unlocked and before plugging, so the host cannot meet an unprepared image.
    if (prepare) prepare(image->update);
    Image& made = *image;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        images_.push_back(std::move(image));
        running_ = &made;
    }
    made.face.plug(bus_);
    return made;
}

// What was plugged is cleared under the lock first, so a repeated call finds nothing to unplug.
void ReenumeratingUnit::unplug() {
    Image* running = nullptr;
    bool loader = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        running = running_;
        loader = loaderRunning_;
        running_ = nullptr;
        loaderRunning_ = false;
    }
    if (running != nullptr) running->face.unplug();
    if (loader) bus_.unplug(loader_.device());
}

// Counts from the next departure; a return already scheduled keeps its time.
void ReenumeratingUnit::setRestartMs(uint64_t ms) {
    std::lock_guard<std::mutex> hold(mutex_);
    restartMs_ = ms;
}

// Returns true when the device left or came back in this call. With a restart time of 500 ms and a
// departure at 1000, calls return false until 1500.
bool ReenumeratingUnit::step() {
    bool comeBack = false;
    Next next;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (away_) {
            if (platform::clock::nowMs() < backAtMs_) return false;
            away_ = false;
            comeBack = true;
            next = returning_;
        } else {
            if (plan_.empty()) return false;
            const bool imageDone = running_ != nullptr && running_->update.finished();
            // A finished download: the last, empty block taken and the
            // manifestation over (the loader detaches itself, or the host
            // resets it).
            const std::vector<uint16_t> blocks = loaderRunning_ ? loader_.blockSizes() : std::vector<uint16_t>{};
            const bool loaderDone = !blocks.empty() && blocks.back() == 0 &&
                                    (loader_.state() == DfuBootLoader::kIdle || loader_.resets() > 0);
            if (!imageDone && !loaderDone) return false;
            returning_ = plan_.front();
            plan_.erase(plan_.begin());
            ++restarts_;
            away_ = true;
            backAtMs_ = platform::clock::nowMs() + restartMs_;
        }
    }
    if (!comeBack) {
        unplug();
        return true;
    }
    if (!next.identity.empty()) {
        startImage(next.identity);
        return true;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        loaderRunning_ = true;
    }
    bus_.plug(loader_.device());
    return true;
}

// Null while the device is away and while the boot loader is plugged.
ReenumeratingUnit::Image* ReenumeratingUnit::image() {
    std::lock_guard<std::mutex> hold(mutex_);
    return running_;
}

size_t ReenumeratingUnit::imageCount() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return images_.size();
}

// Throws std::out_of_range if no image has this index.
ReenumeratingUnit::Image& ReenumeratingUnit::imageAt(size_t index) {
    std::lock_guard<std::mutex> hold(mutex_);
    return *images_.at(index);
}

bool ReenumeratingUnit::bootLoaderPlugged() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return loaderRunning_;
}

uint32_t ReenumeratingUnit::restarts() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return restarts_;
}

}  // namespace simunit
