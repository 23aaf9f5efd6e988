/*
 * Carries the driver object from COM reference counting to a running stream. Its state is nested:
 * Loaded owns the library and a Session, the Session owns the pipe, the callback registration and
 * a Prepared, and a Prepared owns a Running with the timer. init builds the outer two,
 * createBuffers the third and start the last; each destructor takes down what is inside first. The
 * host's calls, the timer tick and the device callbacks meet in atomics and in values under the
 * format, position and callback locks.
 */
#include "asio/AsioDriver.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "asio/ComServer.h"
#include "AsioStates.h"
#include "Request.h"
#include "driverprotocol/AsioRegion.h"
#include "driverprotocol/Protocol.h"
#include "platform/clock/Clock.h"
#include "platform/modules/Module.h"
#include "platform/timers/Timers.h"

// POSIX leaves this declaration to the program; the control panel inherits this environment.
extern char** environ;

namespace asio {

namespace vz = vuvizuvivi;
namespace region = vz::region;
namespace tm = platform::timers;
namespace clk = platform::clock;
using vz::readU32;
using vz::writeU32;

namespace {

// Points to the binding in use, so its target must outlive every driver. Loaded unloads through
// whichever binding is set at that moment, so a change belongs before loading.
const VuvizuviviBinding kInstalled{vz::loadVuvizuvivi, vz::unloadVuvizuvivi};
std::atomic<const VuvizuviviBinding*> binding{&kInstalled};

// Rows stand for 1 to 6 packets per quantum, columns for buffers of 64, 128 and so on up to 4096
// frames. The entries are twice the timer period; computeTimerPeriod halves them.
constexpr uint32_t kTimerTable[6][7] = {
    {1, 2, 5, 10, 20, 40, 80}, {2, 2, 4, 10, 20, 40, 80}, {3, 3, 3, 9, 21, 42, 84},
    {4, 4, 4, 8, 20, 40, 80},  {5, 5, 5, 5, 20, 40, 80},  {6, 6, 6, 6, 12, 30, 60},
};

}  // namespace

// Null brings the installed library back.
void setVuvizuviviBindingForTesting(const VuvizuviviBinding* b) { binding.store(b ? b : &kInstalled); }

// ---- module state and CUnknown ----

std::atomic<int32_t>& moduleObjectCount() {
    // Being local to the function, the count exists at its first use, whatever order the module's
    // files initialise in.
    static std::atomic<int32_t> n{0};
    return n;
}
std::atomic<int32_t>& moduleLockCount() {
    static std::atomic<int32_t> n{0};
    return n;
}

CUnknown::CUnknown(pc::IUnknown* outer) : outer_(outer) { moduleObjectCount().fetch_add(1); }
CUnknown::~CUnknown() { moduleObjectCount().fetch_sub(1); }

// Answers for the object itself and never passes on to the outer one. A reference to the inner
// unknown counts on the inner object, as COM aggregation demands.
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
    // A count of 1 or less is reported as 1, so that the caller never reads 0 from an object that
    // was not deleted here.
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

// In an aggregate the outer object answers identity and lifetime for all its parts; standing
// alone, the object answers itself.
pc::HResult CUnknown::ownerQueryInterface(const pc::Iid& iid, void** out) {
    return outer_ ? outer_->QueryInterface(iid, out) : NonDelegatingQueryInterface(iid, out);
}
uint32_t CUnknown::ownerAddRef() { return outer_ ? outer_->AddRef() : NonDelegatingAddRef(); }
uint32_t CUnknown::ownerRelease() { return outer_ ? outer_->Release() : NonDelegatingRelease(); }

INonDelegatingUnknown* createInstance(pc::IUnknown* outer, pc::HResult* result) {
    // Without memory this returns null and leaves *result untouched, since only the constructor
    // writes it. The casts go through CUnknown to choose that base's view of the object.
    auto* d = new (std::nothrow) AsioZuRovuzuziviDrv(outer, result, &kKasmoAsioConfig);
    return d ? static_cast<INonDelegatingUnknown*>(static_cast<CUnknown*>(d)) : nullptr;
}

// ---- the driver object ----

AsioZuRovuzuziviDrv::AsioZuRovuzuziviDrv(pc::IUnknown* outer, pc::HResult* result, const AsioDriverConfig* config)
    : CUnknown(outer), config_(config) {
    if (result) *result = pc::S_OK;
}

AsioZuRovuzuziviDrv::~AsioZuRovuzuziviDrv() {
    // stop needs the open session for its request, so it comes first. The host's callbacks are
    // cleared next, so that a device event arriving during the teardown finds no host to call.
    if (loaded_) stop();
    callbacks_.store(nullptr, std::memory_order_release);
    loaded_.reset();
}

pc::HResult AsioZuRovuzuziviDrv::NonDelegatingQueryInterface(const pc::Iid& iid, void** out) {
    if (!out) return pc::E_POINTER;
    // Hosts ask for the driver's interface by the driver's class id.
    if (iid == config_->classId) {
        // AddRef, not the non-delegating one: an interface other than the inner unknown counts on
        // the outer object in an aggregate.
        AddRef();
        *out = static_cast<pa::IAsio*>(this);
        return pc::S_OK;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// ---- the states ----

AsioZuRovuzuziviDrv::Running::~Running() {
    // The timer goes before the period it was set under. Zero in either field means that step was
    // never reached, so a Running that failed halfway undoes only what it did.
    if (timerId) tm::killEvent(timerId);
    if (periodBegun) tm::endPeriod(periodBegun);
}

AsioZuRovuzuziviDrv::Prepared::~Prepared() {
    // The tick writes to the dump files, so the timer is taken down before they close.
    running.reset();
    for (std::FILE* f : dumps) {
        if (f) std::fclose(f);
    }
}

// A restart without disposeBuffers begins at half 0 with the input ring
// read from its start, as after createBuffers.
void AsioZuRovuzuziviDrv::Prepared::resetInputPositions() {
    setHeaderWord(region::kCurrentHalfAt, 0);
    setHeaderWord(region::kInputReadAt, 0);
    for (uint32_t i = 0; i < inputs; ++i) {
        // A fill of one half places the next input at the start of half 1. With 768-byte halves
        // the first 768 bytes complete it and switch index 1, following the index 0 that start
        // primes.
        region::store(channelTable + region::kTableEntryBytes * i, region::kTabFill, bytesPerHalf);
    }
}

AsioZuRovuzuziviDrv::Session::Registration::~Registration() {
    // A null function withdraws the callback, under the same context and message id it was
    // registered with.
    if (session.lib.registerCallback) {
        session.lib.registerCallback(session.pipe, nullptr, &session, vz::IM_ASIO_CALLBACK, 0);
    }
}

AsioZuRovuzuziviDrv::Session::~Session() {
    // The order matters: the timer stops with the buffers, then no new callbacks are asked for,
    // then those still running are waited for, and the pipe they may use closes last.
    prepared.reset();
    registration.reset();
    // A callback already running finishes before the pipe goes.
    {
        std::unique_lock<std::mutex> l(callbackLock);
        closing = true;
        waitForOthers(l);
    }
    if (lib.closePipe) lib.closePipe(pipe);
}

int32_t AsioZuRovuzuziviDrv::Session::send(const void* request, void* reply, uint32_t replySize,
                                           uint32_t* replyBytes) const {
    if (!lib.message) return vz::kVzNotInitialised;
    // Zeroed first, so a failed request does not leave an old count with the caller.
    if (replyBytes) *replyBytes = 0;
    return lib.message(pipe, request, reply, replySize, replyBytes);
}

AsioZuRovuzuziviDrv::Loaded::~Loaded() {
    // Session and started state both call through the library's functions, so the library is
    // unloaded last.
    session.reset();
    started.reset();
    binding.load()->unload(lib);
}

AsioZuRovuzuziviDrv::Session* AsioZuRovuzuziviDrv::session() const {
    // Null before init has opened a pipe, and again after an init that failed.
    return loaded_ ? loaded_->session.get() : nullptr;
}

AsioZuRovuzuziviDrv::Prepared* AsioZuRovuzuziviDrv::prepared() const {
    Session* s = session();
    // The tick compares this pointer after each call into the host to see whether its buffers
    // still exist.
    return s ? s->prepared.get() : nullptr;
}

uint8_t* AsioZuRovuzuziviDrv::region() const {
    Prepared* p = prepared();
    return p ? p->region : nullptr;
}

bool AsioZuRovuzuziviDrv::running() const {
    Prepared* p = prepared();
    // Already true during the priming switch, before the unit has been started.
    return p && p->running;
}

int32_t AsioZuRovuzuziviDrv::send(const void* request, void* reply, uint32_t replySize, uint32_t* replyBytes) {
    Session* s = session();
    return s ? s->send(request, reply, replySize, replyBytes) : vz::kVzNotInitialised;
}

bool AsioZuRovuzuziviDrv::exchangeChecked(uint32_t id, uint32_t requestSize, uint8_t* reply, uint32_t replySize) {
    Request r(id, requestSize);
    uint32_t got = 0;
    // The buffer is cleared so that an answer too short to fill it cannot pass on old bytes. A
    // reply counts only if it repeats the request's id at +4 and states the full expected size at
    // +0; replySize must therefore be at least 8.
    std::memset(reply, 0, replySize);
    if (send(r.bytes, reply, replySize, &got) < 0) return false;
    return readU32(reply + 4) == id && readU32(reply) == replySize;
}

pa::AsioError AsioZuRovuzuziviDrv::queryFormat() {
    uint8_t reply[20];
    if (!exchangeChecked(vz::IM_ASIO_GET_FORMAT, 12, reply, sizeof reply)) return pa::ASE_HWMalfunction;
    const uint32_t bits = readU32(reply + 12);
    uint32_t rate = readU32(reply + 16);
    // A rate beyond the model's limit is stored as 0, which the other methods read as unknown:
    // 192000 with a limit of 96000 becomes 0. The result is still OK, so callers needing a rate
    // must look at the value.
    if (rate > config_->maxSampleRate) rate = 0;
    std::lock_guard<std::mutex> g(formatLock_);
    bitDepth_ = bits;
    sampleRate_ = rate;
    return pa::ASE_OK;
}

pa::AsioBool AsioZuRovuzuziviDrv::init(void*) {
    int32_t r = -1;
    // Allocation can throw in here, and no exception may cross into a COM host.
    try {
        r = initLocked();
    } catch (...) {
        r = -1;
    }
    // A half-made init must not pass for a whole one next time; the library
    // stays loaded and started for it.
    if (r != 0 && loaded_) loaded_->session.reset();
    return r == 0 ? 1 : 0;
}

int32_t AsioZuRovuzuziviDrv::initLocked() {
    // Each stage is skipped if an earlier try finished it, so init can be repeated after a failure
    // without loading or starting the library twice.
    if (!loaded_) {
        // The installed library only: nothing is taken from the current folder.
        vz::VuvizuviviLibrary lib;
        if (binding.load()->load(lib) != vz::kVzOk) return -1;
        loaded_ = std::make_unique<Loaded>();
        loaded_->lib = std::move(lib);
    }
    Loaded& loaded = *loaded_;
    if (loaded.session) return 0;
    const vz::VuvizuviviLibrary& lib = loaded.lib;
    if (!loaded.started) {
        if (lib.init() < 0) return -1;
        // Set only after the library's init succeeded, so that its undoing is never run for a
        // failed one.
        loaded.started.emplace(lib);
        uint32_t version = 0;
        lib.getVersion(&version);
    }
    int32_t count = 0, size = 0;
    if (lib.getDescriptorCount(&count, &size) < 0 || count <= 0 || size <= 0) return -1;
    // Records shorter than the fields read, or absurd totals, are refused.
    if (size < static_cast<int32_t>(vz::kDescriptorNameOffset) || count > 4096 || size > 65536) return -1;
    // The unit an earlier try chose points into the records about to be replaced.
    loaded.chosenDescriptor = nullptr;
    loaded.descriptorCount = static_cast<uint32_t>(count);
    loaded.descriptorSize = static_cast<uint32_t>(size);
    // At most 4096 * 65536 = 268435456 bytes, which still fits the 32-bit size passed on the next
    // line.
    loaded.descriptors.assign(static_cast<size_t>(count) * static_cast<size_t>(size), 0);
    if (lib.getDescriptors(loaded.descriptors.data(), static_cast<uint32_t>(loaded.descriptors.size())) < 0) return -1;
    for (uint32_t i = 0; i < loaded.descriptorCount; ++i) {
        const uint8_t* d = loaded.descriptors.data() + static_cast<size_t>(i) * loaded.descriptorSize;
        // The first matching record wins. The chosen pointer leads into this vector, which must
        // not be resized while it is in use.
        if (productMatches(config_->productId, readU32(d + vz::kDescriptorProductIdOffset) & 0xFFFF)) {
            loaded.chosenDescriptor = d;
            break;
        }
    }
    if (!loaded.chosenDescriptor) return -1;
    vz::VuvizuviviPipe pipe = nullptr;
    if (lib.openPipe(readU32(loaded.chosenDescriptor + vz::kDescriptorDeviceNumberOffset), &pipe) < 0 || !pipe) {
        return -1;
    }
    // From here on the Session owns the pipe, so the returns below need no closing of their own:
    // init drops the Session when they fail.
    loaded.session = std::make_unique<Session>(*this, lib, pipe);
    Session& session = *loaded.session;
    if (lib.registerCallback(pipe, &AsioZuRovuzuziviDrv::onDeviceCallback, &session, vz::IM_ASIO_CALLBACK, 0) < 0) {
        return -1;
    }
    // Created only once the registration worked, so the destructor withdraws nothing that was not
    // registered.
    session.registration.emplace(session);
    uint32_t capsSize = 0;
    if (lib.getDevCapsSize(pipe, &capsSize) < 0 || capsSize == 0 || capsSize > 65536) return -1;
    session.devCaps.assign(capsSize, 0);
    if (lib.getDevCaps(pipe, session.devCaps.data(), capsSize) < 0) return -1;
    if (queryFormat() != pa::ASE_OK) return -1;
    return 0;
}

void AsioZuRovuzuziviDrv::getDriverName(char* name) {
    if (!name) return;
    // Copies the whole fixed array, not just the text, and then ends it at place 31; the host's
    // array must hold 32 characters.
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
    // Both results are already 0, so a failed query leaves zeros rather than old values.
    uint8_t reply[20];
    if (!exchangeChecked(vz::IM_ASIO_GET_LATENCIES, 12, reply, sizeof reply)) return pa::ASE_HWMalfunction;
    *input = static_cast<pa::AsioLong>(readU32(reply + 12));
    *output = static_cast<pa::AsioLong>(readU32(reply + 16));
    return pa::ASE_OK;
}

pa::AsioError AsioZuRovuzuziviDrv::getBufferSize(pa::AsioLong* minimum, pa::AsioLong* maximum,
                                                 pa::AsioLong* preferred, pa::AsioLong* granularity) {
    if (!minimum || !maximum || !preferred || !granularity) return pa::ASE_InvalidParameter;
    // With no session the answer is NotPresent, which tells a missing init from a failed request.
    // The granularity of -1 below is ASIO's way of saying that sizes go in powers of two.
    if (!session()) return pa::ASE_NotPresent;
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
    // The four rates are whole numbers that a double holds exactly, so plain equality works. A
    // model limited to 48000 would already refuse 88200 above.
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000 ? pa::ASE_OK : pa::ASE_NoClock;
}

pa::AsioError AsioZuRovuzuziviDrv::getSampleRate(pa::AsioSampleRate* rate) {
    if (!rate) return pa::ASE_InvalidParameter;
    double r;
    {
        std::lock_guard<std::mutex> g(formatLock_);
        r = sampleRate_;
    }
    // The lock has been released again because queryFormat takes it. After one retry a rate still
    // at 0 is an error, so the host never receives 0.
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
    // The unit is left alone when nothing changes. Otherwise the request repeats the present bit
    // depth, as the message sets both values together.
    if (rate == current) return pa::ASE_OK;
    Request r(vz::IM_ASIO_SET_FORMAT, 20);
    writeU32(r.bytes + 12, bits);
    writeU32(r.bytes + 16, static_cast<uint32_t>(rate));
    if (send(r.bytes, nullptr, 0, nullptr) < 0) return pa::ASE_HWMalfunction;
    // Reads the format back, so the stored rate is what the unit reports and not merely what was
    // asked.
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
    // The flag waits until the next switch with time info, where callHost shows it to the host
    // once.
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
    // A rate of 0 also means the bit depth may not have been read yet, so the format is fetched
    // before the depth is used.
    if (rate == 0 && queryFormat() != pa::ASE_OK) return pa::ASE_HWMalfunction;
    uint32_t bits;
    {
        std::lock_guard<std::mutex> g(formatLock_);
        bits = bitDepth_;
    }
    // 16 and 24 bits are integers, while 32 bits means floating point. Any other depth has no type
    // to report.
    switch (bits) {
    case 16: info->type = pa::ASIOSTInt16LSB; break;
    case 24: info->type = pa::ASIOSTInt24LSB; break;
    case 32: info->type = pa::ASIOSTFloat32LSB; break;
    default: return pa::ASE_HWMalfunction;
    }
    const uint32_t c = static_cast<uint32_t>(info->channel);
    const Prepared* p = prepared();
    info->isActive = p ? (info->isInput ? p->inputActive[c] : p->outputActive[c]) : 0;
    info->channelGroup = 0;
    std::memset(info->name, 0, sizeof info->name);
    std::string exe;
    platform::modules::getModuleFileName(nullptr, exe);
    // Without a separator find_last_of gives npos, and adding 1 wraps to 0, so the whole name is
    // kept.
    const std::string base = exe.substr(exe.find_last_of("/\\") + 1);
    // Hosts whose program name starts with these five letters, in either case, get the pair names:
    // channels 0 and 1 are then both "Input 1-2". The length test keeps the loop from reading past
    // a shorter name.
    bool sonar = base.size() >= 5;
    for (size_t i = 0; sonar && i < 5; ++i) sonar = std::tolower(static_cast<unsigned char>(base[i])) == "sonar"[i];
    const char* name = info->isInput ? (sonar ? config_->inputPairNames[c] : config_->inputNames[c])
                                     : (sonar ? config_->outputPairNames[c] : config_->outputNames[c]);
    std::strncpy(info->name, name, 31);
    info->name[31] = '\0';
    return pa::ASE_OK;
}

pa::AsioError AsioZuRovuzuziviDrv::future(pa::AsioLong selector, void*) {
    // Time info is the only extension answered. ASIO's future reports yes with ASE_SUCCESS, not
    // with ASE_OK.
    return selector == pa::kAsioCanTimeInfo ? pa::ASE_SUCCESS : pa::ASE_NotPresent;
}

pa::AsioError AsioZuRovuzuziviDrv::controlPanel() {
    const uint8_t* chosen = loaded_ ? loaded_->chosenDescriptor : nullptr;
    if (!chosen) return pa::ASE_NotPresent;
    // At most 254 characters, as the command line was sized.
    std::string line = config_->controlPanelCommand;
    // The id is added in decimal: a unit reading 0x4247 makes the command end in ",0,16967".
    line += std::to_string(static_cast<int>(readU32(chosen + vz::kDescriptorProductIdOffset)));
    if (line.size() > 254) line.resize(254);
    const char* command = line.c_str();
    // Splits at spaces only, with no quoting, so the configured command yields three words. argv
    // points into these strings, so they must stay unchanged until the spawn.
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
    // The host's call lasts until the panel closes. A signal only interrupts the wait, which is
    // then repeated; the panel's exit status is not used.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pa::ASE_OK;
}

// ---- device callback ----

int AsioZuRovuzuziviDrv::Session::othersInFlight() const {
    const auto self = std::this_thread::get_id();
    // The calling thread is not counted, so it never waits for itself. The list is read here, so
    // callbackLock must be held.
    return static_cast<int>(std::count_if(inFlight.begin(), inFlight.end(), [&](auto id) { return id != self; }));
}

void AsioZuRovuzuziviDrv::Session::waitForOthers(std::unique_lock<std::mutex>& l) {
    // There is no time limit. The lock is given up while waiting, which lets the finishing
    // callbacks take themselves off the list.
    clk::waitUntil(callbackDone, l, clk::kNever, [&] { return othersInFlight() == 0; });
}

void AsioZuRovuzuziviDrv::hostMessage(pa::AsioLong selector) {
    pa::AsioCallbacks* cb = callbacks_.load(std::memory_order_acquire);
    if (cb && cb->asioMessage) cb->asioMessage(selector, 0, nullptr, nullptr);
}

void AsioZuRovuzuziviDrv::onDeviceCallback(void* context, const void* record) {
    auto* session = static_cast<Session*>(context);
    if (!session || !record) return;
    // The event is the word at +12; shorter records carry none.
    if (readU32(record) < 16) return;
    const uint32_t event = readU32(static_cast<const uint8_t*>(record) + 12);
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> g(session->callbackLock);
        // Tested under the same lock as the entry is made, so a closing Session either sees this
        // callback in its list or the callback sees closing and leaves.
        if (session->closing) return;
        session->inFlight.push_back(self);
    }
    // Called without the lock: the handler may call the host, and a host that disposes its buffers
    // there takes the same lock.
    session->driver.handleDeviceEvent(event);
    std::lock_guard<std::mutex> g(session->callbackLock);
    // Removes one entry only, so a nested callback on this thread leaves the outer one listed. The
    // notice goes out with the lock held; a waiter cannot go on before it is released.
    session->inFlight.erase(std::find(session->inFlight.begin(), session->inFlight.end(), self));
    clk::notifyAll(session->callbackDone);
}

void AsioZuRovuzuziviDrv::handleDeviceEvent(uint32_t event) {
    switch (event) {
    case 0: lastTickTime_.store(static_cast<uint32_t>(clk::nowMs())); break;
    case 1:
        // The unit is gone and its handles close: the region is not touched again.
        regionGone_.store(true);
        hostMessage(pa::kAsioResetRequest);
        break;
    case 2: case 3: case 4: hostMessage(pa::kAsioResetRequest); break;
    case 5: hostMessage(pa::kAsioLatenciesChanged); break;
    // The format may have changed. Going from 48000 to 44100 is told to the host as a new rate; 16
    // to 24 bits at the same rate changes the buffers' layout, so a reset is asked for instead.
    case 6: {
        double before;
        {
            std::lock_guard<std::mutex> g(formatLock_);
            before = sampleRate_;
        }
        if (queryFormat() != pa::ASE_OK) break;
        double after;
        {
            std::lock_guard<std::mutex> g(formatLock_);
            after = sampleRate_;
        }
        if (after != before) {
            pa::AsioCallbacks* cb = callbacks_.load(std::memory_order_acquire);
            if (cb && cb->sampleRateDidChange) cb->sampleRateDidChange(after);
        } else {
            hostMessage(pa::kAsioResetRequest);
        }
        break;
    }
    default: break;
    }
}

// ---- timer period, start and stop ----

uint32_t AsioZuRovuzuziviDrv::computeTimerPeriod(uint32_t ppq, uint32_t frames) {
    // Values outside 1 to 6 use the nearest row.
    const uint32_t row = ppq < 1 ? 0 : ppq > 6 ? 5 : ppq - 1;
    uint32_t column = 0;
    uint32_t best = UINT32_MAX;
    for (uint32_t c = 0; c < 7; ++c) {
        const uint32_t size = 64u << c;
        const uint32_t d = frames > size ? frames - size : size - frames;
        // The strict comparison gives a tie to the smaller size: 96 frames are 32 away from both
        // 64 and 128 and use the column for 64. One packet with 256 frames reads 5 and gives 2;
        // with 64 frames it reads 1 and gives 0, which armTimer raises to the timer's minimum.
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
    // Accepts only a full answer to this very request. On failure *ppq keeps its value and the
    // caller chooses a default.
    if (readU32(reply + 4) != vz::IM_AUDIO_GET_PPQ || readU32(reply) != 16) return false;
    *ppq = readU32(reply + 12);
    return true;
}

pa::AsioError AsioZuRovuzuziviDrv::armTimer(Running& running, uint32_t period) {
    tm::TimerCaps caps{};
    if (tm::getDevCaps(&caps) != tm::kTimerOk) return pa::ASE_NotPresent;
    // The value before clamping is kept for the preferences, next to the limits that may have
    // changed it.
    const uint32_t unclamped = period;
    if (period < caps.periodMin) period = caps.periodMin;
    if (period > caps.periodMax) period = caps.periodMax;
    timerPeriod_.store(period);
    tm::beginPeriod(period);
    // Noted at once, so that dropping the Running ends the period even if setting the timer fails
    // below.
    running.periodBegun = period;
    writeHostPref("CalculatedIdleTime", static_cast<int32_t>(unclamped), config_->driverName);
    writeHostPref("tc.wPeriodMin", static_cast<int32_t>(caps.periodMin), config_->driverName);
    writeHostPref("tc.wPeriodMax", static_cast<int32_t>(caps.periodMax), config_->driverName);
    running.timerId = tm::setEvent(period, period, &AsioZuRovuzuziviDrv::onTimerTick, this,
                                   tm::kTimerPeriodic | tm::kTimerKillSynchronous | tm::kTimerTimeCritical);
    return running.timerId ? pa::ASE_OK : pa::ASE_NotPresent;
}

void AsioZuRovuzuziviDrv::resetStreamWords(Prepared& p) {
    {
        std::lock_guard<std::mutex> g(positionLock_);
        samplePosition_ = 0;
        systemTimeHi_ = systemTimeLo_ = 0;
    }
    p.asioTime.timeInfo.systemTime = {0, 0};
    p.asioTime.timeInfo.samplePosition = {0, 0};
    // The ready word is not among these: clearing it would make the priming switch and every tick
    // turn away.
    for (uint32_t at : {region::kCurrentHalfAt, region::kReserved100At, region::kReserved96At,
                        region::kSwitchCountAt, region::kInputWriteAt, region::kInputReadAt, region::kPrimedAt}) {
        p.setHeaderWord(at, 0);
    }
    // Must follow the loop, as it moves the input fill to half 1, where the first real switch
    // comes from.
    p.resetInputPositions();
    const uint32_t outRecords = p.headerWord(region::kOutputRecordsAt);
    for (uint32_t i = 0; i < p.outputs; ++i) {
        region::store(p.header + outRecords + region::kRecordBytes * i, region::kOutRingWrite, 0);
    }
}

pa::AsioError AsioZuRovuzuziviDrv::start() {
    Prepared* p = prepared();
    if (p && p->running) return pa::ASE_OK;
    lastTickTime_.store(0);
    lastSwitchTime_.store(0);
    if (!p || !callbacks_.load() || regionGone_.load() || p->headerWord(region::kReadyAt) == 0) {
        return pa::ASE_NotPresent;
    }
    timerPeriod_.store(1);
    tm::TimerCaps caps{};
    // Checked before the host is called, so that a start without a usable timer fails without a
    // priming switch.
    if (tm::getDevCaps(&caps) != tm::kTimerOk) return pa::ASE_NotPresent;
    resetStreamWords(*p);
    // Still without a timer, but it must exist now, since primeSwitch does nothing while there is
    // no Running.
    p->running = std::make_unique<Running>();
    primeSwitch(*p, p->headerWord(region::kCurrentHalfAt));
    // A host that stopped or disposed from inside the priming switch has
    // ended this start; the unit is not started behind its back.
    if (prepared() != p || !p->running) return pa::ASE_OK;
    Request r(vz::IM_ASIO_START, 12);
    if (send(r.bytes, nullptr, 0, nullptr) < 0) {
        p->running.reset();
        return pa::ASE_HWMalfunction;
    }
    // The unit's side begins its rings afresh when it starts; input that an
    // earlier run left behind is never taken. The timer is armed only now,
    // with the quantum the start chose (the buffer size chooses it).
    p->resetInputPositions();
    uint32_t ppq = 1;
    // One packet per quantum is assumed if the unit does not answer, so a failed query does not
    // end the start.
    if (!readPpq(&ppq)) ppq = 1;
    packetsPerQuantum_.store(ppq);
    // The unit is already running here, so a failed timer must also send it a stop; otherwise it
    // would run on with no tick to serve it.
    if (armTimer(*p->running, computeTimerPeriod(ppq, p->frames)) != pa::ASE_OK) {
        p->running.reset();
        Request s(vz::IM_ASIO_STOP, 12);
        send(s.bytes, nullptr, 0, nullptr);
        return pa::ASE_NotPresent;
    }
    return pa::ASE_OK;
}

pa::AsioError AsioZuRovuzuziviDrv::stop() {
    // The timer goes before the unit is told to stop. The buffers stay, so start may follow
    // without a new createBuffers, and the request is sent even if nothing was running.
    if (Prepared* p = prepared()) p->running.reset();
    if (!session()) return pa::ASE_NotPresent;
    Request r(vz::IM_ASIO_STOP, 12);
    return send(r.bytes, nullptr, 0, nullptr) < 0 ? pa::ASE_HWMalfunction : pa::ASE_OK;
}

}  // namespace asio
