#include "asio/AsioDriver.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "asio/ComServer.h"
#include "Request.h"
#include "platform/clock/Clock.h"
#include "platform/modules/Module.h"
#include "platform/timers/Timers.h"
#include "vuvizuvivi/protocol/AsioRegion.h"
#include "vuvizuvivi/protocol/Protocol.h"

extern char** environ;

namespace asio {

namespace vz = vuvizuvivi;
namespace region = vz::region;
namespace tm = platform::timers;
namespace clk = platform::clock;
using vz::readU32;
using vz::writeU32;

namespace {

const VuvizuviviBinding kInstalled{vz::loadVuvizuvivi, vz::unloadVuvizuvivi};
std::atomic<const VuvizuviviBinding*> binding{&kInstalled};

constexpr uint32_t kTimerTable[6][7] = {
    {1, 2, 5, 10, 20, 40, 80}, {2, 2, 4, 10, 20, 40, 80}, {3, 3, 3, 9, 21, 42, 84},
    {4, 4, 4, 8, 20, 40, 80},  {5, 5, 5, 5, 20, 40, 80},  {6, 6, 6, 6, 12, 30, 60},
};

}  // namespace

void setVuvizuviviBindingForTesting(const VuvizuviviBinding* b) { binding.store(b ? b : &kInstalled); }

// ---- module state and CUnknown ----

std::atomic<int32_t>& moduleObjectCount() {
    static std::atomic<int32_t> n{0};
    return n;
}
std::atomic<int32_t>& moduleLockCount() {
    static std::atomic<int32_t> n{0};
    return n;
}

CUnknown::CUnknown(pc::IUnknown* outer) : outer_(outer) { moduleObjectCount().fetch_add(1); }
CUnknown::~CUnknown() { moduleObjectCount().fetch_sub(1); }

pc::HResult CUnknown::NonDelegatingQueryInterface(const pc::Iid& iid, void** out) {
    if (!out) return pc::E_POINTER;
    if (iid == pc::IID_IUnknown) {
        NonDelegatingAddRef();
        *out = innerUnknown();
        return pc::S_OK;
    }
    *out = nullptr;
    return pc::E_NOINTERFACE;
}

uint32_t CUnknown::NonDelegatingAddRef() {
    const int32_t n = refs_.fetch_add(1) + 1;
    return n > 1 ? static_cast<uint32_t>(n) : 1u;
}

uint32_t CUnknown::NonDelegatingRelease() {
    const int32_t n = refs_.fetch_sub(1) - 1;
    if (n == 0) {
        refs_.store(1);  // a stray AddRef/Release during destruction must not delete again
        delete this;
        return 0;
    }
    return n > 1 ? static_cast<uint32_t>(n) : 1u;
}

pc::HResult CUnknown::ownerQueryInterface(const pc::Iid& iid, void** out) {
    return outer_ ? outer_->QueryInterface(iid, out) : NonDelegatingQueryInterface(iid, out);
}
uint32_t CUnknown::ownerAddRef() { return outer_ ? outer_->AddRef() : NonDelegatingAddRef(); }
uint32_t CUnknown::ownerRelease() { return outer_ ? outer_->Release() : NonDelegatingRelease(); }

INonDelegatingUnknown* createInstance(pc::IUnknown* outer, pc::HResult* result) {
    auto* d = new (std::nothrow) AsioZuRovuzuziviDrv(outer, result, &kKasmoAsioConfig);
    return d ? static_cast<INonDelegatingUnknown*>(static_cast<CUnknown*>(d)) : nullptr;
}

// ---- the driver object ----

AsioZuRovuzuziviDrv::AsioZuRovuzuziviDrv(pc::IUnknown* outer, pc::HResult* result, const AsioDriverConfig* config)
    : CUnknown(outer), config_(config) {
    if (result) *result = pc::S_OK;
}

AsioZuRovuzuziviDrv::~AsioZuRovuzuziviDrv() {
    if (libLoaded_) {
        stop();
    } else {
        killTimer();
    }
    forgetBuffers();
    closeVuvizuvivi();
}

pc::HResult AsioZuRovuzuziviDrv::NonDelegatingQueryInterface(const pc::Iid& iid, void** out) {
    if (!out) return pc::E_POINTER;
    // Hosts ask for the driver's interface by the driver's class id.
    if (iid == config_->classId) {
        AddRef();
        *out = static_cast<pa::IAsio*>(this);
        return pc::S_OK;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

void AsioZuRovuzuziviDrv::closeVuvizuvivi() {
    if (!libLoaded_) return;
    if (callbackRegistered_ && lib_.registerCallback) {
        lib_.registerCallback(pipe_, nullptr, this, vz::IM_ASIO_CALLBACK, 0);
    }
    callbackRegistered_ = false;
    // A callback already running finishes before the object goes.
    {
        std::unique_lock<std::mutex> l(callbackLock_);
        closing_ = true;
        clk::waitUntil(callbackDone_, l, clk::kNever, [&] { return othersInFlight() == 0; });
    }
    if (pipe_ && lib_.closePipe) lib_.closePipe(pipe_);
    pipe_ = nullptr;
    if (vuvizuviviInitialised_ && lib_.cleanup) lib_.cleanup();
    vuvizuviviInitialised_ = false;
    descriptors_.clear();
    devCaps_.clear();
    chosenDescriptor_ = nullptr;
    binding.load()->unload(lib_);
    libLoaded_ = false;
}

int32_t AsioZuRovuzuziviDrv::send(const void* request, void* reply, uint32_t replySize, uint32_t* replyBytes) {
    if (!pipe_ || !lib_.message) return vz::kVzNotInitialised;
    if (replyBytes) *replyBytes = 0;
    return lib_.message(pipe_, request, reply, replySize, replyBytes);
}

bool AsioZuRovuzuziviDrv::exchangeChecked(uint32_t id, uint32_t requestSize, uint8_t* reply, uint32_t replySize) {
    Request r(id, requestSize);
    uint32_t got = 0;
    std::memset(reply, 0, replySize);
    if (send(r.bytes, reply, replySize, &got) < 0) return false;
    return readU32(reply + 4) == id && readU32(reply) == replySize;
}

pa::AsioError AsioZuRovuzuziviDrv::queryFormat() {
    uint8_t reply[20];
    if (!exchangeChecked(vz::IM_ASIO_GET_FORMAT, 12, reply, sizeof reply)) return pa::ASE_HWMalfunction;
    const uint32_t bits = readU32(reply + 12);
    uint32_t rate = readU32(reply + 16);
    if (rate > config_->maxSampleRate) rate = 0;
    std::lock_guard<std::mutex> g(formatLock_);
    bitDepth_ = bits;
    sampleRate_ = rate;
    return pa::ASE_OK;
}

pa::AsioBool AsioZuRovuzuziviDrv::init(void*) {
    int32_t r = -1;
    try {
        r = initLocked();
    } catch (...) {
        r = -1;
    }
    if (r != 0 && pipe_) {
        // A half-made init must not pass for a whole one next time.
        if (callbackRegistered_) lib_.registerCallback(pipe_, nullptr, this, vz::IM_ASIO_CALLBACK, 0);
        callbackRegistered_ = false;
        lib_.closePipe(pipe_);
        pipe_ = nullptr;
    }
    return r == 0 ? 1 : 0;
}

int32_t AsioZuRovuzuziviDrv::initLocked() {
    if (!libLoaded_) {
        // The installed library only: nothing is taken from the current folder.
        if (binding.load()->load(lib_) != vz::kVzOk) return -1;
        libLoaded_ = true;
    }
    if (pipe_) return 0;
    if (!vuvizuviviInitialised_) {
        if (lib_.init() < 0) return -1;
        vuvizuviviInitialised_ = true;
        uint32_t version = 0;
        lib_.getVersion(&version);
    }
    int32_t count = 0, size = 0;
    if (lib_.getDescriptorCount(&count, &size) < 0 || count <= 0 || size <= 0) return -1;
    // Records shorter than the fields read, or absurd totals, are refused.
    if (size < static_cast<int32_t>(vz::kDescriptorNameOffset) || count > 4096 || size > 65536) return -1;
    descriptorCount_ = static_cast<uint32_t>(count);
    descriptorSize_ = static_cast<uint32_t>(size);
    descriptors_.assign(static_cast<size_t>(count) * static_cast<size_t>(size), 0);
    if (lib_.getDescriptors(descriptors_.data(), static_cast<uint32_t>(descriptors_.size())) < 0) return -1;
    chosenDescriptor_ = nullptr;
    for (uint32_t i = 0; i < descriptorCount_; ++i) {
        const uint8_t* d = descriptors_.data() + static_cast<size_t>(i) * descriptorSize_;
        if (productMatches(config_->productId, readU32(d + vz::kDescriptorProductIdOffset) & 0xFFFF)) {
            chosenDescriptor_ = d;
            break;
        }
    }
    if (!chosenDescriptor_) return -1;
    vz::VuvizuviviPipe pipe = nullptr;
    if (lib_.openPipe(readU32(chosenDescriptor_ + vz::kDescriptorDeviceNumberOffset), &pipe) < 0 || !pipe) return -1;
    pipe_ = pipe;
    {
        std::lock_guard<std::mutex> g(callbackLock_);
        closing_ = false;
    }
    if (lib_.registerCallback(pipe_, &AsioZuRovuzuziviDrv::onDeviceCallback, this, vz::IM_ASIO_CALLBACK, 0) < 0) {
        return -1;
    }
    callbackRegistered_ = true;
    uint32_t capsSize = 0;
    if (lib_.getDevCapsSize(pipe_, &capsSize) < 0 || capsSize == 0 || capsSize > 65536) return -1;
    devCaps_.assign(capsSize, 0);
    if (lib_.getDevCaps(pipe_, devCaps_.data(), capsSize) < 0) return -1;
    if (queryFormat() != pa::ASE_OK) return -1;
    return 0;
}

void AsioZuRovuzuziviDrv::getDriverName(char* name) {
    if (!name) return;
    std::memcpy(name, config_->driverName, sizeof config_->driverName);
    name[31] = '\0';
}

pa::AsioError AsioZuRovuzuziviDrv::getChannels(pa::AsioLong* inputs, pa::AsioLong* outputs) {
    if (!inputs || !outputs) return pa::ASE_InvalidParameter;
    *inputs = static_cast<pa::AsioLong>(config_->inputCount);
    *outputs = static_cast<pa::AsioLong>(config_->outputCount);
    return pa::ASE_OK;
}

pa::AsioError AsioZuRovuzuziviDrv::getLatencies(pa::AsioLong* input, pa::AsioLong* output) {
    if (!input || !output) return pa::ASE_InvalidParameter;
    *input = 0;
    *output = 0;
    uint8_t reply[20];
    if (!exchangeChecked(vz::IM_ASIO_GET_LATENCIES, 12, reply, sizeof reply)) return pa::ASE_HWMalfunction;
    *input = static_cast<pa::AsioLong>(readU32(reply + 12));
    *output = static_cast<pa::AsioLong>(readU32(reply + 16));
    return pa::ASE_OK;
}

pa::AsioError AsioZuRovuzuziviDrv::getBufferSize(pa::AsioLong* minimum, pa::AsioLong* maximum,
                                                 pa::AsioLong* preferred, pa::AsioLong* granularity) {
    if (!minimum || !maximum || !preferred || !granularity) return pa::ASE_InvalidParameter;
    if (!pipe_) return pa::ASE_NotPresent;
    uint8_t reply[24];
    if (!exchangeChecked(vz::IM_ASIO_GET_BUFFER_BOUNDS, 24, reply, sizeof reply)) return pa::ASE_HWMalfunction;
    *minimum = static_cast<pa::AsioLong>(readU32(reply + 12));
    *maximum = static_cast<pa::AsioLong>(readU32(reply + 16));
    *preferred = static_cast<pa::AsioLong>(readU32(reply + 20));
    *granularity = -1;
    return pa::ASE_OK;
}

pa::AsioError AsioZuRovuzuziviDrv::canSampleRate(pa::AsioSampleRate rate) {
    if (rate > config_->maxSampleRate) return pa::ASE_NoClock;
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000 ? pa::ASE_OK : pa::ASE_NoClock;
}

pa::AsioError AsioZuRovuzuziviDrv::getSampleRate(pa::AsioSampleRate* rate) {
    if (!rate) return pa::ASE_InvalidParameter;
    double r;
    {
        std::lock_guard<std::mutex> g(formatLock_);
        r = sampleRate_;
    }
    if (r == 0) {
        if (queryFormat() != pa::ASE_OK) return pa::ASE_HWMalfunction;
        std::lock_guard<std::mutex> g(formatLock_);
        r = sampleRate_;
        if (r == 0) return pa::ASE_HWMalfunction;
    }
    *rate = r;
    return pa::ASE_OK;
}

pa::AsioError AsioZuRovuzuziviDrv::setSampleRate(pa::AsioSampleRate rate) {
    if (canSampleRate(rate) != pa::ASE_OK) return pa::ASE_NoClock;
    uint32_t bits;
    double current;
    {
        std::lock_guard<std::mutex> g(formatLock_);
        bits = bitDepth_;
        current = sampleRate_;
    }
    if (current == 0) return pa::ASE_HWMalfunction;
    if (rate == current) return pa::ASE_OK;
    Request r(vz::IM_ASIO_SET_FORMAT, 20);
    writeU32(r.bytes + 12, bits);
    writeU32(r.bytes + 16, static_cast<uint32_t>(rate));
    if (send(r.bytes, nullptr, 0, nullptr) < 0) return pa::ASE_HWMalfunction;
    queryFormat();
    return pa::ASE_OK;
}

pa::AsioError AsioZuRovuzuziviDrv::getClockSources(pa::AsioClockSource* clocks, pa::AsioLong* count) {
    if (!clocks || !count) return pa::ASE_InvalidParameter;
    *clocks = pa::AsioClockSource{0, -1, -1, 1, {}};
    std::strcpy(clocks->name, "Internal");
    *count = 1;
    return pa::ASE_OK;
}

pa::AsioError AsioZuRovuzuziviDrv::setClockSource(pa::AsioLong reference) {
    if (reference != 0) return pa::ASE_NotPresent;
    pendingTimeFlags_.fetch_or(pa::kClockSourceChanged);
    return pa::ASE_OK;
}

pa::AsioError AsioZuRovuzuziviDrv::getChannelInfo(pa::AsioChannelInfo* info) {
    if (!info) return pa::ASE_InvalidParameter;
    const uint32_t count = info->isInput ? config_->inputCount : config_->outputCount;
    if (info->channel < 0 || static_cast<uint32_t>(info->channel) >= count || info->channel >= 20) {
        return pa::ASE_InvalidParameter;
    }
    double rate;
    {
        std::lock_guard<std::mutex> g(formatLock_);
        rate = sampleRate_;
    }
    if (rate == 0 && queryFormat() != pa::ASE_OK) return pa::ASE_HWMalfunction;
    uint32_t bits;
    {
        std::lock_guard<std::mutex> g(formatLock_);
        bits = bitDepth_;
    }
    switch (bits) {
    case 16: info->type = pa::ASIOSTInt16LSB; break;
    case 24: info->type = pa::ASIOSTInt24LSB; break;
    case 32: info->type = pa::ASIOSTFloat32LSB; break;
    default: return pa::ASE_HWMalfunction;
    }
    const uint32_t c = static_cast<uint32_t>(info->channel);
    info->isActive = info->isInput ? inputActive_[c] : outputActive_[c];
    info->channelGroup = 0;
    std::memset(info->name, 0, sizeof info->name);
    std::string exe;
    platform::modules::getModuleFileName(nullptr, exe);
    const std::string base = exe.substr(exe.find_last_of("/\\") + 1);
    bool sonar = base.size() >= 5;
    for (size_t i = 0; sonar && i < 5; ++i) sonar = std::tolower(static_cast<unsigned char>(base[i])) == "sonar"[i];
    const char* name = info->isInput ? (sonar ? config_->inputPairNames[c] : config_->inputNames[c])
                                     : (sonar ? config_->outputPairNames[c] : config_->outputNames[c]);
    std::strncpy(info->name, name, 31);
    info->name[31] = '\0';
    return pa::ASE_OK;
}

pa::AsioError AsioZuRovuzuziviDrv::future(pa::AsioLong selector, void*) {
    return selector == pa::kAsioCanTimeInfo ? pa::ASE_SUCCESS : pa::ASE_NotPresent;
}

pa::AsioError AsioZuRovuzuziviDrv::controlPanel() {
    if (!chosenDescriptor_) return pa::ASE_NotPresent;
    // At most 254 characters, as the command line was sized.
    std::string line = config_->controlPanelCommand;
    line += std::to_string(static_cast<int>(readU32(chosenDescriptor_ + vz::kDescriptorProductIdOffset)));
    if (line.size() > 254) line.resize(254);
    const char* command = line.c_str();
    std::vector<std::string> words;
    for (const char* p = command; *p;) {
        while (*p == ' ') ++p;
        const char* e = p;
        while (*e && *e != ' ') ++e;
        if (e > p) words.emplace_back(p, e);
        p = e;
    }
    if (words.empty()) return pa::ASE_NotPresent;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return pa::ASE_NotPresent;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pa::ASE_OK;
}

// ---- device callback ----

namespace {
thread_local const AsioZuRovuzuziviDrv* insideCallbackOf = nullptr;
}

int AsioZuRovuzuziviDrv::othersInFlight() const {
    return callbacksInFlight_ - (insideCallbackOf == this ? 1 : 0);
}

void AsioZuRovuzuziviDrv::hostMessage(pa::AsioLong selector) {
    pa::AsioCallbacks* cb = callbacks_.load(std::memory_order_acquire);
    if (cb && cb->asioMessage) cb->asioMessage(selector, 0, nullptr, nullptr);
}

void AsioZuRovuzuziviDrv::onDeviceCallback(void* context, const void* record) {
    auto* self = static_cast<AsioZuRovuzuziviDrv*>(context);
    if (!self || !record) return;
    // The event is the word at +12; shorter records carry none.
    if (readU32(record) < 16) return;
    const uint32_t event = readU32(static_cast<const uint8_t*>(record) + 12);
    {
        std::lock_guard<std::mutex> g(self->callbackLock_);
        if (self->closing_) return;
        ++self->callbacksInFlight_;
    }
    insideCallbackOf = self;
    switch (event) {
    case 0: self->lastTickTime_.store(static_cast<uint32_t>(clk::nowMs())); break;
    case 1:
        // The unit is gone and its handles close: the region is not touched again.
        self->regionGone_.store(true);
        self->hostMessage(pa::kAsioResetRequest);
        break;
    case 2: case 3: case 4: self->hostMessage(pa::kAsioResetRequest); break;
    case 5: self->hostMessage(pa::kAsioLatenciesChanged); break;
    case 6: {
        double before;
        {
            std::lock_guard<std::mutex> g(self->formatLock_);
            before = self->sampleRate_;
        }
        if (self->queryFormat() != pa::ASE_OK) break;
        double after;
        {
            std::lock_guard<std::mutex> g(self->formatLock_);
            after = self->sampleRate_;
        }
        if (after != before) {
            pa::AsioCallbacks* cb = self->callbacks_.load(std::memory_order_acquire);
            if (cb && cb->sampleRateDidChange) cb->sampleRateDidChange(after);
        } else {
            self->hostMessage(pa::kAsioResetRequest);
        }
        break;
    }
    default: break;
    }
    insideCallbackOf = nullptr;
    std::lock_guard<std::mutex> g(self->callbackLock_);
    --self->callbacksInFlight_;
    clk::notifyAll(self->callbackDone_);
}

// ---- timer period, start and stop ----

uint32_t AsioZuRovuzuziviDrv::computeTimerPeriod(uint32_t ppq, uint32_t frames) {
    const uint32_t row = ppq < 1 ? 0 : ppq > 6 ? 5 : ppq - 1;
    uint32_t column = 0;
    uint32_t best = UINT32_MAX;
    for (uint32_t c = 0; c < 7; ++c) {
        const uint32_t size = 64u << c;
        const uint32_t d = frames > size ? frames - size : size - frames;
        if (d < best) {
            best = d;
            column = c;
        }
    }
    return kTimerTable[row][column] >> 1;
}

bool AsioZuRovuzuziviDrv::readPpq(uint32_t* ppq) {
    uint8_t reply[16];
    Request r(vz::IM_AUDIO_GET_PPQ, 16);
    uint32_t got = 0;
    std::memset(reply, 0, sizeof reply);
    if (send(r.bytes, reply, sizeof reply, &got) < 0) return false;
    if (readU32(reply + 4) != vz::IM_AUDIO_GET_PPQ || readU32(reply) != 16) return false;
    *ppq = readU32(reply + 12);
    return true;
}

void AsioZuRovuzuziviDrv::killTimer() {
    if (timerId_) {
        tm::killEvent(timerId_);
        timerId_ = 0;
    }
    if (periodBegun_) {
        tm::endPeriod(periodBegun_);
        periodBegun_ = 0;
    }
}

pa::AsioError AsioZuRovuzuziviDrv::armTimer(uint32_t period) {
    killTimer();
    tm::TimerCaps caps{};
    if (tm::getDevCaps(&caps) != tm::kTimerOk) return pa::ASE_NotPresent;
    const uint32_t unclamped = period;
    if (period < caps.periodMin) period = caps.periodMin;
    if (period > caps.periodMax) period = caps.periodMax;
    timerPeriod_.store(period);
    tm::beginPeriod(period);
    periodBegun_ = period;
    writeHostPref("CalculatedIdleTime", static_cast<int32_t>(unclamped), config_->driverName);
    writeHostPref("tc.wPeriodMin", static_cast<int32_t>(caps.periodMin), config_->driverName);
    writeHostPref("tc.wPeriodMax", static_cast<int32_t>(caps.periodMax), config_->driverName);
    timerId_ = tm::setEvent(period, period, &AsioZuRovuzuziviDrv::onTimerTick, this,
                            tm::kTimerPeriodic | tm::kTimerKillSynchronous);
    if (!timerId_) {
        killTimer();
        return pa::ASE_NotPresent;
    }
    return pa::ASE_OK;
}

// A restart without disposeBuffers begins at half 0 with the input ring
// read from its start, as after createBuffers.
void AsioZuRovuzuziviDrv::resetInputPositions() {
    setHeaderWord(region::kCurrentHalfAt, 0);
    setHeaderWord(region::kInputReadAt, 0);
    for (uint32_t i = 0; i < inputs_; ++i) {
        region::store(channelTable_ + region::kTableEntryBytes * i, region::kTabFill, bytesPerHalf_);
    }
}

void AsioZuRovuzuziviDrv::resetStreamWords() {
    {
        std::lock_guard<std::mutex> g(positionLock_);
        samplePosition_ = 0;
        systemTimeHi_ = systemTimeLo_ = 0;
    }
    asioTime_.timeInfo.systemTime = {0, 0};
    asioTime_.timeInfo.samplePosition = {0, 0};
    for (uint32_t at : {region::kCurrentHalfAt, region::kReserved100At, region::kReserved96At,
                        region::kSwitchCountAt, region::kInputWriteAt, region::kInputReadAt, region::kPrimedAt}) {
        setHeaderWord(at, 0);
    }
    resetInputPositions();
    const uint32_t outRecords = headerWord(region::kOutputRecordsAt);
    for (uint32_t i = 0; i < outputs_; ++i) {
        region::store(header_ + outRecords + region::kRecordBytes * i, region::kOutRingWrite, 0);
    }
}

pa::AsioError AsioZuRovuzuziviDrv::start() {
    if (running_.load()) return pa::ASE_OK;
    lastTickTime_.store(0);
    lastSwitchTime_.store(0);
    if (!callbacks_.load() || !pipe_ || !header_ || regionGone_.load() || headerWord(region::kReadyAt) == 0) {
        return pa::ASE_NotPresent;
    }
    killTimer();
    timerPeriod_.store(1);
    tm::TimerCaps caps{};
    if (tm::getDevCaps(&caps) != tm::kTimerOk) return pa::ASE_NotPresent;
    resetStreamWords();
    running_.store(true);
    primeSwitch(headerWord(region::kCurrentHalfAt));
    Request r(vz::IM_ASIO_START, 12);
    if (send(r.bytes, nullptr, 0, nullptr) < 0) {
        running_.store(false);
        return pa::ASE_HWMalfunction;
    }
    // The unit's side begins its rings afresh when it starts; input that an
    // earlier run left behind is never taken. The timer is armed only now,
    // with the quantum the start chose (the buffer size chooses it).
    resetInputPositions();
    uint32_t ppq = 1;
    if (!readPpq(&ppq)) ppq = 1;
    packetsPerQuantum_.store(ppq);
    if (armTimer(computeTimerPeriod(ppq, frames_)) != pa::ASE_OK) {
        running_.store(false);
        Request s(vz::IM_ASIO_STOP, 12);
        send(s.bytes, nullptr, 0, nullptr);
        return pa::ASE_NotPresent;
    }
    return pa::ASE_OK;
}

pa::AsioError AsioZuRovuzuziviDrv::stop() {
    killTimer();
    pa::AsioError result = pa::ASE_NotPresent;
    if (pipe_) {
        Request r(vz::IM_ASIO_STOP, 12);
        result = send(r.bytes, nullptr, 0, nullptr) < 0 ? pa::ASE_HWMalfunction : pa::ASE_OK;
    }
    running_.store(false);
    return result;
}

}  // namespace asio
