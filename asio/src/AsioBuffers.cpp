// Buffers in the shared audio region and the running half: the timer tick
// that fills the host's input halves from the unit's rings, switches, and
// hands the host's output halves to the unit.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "asio/AsioDriver.h"
#include "asio/ComServer.h"
#include "Request.h"
#include "platform/clock/Clock.h"
#include "platform/files/KnownFolders.h"
#include "vuvizuvivi/protocol/AsioRegion.h"
#include "vuvizuvivi/protocol/Protocol.h"

namespace asio {

namespace vz = vuvizuvivi;
namespace clk = platform::clock;
using vz::readU32;
namespace region = vz::region;
using namespace region;

namespace {

// Entries of the host's buffer list with the given direction, in order.
const pa::AsioBufferInfo* findBufferInfo(const pa::AsioBufferInfo* infos, int32_t count, bool input, uint32_t nth) {
    for (int32_t i = 0; i < count; ++i) {
        if ((infos[i].isInput != 0) == input && nth-- == 0) return &infos[i];
    }
    return nullptr;
}

// One channel's entry of the table: its two halves at `buffer`, as offsets
// from the region's start (an address may not fit 32 bits).
void writeTableEntry(uint8_t* e, bool input, uint32_t channel, uint32_t buffer, uint32_t frames, uint32_t half) {
    region::store(e, kTabIsInput, input ? 1 : 0);
    region::store(e, kTabChannel, channel);
    region::store(e, kTabBuffer0, buffer);
    region::store(e, kTabBuffer1, buffer + half);
    region::store(e, kTabFrames, frames);
    region::store(e, kTabHalfSize, half);
    region::store(e, kTabBothHalves, 2 * half);
}

}  // namespace

uint32_t AsioZuRovuzuziviDrv::headerWord(uint32_t at) const { return region::load(header_, at); }
void AsioZuRovuzuziviDrv::setHeaderWord(uint32_t at, uint32_t v) {
    region::store(header_, at, v);
}

pa::AsioError AsioZuRovuzuziviDrv::createBuffers(pa::AsioBufferInfo* infos, pa::AsioLong count, pa::AsioLong frames,
                                                 pa::AsioCallbacks* callbacks) {
    debugFlags_ = static_cast<uint32_t>(readHostPref("DebugFlags", 0, config_->driverName));
    if (!infos || count <= 0 || frames <= 0 || !callbacks) return pa::ASE_InvalidParameter;
    if (running_.load()) return pa::ASE_InvalidMode;
    // Every entry names a channel the unit has, at most once per direction.
    uint32_t inputsAsked = 0, outputsAsked = 0;
    bool seenIn[kMaxConfigChannels] = {}, seenOut[kMaxConfigChannels] = {};
    for (int32_t i = 0; i < count; ++i) {
        const bool in = infos[i].isInput != 0;
        const uint32_t limit = in ? config_->inputCount : config_->outputCount;
        const int32_t c = infos[i].channelNum;
        if (c < 0 || static_cast<uint32_t>(c) >= limit || c >= static_cast<int32_t>(kMaxConfigChannels)) {
            return pa::ASE_InvalidParameter;
        }
        bool& seen = in ? seenIn[c] : seenOut[c];
        if (seen) return pa::ASE_InvalidParameter;
        seen = true;
        (in ? inputsAsked : outputsAsked) += 1;
    }
    // Forget an earlier set (the region stays the driver's).
    forgetBuffers();
    regionGone_.store(false);
    callbacks_.store(callbacks, std::memory_order_release);
    double rate;
    {
        std::lock_guard<std::mutex> g(formatLock_);
        rate = sampleRate_;
    }
    if (rate == 0) queryFormat();
    Request bounds(vz::IM_ASIO_GET_BUFFER_BOUNDS, 12);
    uint8_t reply[24] = {};
    uint32_t got = 0;
    const bool boundsOk = send(bounds.bytes, reply, sizeof reply, &got) >= 0;
    const uint32_t maxFrames = got >= 20 ? readU32(reply + 16) : 0;
    uint32_t bits;
    {
        std::lock_guard<std::mutex> g(formatLock_);
        rate = sampleRate_;
        bits = bitDepth_;
    }
    if (!boundsOk || rate == 0) return pa::ASE_HWMalfunction;
    if (bits != 16 && bits != 24 && bits != 32) return pa::ASE_HWMalfunction;

    Request shared(vz::IM_ASIO_GET_SHARED_BUFFER, 24);
    std::memset(reply, 0, sizeof reply);
    got = 0;
    if (send(shared.bytes, reply, sizeof reply, &got) < 0 || got < 24) return pa::ASE_NoMemory;
    const uint32_t size = readU32(reply + 12);
    // The whole address: a mapping above 4 GiB must not be cut.
    uint8_t* address = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(vz::readU64(reply + 16)));
    if (size < kSize || !address) return pa::ASE_NoMemory;
    Request dashboard(vz::IM_GET_DRIVER_DASHBOARD, 24);
    uint8_t ignored[24];
    send(dashboard.bytes, ignored, sizeof ignored, nullptr);

    // The whole layout is checked before anything is written.
    const uint32_t inputs = inputsAsked ? inputsAsked : 1;
    const uint32_t outputs = outputsAsked;
    const uint64_t half = static_cast<uint64_t>(frames) * (bits / 8);
    const uint32_t irate = static_cast<uint32_t>(rate);
    const uint64_t ringSize = static_cast<uint64_t>(irate) * (bits / 8);
    const uint64_t buffersEnd = kBufferArea + inputs * (2 * half + kSpare) + outputs * (2 * half + kSpare + 4 * half + kSpare);
    const uint64_t ringsEnd = kInputRings + inputs * ringSize;
    const uint64_t capacity = 0x600000ull / (static_cast<uint64_t>(maxFrames) * 16 + 1024);
    if (static_cast<uint64_t>(count) >= capacity || buffersEnd > kInputRings || ringsEnd > kSize || ringSize < 2 * half) {
        return pa::ASE_NoMemory;
    }

    region_ = address;
    regionSize_ = kSize;  // the layout never reaches past the documented size
    std::memset(region_, 0, regionSize_);
    header_ = region_;
    const uint32_t h = static_cast<uint32_t>(half);
    region::store(header_, kVersionAt, kVersion);
    region::store(header_, kMagicAt, kMagic);
    region::store(header_, kHostEntriesAt, static_cast<uint32_t>(count));
    region::store(header_, kBufferFramesAt, static_cast<uint32_t>(frames));
    region::store(header_, kHalfSizeAt, h);
    const double period = static_cast<double>(frames) / rate * 1000.0;
    region::storePeriod(header_, period);
    region::store(header_, kInputCountAt, inputs);
    region::store(header_, kOutputCountAt, outputs);
    const uint32_t inRecords = kRecordsStart;
    const uint32_t outRecords = inRecords + kRecordBytes * inputs;
    const uint32_t table = outRecords + kRecordBytes * outputs;
    region::store(header_, kInputRecordsAt, inRecords);
    region::store(header_, kOutputRecordsAt, outRecords);
    region::store(header_, kTableAt, table);
    region::store(header_, kStatesAt, table + kTableBytes);
    region::store(header_, kBufferAreaAt, kBufferArea);
    region::store(header_, kInputRingsAt, kInputRings);
    channelTable_ = header_ + table;
    inputs_ = inputs;
    outputs_ = outputs;
    bytesPerHalf_ = h;
    frames_ = static_cast<uint32_t>(frames);

    if (debugFlags_ & 3) {
        std::string folder;
        platform::files::getKnownFolder(platform::files::KnownFolder::Temporary, false, folder);
        folder += "zarnic";
        ::mkdir(folder.c_str(), 0700);
        const char* names[4] = {"channel1out.dat", "channel2out.dat", "channel1in.dat", "channel2in.dat"};
        for (int i = 0; i < 4; ++i) {
            if (debugFlags_ & (i < 2 ? 1 : 2)) dumps_[i] = std::fopen((folder + "/" + names[i]).c_str(), "wb");
        }
    }

    uint32_t cursor = kBufferArea;
    uint32_t ringCursor = kInputRings;
    setHeaderWord(kCurrentHalfAt, 0);
    for (uint32_t i = 0; i < inputs; ++i) {
        pa::AsioBufferInfo* info = const_cast<pa::AsioBufferInfo*>(findBufferInfo(infos, count, true, i));
        if (!info) info = &hiddenInput_;  // outputs only: the driver's own input paces the switches
        uint8_t* rec = header_ + inRecords + kRecordBytes * i;
        region::store(rec, kInChannel, static_cast<uint32_t>(info->channelNum));
        region::store(rec, kInFrames, frames_);
        region::store(rec, kInHalf0, cursor);
        region::store(rec, kInHalf1, cursor + h);
        region::store(rec, kInRate, irate);
        region::store(rec, kInRingSize, static_cast<uint32_t>(ringSize));
        region::store(rec, kInRingOffset, ringCursor);
        info->buffers[0] = region_ + cursor;
        info->buffers[1] = region_ + cursor + h;
        uint8_t* e = channelTable_ + kTableEntryBytes * i;
        writeTableEntry(e, true, static_cast<uint32_t>(info->channelNum), cursor, frames_, h);
        region::store(e, kTabFill, h);
        if (i < 2) dumpEntries_[2 + i] = e;
        cursor += 2 * h + kSpare;
        ringCursor += static_cast<uint32_t>(ringSize);
    }
    for (uint32_t i = 0; i < outputs; ++i) {
        pa::AsioBufferInfo* info = const_cast<pa::AsioBufferInfo*>(findBufferInfo(infos, count, false, i));
        uint8_t* rec = header_ + outRecords + kRecordBytes * i;
        region::store(rec, kOutChannel, static_cast<uint32_t>(info->channelNum));
        region::store(rec, kOutFrames, frames_);
        region::store(rec, kOutHalfSize, h);
        region::store(rec, kOutHalf0, cursor);
        region::store(rec, kOutHalf1, cursor + h);
        region::store(rec, kOutRingFrames, 4 * frames_);
        region::store(rec, kOutRingSize, 4 * h);
        region::store(rec, kOutRingOffset, cursor + 2 * h + kSpare);
        region::store(rec, kOutRingWrite, 0);
        info->buffers[0] = region_ + cursor;
        info->buffers[1] = region_ + cursor + h;
        uint8_t* e = channelTable_ + kTableEntryBytes * (inputs + i);
        writeTableEntry(e, false, static_cast<uint32_t>(info->channelNum), cursor, frames_, h);
        if (i < 2) dumpEntries_[i] = e;
        cursor += 2 * h + kSpare + 4 * h + kSpare;
    }

    timeInfoMode_ = false;
    if (callbacks->asioMessage && callbacks->asioMessage(pa::kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1) {
        timeInfoMode_ = true;
        asioTime_ = pa::AsioTime{};
        asioTime_.timeInfo.sampleRate = rate;
        asioTime_.timeInfo.flags = pa::kSystemTimeValid | pa::kSamplePositionValid | pa::kSampleRateValid;
    }
    Request ready(vz::IM_ASIO_SHARED_BUFFER_READY, 12);
    if (send(ready.bytes, nullptr, 0, nullptr) < 0) return pa::ASE_HWMalfunction;
    for (int32_t i = 0; i < count; ++i) {
        (infos[i].isInput ? inputActive_ : outputActive_)[infos[i].channelNum] = 1;
    }
    return pa::ASE_OK;
}

void AsioZuRovuzuziviDrv::forgetBuffers() {
    callbacks_.store(nullptr, std::memory_order_release);
    region_ = nullptr;
    regionSize_ = 0;
    header_ = nullptr;
    channelTable_ = nullptr;
    inputs_ = outputs_ = 0;
    for (int i = 0; i < 4; ++i) {
        if (dumps_[i]) std::fclose(dumps_[i]);
        dumps_[i] = nullptr;
        dumpEntries_[i] = nullptr;
    }
    std::memset(inputActive_, 0, sizeof inputActive_);
    std::memset(outputActive_, 0, sizeof outputActive_);
}

pa::AsioError AsioZuRovuzuziviDrv::disposeBuffers() {
    const pa::AsioError r = stop();
    // A device callback may be reading the host's callbacks right now.
    {
        std::unique_lock<std::mutex> l(callbackLock_);
        callbacks_.store(nullptr, std::memory_order_release);
        clk::waitUntil(callbackDone_, l, clk::kNever, [&] { return othersInFlight() == 0; });
    }
    forgetBuffers();
    return r;
}

pa::AsioSamples AsioZuRovuzuziviDrv::splitSamples(double frames) {
    if (frames < 4294967296.0) return {0, static_cast<uint32_t>(frames)};
    const uint32_t hi = static_cast<uint32_t>(frames * (1.0 / 4294967296.0));
    return {hi, static_cast<uint32_t>(frames - hi * 4294967296.0)};
}

pa::AsioError AsioZuRovuzuziviDrv::getSamplePosition(pa::AsioSamples* position, pa::AsioTimeStamp* stamp) {
    if (!position || !stamp) return pa::ASE_InvalidParameter;
    std::lock_guard<std::mutex> g(positionLock_);
    stamp->hi = systemTimeHi_;
    stamp->lo = systemTimeLo_;
    *position = splitSamples(samplePosition_);
    return pa::ASE_OK;
}

// ---- the tick ----

void AsioZuRovuzuziviDrv::onTimerTick(uint32_t, void* self) {
    if (self) static_cast<AsioZuRovuzuziviDrv*>(self)->tick();
}

void AsioZuRovuzuziviDrv::tick() {
    lastTickTime_.store(static_cast<uint32_t>(clk::nowMs()), std::memory_order_relaxed);
    if (!header_ || regionGone_.load() || headerWord(kReadyAt) == 0) {
        hostMessage(pa::kAsioResetRequest);
        return;
    }
    const uint32_t n = region::exchange(header_, kInputEventsAt, 0);
    if (static_cast<int32_t>(n) <= 0) return;
    const uint8_t* rec0 = header_ + kRecordsStart;
    const uint32_t ringSize = region::load(rec0, kInRingSize);
    if (ringSize == 0) return;
    // The unit's word is taken modulo the ring, whatever it holds.
    const uint32_t write = headerWord(kInputWriteAt) % ringSize;
    uint32_t read = headerWord(kInputReadAt) % ringSize;
    uint32_t avail = write >= read ? write - read : ringSize - read + write;
    while (avail > 0) {
        const uint32_t chunk = avail < bytesPerHalf_ ? avail : bytesPerHalf_;
        for (uint32_t i = 0; i < inputs_; ++i) {
            const bool isLast = i + 1 == inputs_;
            const uint8_t* rec = header_ + kRecordsStart + kRecordBytes * i;
            uint8_t* entry = channelTable_ + kTableEntryBytes * i;
            const uint8_t* ring = region_ + region::load(rec, kInRingOffset);
            const uint32_t untilEnd = ringSize - read;
            if (untilEnd >= chunk) {
                copyInputChunk(entry, ring + read, chunk, isLast);
            } else {
                copyInputChunk(entry, ring + read, untilEnd, isLast);
                copyInputChunk(entry, ring, chunk - untilEnd, isLast);
            }
        }
        read = (read + chunk) % ringSize;
        setHeaderWord(kInputReadAt, read);
        avail -= chunk;
    }
}

void AsioZuRovuzuziviDrv::copyInputChunk(uint8_t* entry, const uint8_t* src, uint32_t len, bool isLast) {
    const uint32_t h = bytesPerHalf_;
    uint32_t f = region::load(entry, kTabFill);
    uint8_t* base = region_ + region::load(entry, kTabBuffer0);
    if (f < h) {
        setHeaderWord(kCurrentHalfAt, 0);
        // A chunk running on past the middle switches half 0 once, after the whole copy.
        copyAndSignal(src, base + f, len, isLast && len >= h - f);
        f += len;
    } else {
        setHeaderWord(kCurrentHalfAt, 1);
        const uint32_t room = 2 * h - f;
        if (len == room) {
            copyAndSignal(src, base + f, len, isLast);
            f = 0;
        } else if (len < room) {
            copyAndSignal(src, base + f, len, false);
            f += len;
        } else {
            copyAndSignal(src, base + f, room, isLast);
            copyAndSignal(src + room, base, len - room, false);
            f = len - room;
        }
    }
    region::store(entry, kTabFill, f);
}

void AsioZuRovuzuziviDrv::copyAndSignal(const uint8_t* src, uint8_t* dst, uint32_t len, bool signal) {
    std::memcpy(dst, src, len);
    if (signal) {
        setHeaderWord(kSwitchCountAt, headerWord(kSwitchCountAt) + 1);
        doBufferSwitch(headerWord(kCurrentHalfAt));
    }
}

void AsioZuRovuzuziviDrv::updateTimeInfo() {
    std::lock_guard<std::mutex> g(positionLock_);
    asioTime_.timeInfo.systemTime = {systemTimeHi_, systemTimeLo_};
    asioTime_.timeInfo.samplePosition = splitSamples(samplePosition_);
}

void AsioZuRovuzuziviDrv::callHost(uint32_t index) {
    pa::AsioCallbacks* cb = callbacks_.load(std::memory_order_acquire);
    if (timeInfoMode_ && cb->bufferSwitchTimeInfo) {
        asioTime_.timeInfo.flags |= pendingTimeFlags_.exchange(0);
        cb->bufferSwitchTimeInfo(&asioTime_, static_cast<pa::AsioLong>(index), 1);
        asioTime_.timeInfo.flags &= ~(pa::kSampleRateChanged | pa::kClockSourceChanged);
    } else {
        cb->bufferSwitch(static_cast<pa::AsioLong>(index), 1);
    }
}

void AsioZuRovuzuziviDrv::doBufferSwitch(uint32_t index) {
    pa::AsioCallbacks* cb = callbacks_.load(std::memory_order_acquire);
    if (!running_.load() || !cb || !cb->bufferSwitch || !header_ || regionGone_.load() ||
        headerWord(kReadyAt) == 0) {
        return;
    }
    const uint64_t ns = clk::nowMs() * 1000000ull;
    {
        std::lock_guard<std::mutex> g(positionLock_);
        systemTimeHi_ = static_cast<uint32_t>(ns >> 32);
        systemTimeLo_ = static_cast<uint32_t>(ns);
        samplePosition_ += frames_;
    }
    lastSwitchTime_.store(static_cast<uint32_t>(clk::nowMs()), std::memory_order_relaxed);
    updateTimeInfo();
    if ((debugFlags_ & 4) && inputs_ >= 2) {
        uint8_t* e = channelTable_ + kTableEntryBytes;
        uint8_t* at = region_ + region::load(e, kTabBuffer0) + index * bytesPerHalf_;
        if (bytesPerHalf_ >= 3) {
            at[0] = 0;
            at[1] = 0;
            at[2] = index == 0 ? 0x40 : 0xC0;
        }
    }
    callHost(index);
    copyOutputs(index);
    writeDumps(index);
}

void AsioZuRovuzuziviDrv::primeSwitch(uint32_t index) {
    pa::AsioCallbacks* cb = callbacks_.load(std::memory_order_acquire);
    if (!running_.load() || !cb || !cb->bufferSwitch || !header_ || headerWord(kReadyAt) == 0) return;
    const uint64_t ns = clk::nowMs() * 1000000ull;
    {
        std::lock_guard<std::mutex> g(positionLock_);
        systemTimeHi_ = static_cast<uint32_t>(ns >> 32);
        systemTimeLo_ = static_cast<uint32_t>(ns);
    }
    updateTimeInfo();
    callHost(index);
    writeDumps(index);
}

void AsioZuRovuzuziviDrv::copyOutputs(uint32_t index) {
    const uint32_t outRecords = region::load(header_, kOutputRecordsAt);
    const uint32_t other = 1 - index;
    for (uint32_t i = 0; i < outputs_; ++i) {
        uint8_t* rec = header_ + outRecords + kRecordBytes * i;
        const uint32_t h = region::load(rec, kOutHalfSize);
        const uint32_t from = region::load(rec, (other ? kOutHalf1 : kOutHalf0));
        const uint32_t ringSize = region::load(rec, kOutRingSize);
        const uint32_t w = region::load(rec, kOutRingWrite);
        uint8_t* slot = region_ + region::load(rec, kOutRingOffset) + w;
        std::memcpy(slot, region_ + from, h);
        if ((debugFlags_ & 0xC) && i + 1 == outputs_) std::memset(slot, 0, h);
        const uint32_t next = w + h >= ringSize ? 0 : w + h;
        region::store(rec, kOutRingWrite, next);
    }
    const uint32_t primed = headerWord(kPrimedAt);
    if (primed < 2) setHeaderWord(kPrimedAt, primed + 1);
}

void AsioZuRovuzuziviDrv::writeDumps(uint32_t index) {
    for (int i = 0; i < 4; ++i) {
        if (dumps_[i] && dumpEntries_[i]) {
            std::fwrite(region_ + region::load(dumpEntries_[i], kTabBuffer0) + index * bytesPerHalf_, 1, bytesPerHalf_,
                        dumps_[i]);
        }
    }
}

}  // namespace asio
