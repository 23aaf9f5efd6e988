// Buffers in the shared audio region and the running half: the timer tick
// that fills the host's input halves from the unit's rings, switches, and
// hands the host's output halves to the unit.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "asio/AsioDriver.h"
#include "asio/ComServer.h"
#include "AsioStates.h"
#include "Request.h"
#include "driverprotocol/AsioRegion.h"
#include "driverprotocol/Protocol.h"
#include "platform/clock/Clock.h"
#include "platform/files/KnownFolders.h"

namespace asio {

namespace vz = vuvizuvivi;
namespace clk = platform::clock;
using vz::readU32;
namespace region = vz::region;
using namespace region;

namespace {

// Entries of the host's buffer list with the given direction, in order.
const pa::AsioBufferInfo* findBufferInfo(const pa::AsioBufferInfo* infos, int32_t count, bool input, uint32_t nth) {
    // nth counts down only on entries of the wanted direction, because && stops before the
    // decrement on the others. In a list of input, output, input, asking for input 1 passes index
    // 0, skips index 1 and returns index 2. Null means fewer such entries than asked, which
    // createBuffers expects when the host wants outputs only.
    for (int32_t i = 0; i < count; ++i) {
        if ((infos[i].isInput != 0) == input && nth-- == 0) return &infos[i];
    }
    return nullptr;
}

// One channel's entry of the table: its two halves at `buffer`, as offsets
// from the region's start (an address may not fit 32 bits).
void writeTableEntry(uint8_t* e, bool input, uint32_t channel, uint32_t buffer, uint32_t frames, uint32_t half) {
    // The two halves lie back to back, so offset plus half size gives the second, and
    // copyInputChunk may write across the middle in one copy. An offset of 4096 with a half of 768
    // bytes stores 4096, 4864 and a total of 1536. The fill word is left to the caller.
    region::store(e, kTabIsInput, input ? 1 : 0);
    region::store(e, kTabChannel, channel);
    region::store(e, kTabBuffer0, buffer);
    region::store(e, kTabBuffer1, buffer + half);
    region::store(e, kTabFrames, frames);
    region::store(e, kTabHalfSize, half);
    region::store(e, kTabBothHalves, 2 * half);
}

}  // namespace

// Builds the whole layout in the region together with a Prepared describing it, and gives that to
// the session as the last step, so an early return drops the half-built one and closes its dump
// files. An earlier set is gone once the arguments pass, even if the new one then fails.
pa::AsioError AsioZuRovuzuziviDrv::createBuffers(pa::AsioBufferInfo* infos, pa::AsioLong count, pa::AsioLong frames,
                                                 pa::AsioCallbacks* callbacks) {
    const auto debugFlags = static_cast<uint32_t>(readHostPref("DebugFlags", 0, config_->driverName));
    if (!infos || count <= 0 || frames <= 0 || !callbacks) return pa::ASE_InvalidParameter;
    if (running()) return pa::ASE_InvalidMode;
    // Every entry names a channel the unit has, at most once per direction.
    uint32_t inputsAsked = 0, outputsAsked = 0;
    bool seenIn[kMaxConfigChannels] = {}, seenOut[kMaxConfigChannels] = {};
    for (int32_t i = 0; i < count; ++i) {
        const bool in = infos[i].isInput != 0;
        const uint32_t limit = in ? config_->inputCount : config_->outputCount;
        const int32_t c = infos[i].channelNum;
        // The last bound keeps c inside the seen arrays, which have kMaxConfigChannels places
        // whatever the config's counts say.
        if (c < 0 || static_cast<uint32_t>(c) >= limit || c >= static_cast<int32_t>(kMaxConfigChannels)) {
            return pa::ASE_InvalidParameter;
        }
        bool& seen = in ? seenIn[c] : seenOut[c];
        if (seen) return pa::ASE_InvalidParameter;
        seen = true;
        (in ? inputsAsked : outputsAsked) += 1;
    }
    // Forget an earlier set (the region stays the driver's).
    if (Session* s = session()) s->prepared.reset();
    regionGone_.store(false);
    callbacks_.store(callbacks, std::memory_order_release);
    double rate;
    {
        std::lock_guard<std::mutex> g(formatLock_);
        rate = sampleRate_;
    }
    // A stored rate of 0 means no usable format is known, so it is asked for once more.
    // formatLock_ must be free here, since queryFormat takes it. Rate and depth are read together
    // afterwards, so both come from the same answer.
    if (rate == 0) queryFormat();
    Request bounds(vz::IM_ASIO_GET_BUFFER_BOUNDS, 12);
    uint8_t reply[24] = {};
    uint32_t got = 0;
    const bool boundsOk = send(bounds.bytes, reply, sizeof reply, &got) >= 0;
    // The maximum counts only if the reply reached past its word. Otherwise 0 stands in, which
    // makes the capacity below as large as it can get: 0x600000 / 1024 = 6144 entries.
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
    // Sizes are added up in 64 bits so that a huge frame count cannot wrap round and pass the
    // check. Every input has its two halves and a gap; every output also has a ring of four halves
    // and a second gap.
    const uint64_t half = static_cast<uint64_t>(frames) * (bits / 8);
    const uint32_t irate = static_cast<uint32_t>(rate);
    // Each input ring holds one second of samples: 48000 Hz at 24 bits gives 144000 bytes.
    const uint64_t ringSize = static_cast<uint64_t>(irate) * (bits / 8);
    const uint64_t buffersEnd = kBufferArea + inputs * (2 * half + kSpare) + outputs * (2 * half + kSpare + 4 * half + kSpare);
    const uint64_t ringsEnd = kInputRings + inputs * ringSize;
    const uint64_t capacity = 0x600000ull / (static_cast<uint64_t>(maxFrames) * 16 + 1024);
    // With a maximum of 2048 frames the capacity is 6291456 / 33792 = 186, so 185 entries are the
    // most accepted. A ring must also hold both halves, which limits a buffer to half a second.
    if (static_cast<uint64_t>(count) >= capacity || buffersEnd > kInputRings || ringsEnd > kSize || ringSize < 2 * half) {
        return pa::ASE_NoMemory;
    }

    auto prepared = std::make_unique<Prepared>();
    Prepared& p = *prepared;
    p.debugFlags = debugFlags;
    p.region = address;
    // The wipe also zeroes the ready word. While that is 0, start refuses, switches do nothing and
    // a tick only asks the host for a reset.
    std::memset(p.region, 0, kSize);  // the layout never reaches past the documented size
    p.header = p.region;
    const uint32_t h = static_cast<uint32_t>(half);
    region::store(p.header, kVersionAt, kVersion);
    region::store(p.header, kMagicAt, kMagic);
    region::store(p.header, kHostEntriesAt, static_cast<uint32_t>(count));
    region::store(p.header, kBufferFramesAt, static_cast<uint32_t>(frames));
    region::store(p.header, kHalfSizeAt, h);
    const double period = static_cast<double>(frames) / rate * 1000.0;
    region::storePeriod(p.header, period);
    region::store(p.header, kInputCountAt, inputs);
    region::store(p.header, kOutputCountAt, outputs);
    const uint32_t inRecords = kRecordsStart;
    const uint32_t outRecords = inRecords + kRecordBytes * inputs;
    const uint32_t table = outRecords + kRecordBytes * outputs;
    region::store(p.header, kInputRecordsAt, inRecords);
    region::store(p.header, kOutputRecordsAt, outRecords);
    region::store(p.header, kTableAt, table);
    region::store(p.header, kStatesAt, table + kTableBytes);
    region::store(p.header, kBufferAreaAt, kBufferArea);
    region::store(p.header, kInputRingsAt, kInputRings);
    p.channelTable = p.header + table;
    p.inputs = inputs;
    p.outputs = outputs;
    p.bytesPerHalf = h;
    p.frames = static_cast<uint32_t>(frames);

    // Bit 1 records the first two outputs, bit 2 the first two inputs. mkdir also fails when the
    // folder is already there, so its result is not used; a file that does not open stays null and
    // writeDumps skips it.
    if (p.debugFlags & 3) {
        std::string folder;
        platform::files::getKnownFolder(platform::files::KnownFolder::Temporary, false, folder);
        folder += "zarnic";
        ::mkdir(folder.c_str(), 0700);
        const char* names[4] = {"channel1out.dat", "channel2out.dat", "channel1in.dat", "channel2in.dat"};
        for (int i = 0; i < 4; ++i) {
            if (p.debugFlags & (i < 2 ? 1 : 2)) p.dumps[i] = std::fopen((folder + "/" + names[i]).c_str(), "wb");
        }
    }

    // Two cursors run side by side: one through the buffer area for halves and output rings, the
    // other through the area of the input rings. Both advance by the same strides the size check
    // added up.
    uint32_t cursor = kBufferArea;
    uint32_t ringCursor = kInputRings;
    p.setHeaderWord(kCurrentHalfAt, 0);
    for (uint32_t i = 0; i < inputs; ++i) {
        pa::AsioBufferInfo* info = const_cast<pa::AsioBufferInfo*>(findBufferInfo(infos, count, true, i));
        if (!info) info = &p.hiddenInput;  // outputs only: the driver's own input paces the switches
        uint8_t* rec = p.header + inRecords + kRecordBytes * i;
        region::store(rec, kInChannel, static_cast<uint32_t>(info->channelNum));
        region::store(rec, kInFrames, p.frames);
        region::store(rec, kInHalf0, cursor);
        region::store(rec, kInHalf1, cursor + h);
        region::store(rec, kInRate, irate);
        region::store(rec, kInRingSize, static_cast<uint32_t>(ringSize));
        region::store(rec, kInRingOffset, ringCursor);
        info->buffers[0] = p.region + cursor;
        info->buffers[1] = p.region + cursor + h;
        uint8_t* e = p.channelTable + kTableEntryBytes * i;
        writeTableEntry(e, true, static_cast<uint32_t>(info->channelNum), cursor, p.frames, h);
        // Filling starts at the second half, because start has the host play half 0 in the priming
        // switch. With 768-byte halves the first 768 input bytes land in half 1 and cause a switch
        // with index 1.
        region::store(e, kTabFill, h);
        if (i < 2) p.dumpEntries[2 + i] = e;
        cursor += 2 * h + kSpare;
        ringCursor += static_cast<uint32_t>(ringSize);
    }
    for (uint32_t i = 0; i < outputs; ++i) {
        pa::AsioBufferInfo* info = const_cast<pa::AsioBufferInfo*>(findBufferInfo(infos, count, false, i));
        uint8_t* rec = p.header + outRecords + kRecordBytes * i;
        region::store(rec, kOutChannel, static_cast<uint32_t>(info->channelNum));
        region::store(rec, kOutFrames, p.frames);
        region::store(rec, kOutHalfSize, h);
        region::store(rec, kOutHalf0, cursor);
        region::store(rec, kOutHalf1, cursor + h);
        region::store(rec, kOutRingFrames, 4 * p.frames);
        region::store(rec, kOutRingSize, 4 * h);
        // The output's ring follows its two halves and one gap. It holds four halves, so with
        // 768-byte halves it spans 3072 bytes.
        region::store(rec, kOutRingOffset, cursor + 2 * h + kSpare);
        region::store(rec, kOutRingWrite, 0);
        info->buffers[0] = p.region + cursor;
        info->buffers[1] = p.region + cursor + h;
        uint8_t* e = p.channelTable + kTableEntryBytes * (inputs + i);
        writeTableEntry(e, false, static_cast<uint32_t>(info->channelNum), cursor, p.frames, h);
        if (i < 2) p.dumpEntries[i] = e;
        cursor += 2 * h + kSpare + 4 * h + kSpare;
    }

    // The host is asked once, here, whether it takes time info; callHost then uses the answer at
    // each switch. The valid flags set now stay for the life of the buffers, while the changed
    // flags come and go.
    if (callbacks->asioMessage && callbacks->asioMessage(pa::kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1) {
        p.timeInfoMode = true;
        p.asioTime = pa::AsioTime{};
        p.asioTime.timeInfo.sampleRate = rate;
        p.asioTime.timeInfo.flags = pa::kSystemTimeValid | pa::kSamplePositionValid | pa::kSampleRateValid;
    }
    // Sent only when header, records and table are complete, as it tells the unit that the layout
    // may be read. Channels are marked active after the unit has accepted it.
    Request ready(vz::IM_ASIO_SHARED_BUFFER_READY, 12);
    if (send(ready.bytes, nullptr, 0, nullptr) < 0) return pa::ASE_HWMalfunction;
    for (int32_t i = 0; i < count; ++i) {
        (infos[i].isInput ? p.inputActive : p.outputActive)[infos[i].channelNum] = 1;
    }
    Session* s = session();
    if (!s) return pa::ASE_HWMalfunction;
    s->prepared = std::move(prepared);
    return pa::ASE_OK;
}

pa::AsioError AsioZuRovuzuziviDrv::disposeBuffers() {
    // The stream stops before anything is released, and the buffers go even if the stop request
    // fails; its result is just passed on.
    const pa::AsioError r = stop();
    Session* s = session();
    if (!s) {
        callbacks_.store(nullptr, std::memory_order_release);
        return r;
    }
    // A device callback may be reading the host's callbacks right now.
    {
        std::unique_lock<std::mutex> l(s->callbackLock);
        callbacks_.store(nullptr, std::memory_order_release);
        // Callbacks of other threads may hold the pointer they loaded before it was cleared, so
        // they are waited for. The calling thread's own entry is left out, or a host disposing
        // from inside a device callback would wait for itself.
        s->waitForOthers(l);
    }
    s->prepared.reset();
    return r;
}

pa::AsioSamples AsioZuRovuzuziviDrv::splitSamples(double frames) {
    // The count is split into two 32-bit words. 4294967301 frames are 2^32 + 5 and become hi 1, lo
    // 5; anything below 2^32 goes to lo unchanged.
    if (frames < 4294967296.0) return {0, static_cast<uint32_t>(frames)};
    const uint32_t hi = static_cast<uint32_t>(frames * (1.0 / 4294967296.0));
    return {hi, static_cast<uint32_t>(frames - hi * 4294967296.0)};
}

pa::AsioError AsioZuRovuzuziviDrv::getSamplePosition(pa::AsioSamples* position, pa::AsioTimeStamp* stamp) {
    if (!position || !stamp) return pa::ASE_InvalidParameter;
    // Time and position are written under the same lock in doBufferSwitch, so the pair returned
    // belongs to one switch.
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
    Prepared* prepared = this->prepared();
    if (!prepared || regionGone_.load() || prepared->headerWord(kReadyAt) == 0) {
        hostMessage(pa::kAsioResetRequest);
        return;
    }
    Prepared& p = *prepared;
    // The count is taken and zeroed in one step, so an event arriving during the tick is kept for
    // the next. It only tells that there is input; how much comes from the ring positions. A value
    // with the top bit set counts as none.
    const uint32_t n = region::exchange(p.header, kInputEventsAt, 0);
    if (static_cast<int32_t>(n) <= 0) return;
    // The first input's ring size serves for all of them, since createBuffers gives each ring the
    // same size.
    const uint8_t* rec0 = p.header + kRecordsStart;
    const uint32_t ringSize = region::load(rec0, kInRingSize);
    if (ringSize == 0) return;
    // The unit's word is taken modulo the ring, whatever it holds.
    const uint32_t write = p.headerWord(kInputWriteAt) % ringSize;
    uint32_t read = p.headerWord(kInputReadAt) % ringSize;
    // In a ring of 144000 bytes with read at 143000 and write at 1000, 1000 + 1000 = 2000 bytes
    // wait. Equal positions mean empty.
    uint32_t avail = write >= read ? write - read : ringSize - read + write;
    while (avail > 0) {
        // At most one half per pass, so a pass completes no more than one half. A late tick with
        // several halves waiting thus makes several switches, in order.
        const uint32_t chunk = avail < p.bytesPerHalf ? avail : p.bytesPerHalf;
        for (uint32_t i = 0; i < p.inputs; ++i) {
            // Only the last input may signal, so the host is called when the other inputs already
            // hold the same stretch of time.
            const bool isLast = i + 1 == p.inputs;
            const uint8_t* rec = p.header + kRecordsStart + kRecordBytes * i;
            uint8_t* entry = p.channelTable + kTableEntryBytes * i;
            const uint8_t* ring = p.region + region::load(rec, kInRingOffset);
            const uint32_t untilEnd = ringSize - read;
            // A host that disposed from inside a switch ends the tick.
            copyInputChunk(p, entry, ring + read, std::min(untilEnd, chunk), isLast);
            if (this->prepared() != &p) return;
            // The chunk runs past the ring's end and is copied in two pieces. With read at 143700
            // of 144000 and a chunk of 768, 300 bytes come from the end and 468 from the start.
            if (untilEnd < chunk) {
                copyInputChunk(p, entry, ring, chunk - untilEnd, isLast);
                if (this->prepared() != &p) return;
            }
        }
        read = (read + chunk) % ringSize;
        p.setHeaderWord(kInputReadAt, read);
        avail -= chunk;
    }
}

void AsioZuRovuzuziviDrv::copyInputChunk(Prepared& p, uint8_t* entry, const uint8_t* src, uint32_t len, bool isLast) {
    const uint32_t h = p.bytesPerHalf;
    uint32_t f = region::load(entry, kTabFill);
    uint8_t* base = p.region + region::load(entry, kTabBuffer0);
    // The fill runs from 0 to below 2 * h over both halves. With h = 768 and f = 700, a chunk of
    // 768 needs 68 bytes to complete half 0, signals index 0 and leaves f at 1468, already inside
    // half 1.
    if (f < h) {
        p.setHeaderWord(kCurrentHalfAt, 0);
        // A chunk running on past the middle switches half 0 once, after the whole copy.
        copyAndSignal(p, src, base + f, len, isLast && len >= h - f);
        f += len;
    } else {
        p.setHeaderWord(kCurrentHalfAt, 1);
        // From f = 1468 the room is 68: those bytes complete half 1 and signal index 1, then the
        // other 700 go to the start of half 0 and f becomes 700. After a signal the host may have
        // freed p, so the rest works with values read before it.
        const uint32_t room = 2 * h - f;
        if (len == room) {
            copyAndSignal(p, src, base + f, len, isLast);
            f = 0;
        } else if (len < room) {
            copyAndSignal(p, src, base + f, len, false);
            f += len;
        } else {
            copyAndSignal(p, src, base + f, room, isLast);
            copyAndSignal(p, src + room, base, len - room, false);
            f = len - room;
        }
    }
    region::store(entry, kTabFill, f);
}

void AsioZuRovuzuziviDrv::copyAndSignal(Prepared& p, const uint8_t* src, uint8_t* dst, uint32_t len, bool signal) {
    std::memcpy(dst, src, len);
    // The index comes from the current-half word, which copyInputChunk must therefore set before
    // calling. The switch count goes up even if doBufferSwitch then declines to call the host.
    if (signal) {
        p.setHeaderWord(kSwitchCountAt, p.headerWord(kSwitchCountAt) + 1);
        doBufferSwitch(p, p.headerWord(kCurrentHalfAt));
    }
}

void AsioZuRovuzuziviDrv::updateTimeInfo(Prepared& p) {
    std::lock_guard<std::mutex> g(positionLock_);
    p.asioTime.timeInfo.systemTime = {systemTimeHi_, systemTimeLo_};
    p.asioTime.timeInfo.samplePosition = splitSamples(samplePosition_);
}

bool AsioZuRovuzuziviDrv::callHost(Prepared& p, uint32_t index) {
    pa::AsioCallbacks* cb = callbacks_.load(std::memory_order_acquire);
    // Both callers check the callbacks and bufferSwitch first. Flags raised since the last switch
    // are collected by the exchange and shown to the host once.
    if (p.timeInfoMode && cb->bufferSwitchTimeInfo) {
        p.asioTime.timeInfo.flags |= pendingTimeFlags_.exchange(0);
        cb->bufferSwitchTimeInfo(&p.asioTime, static_cast<pa::AsioLong>(index), 1);
        // The host may have disposed the buffers during the call. The pointer is compared before p
        // is touched again, and a false return tells the caller to leave p alone as well.
        if (prepared() != &p) return false;
        p.asioTime.timeInfo.flags &= ~(pa::kSampleRateChanged | pa::kClockSourceChanged);
    } else {
        cb->bufferSwitch(static_cast<pa::AsioLong>(index), 1);
    }
    return prepared() == &p;
}

void AsioZuRovuzuziviDrv::doBufferSwitch(Prepared& p, uint32_t index) {
    pa::AsioCallbacks* cb = callbacks_.load(std::memory_order_acquire);
    if (!p.running || !cb || !cb->bufferSwitch || regionGone_.load() ||
        p.headerWord(kReadyAt) == 0) {
        return;
    }
    // The clock counts milliseconds, so the nanosecond stamp moves in steps of 1000000. It is
    // stored as two 32-bit words.
    const uint64_t ns = clk::nowMs() * 1000000ull;
    {
        std::lock_guard<std::mutex> g(positionLock_);
        systemTimeHi_ = static_cast<uint32_t>(ns >> 32);
        systemTimeLo_ = static_cast<uint32_t>(ns);
        // The position advances before the host is called and primeSwitch leaves it at 0. With 256
        // frames the priming switch reports 0 and the first real one 256.
        samplePosition_ += p.frames;
    }
    lastSwitchTime_.store(static_cast<uint32_t>(clk::nowMs()), std::memory_order_relaxed);
    updateTimeInfo(p);
    // Debug flag 4 overwrites the start of the second input's half before the host sees it. At 24
    // bits the first sample becomes 0x400000 in half 0 and 0xC00000 in half 1, which tells the
    // halves apart.
    if ((p.debugFlags & 4) && p.inputs >= 2) {
        uint8_t* e = p.channelTable + kTableEntryBytes;
        uint8_t* at = p.region + region::load(e, kTabBuffer0) + index * p.bytesPerHalf;
        if (p.bytesPerHalf >= 3) {
            at[0] = 0;
            at[1] = 0;
            at[2] = index == 0 ? 0x40 : 0xC0;
        }
    }
    if (!callHost(p, index)) return;
    copyOutputs(p, index);
    writeDumps(p, index);
}

void AsioZuRovuzuziviDrv::primeSwitch(Prepared& p, uint32_t index) {
    pa::AsioCallbacks* cb = callbacks_.load(std::memory_order_acquire);
    // Unlike doBufferSwitch this neither advances the position nor sends output: the unit has not
    // been started yet, and the half filled here goes out at the first real switch.
    if (!p.running || !cb || !cb->bufferSwitch || p.headerWord(kReadyAt) == 0) return;
    const uint64_t ns = clk::nowMs() * 1000000ull;
    {
        std::lock_guard<std::mutex> g(positionLock_);
        systemTimeHi_ = static_cast<uint32_t>(ns >> 32);
        systemTimeLo_ = static_cast<uint32_t>(ns);
    }
    updateTimeInfo(p);
    if (!callHost(p, index)) return;
    writeDumps(p, index);
}

void AsioZuRovuzuziviDrv::copyOutputs(Prepared& p, uint32_t index) {
    const uint32_t outRecords = region::load(p.header, kOutputRecordsAt);
    // The half sent is the one the host was given at the switch before. At the first real switch,
    // index 1, that is half 0 from the priming switch.
    const uint32_t other = 1 - index;
    for (uint32_t i = 0; i < p.outputs; ++i) {
        uint8_t* rec = p.header + outRecords + kRecordBytes * i;
        const uint32_t h = region::load(rec, kOutHalfSize);
        const uint32_t from = region::load(rec, (other ? kOutHalf1 : kOutHalf0));
        const uint32_t ringSize = region::load(rec, kOutRingSize);
        const uint32_t w = region::load(rec, kOutRingWrite);
        uint8_t* slot = p.region + region::load(rec, kOutRingOffset) + w;
        std::memcpy(slot, p.region + from, h);
        // Flags 4 and 8 silence the last output in its ring only; the host's own half keeps its
        // samples.
        if ((p.debugFlags & 0xC) && i + 1 == p.outputs) std::memset(slot, 0, h);
        // The write position steps through the four halves: with h = 768 it goes 0, 768, 1536,
        // 2304 and then back to 0.
        const uint32_t next = w + h >= ringSize ? 0 : w + h;
        region::store(rec, kOutRingWrite, next);
    }
    // Counts the first two output copies after a start and then stays at 2.
    const uint32_t primed = p.headerWord(kPrimedAt);
    if (primed < 2) p.setHeaderWord(kPrimedAt, primed + 1);
}

void AsioZuRovuzuziviDrv::writeDumps(Prepared& p, uint32_t index) {
    for (int i = 0; i < 4; ++i) {
        // Fewer than two channels in a direction leave an entry null. An output dump takes the
        // half of this switch, while copyOutputs sends the other one.
        if (p.dumps[i] && p.dumpEntries[i]) {
            std::fwrite(p.region + region::load(p.dumpEntries[i], kTabBuffer0) + index * p.bytesPerHalf, 1, p.bytesPerHalf,
                        p.dumps[i]);
        }
    }
}

}  // namespace asio
