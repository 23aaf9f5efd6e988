#pragma once

// What the USB audio driver's message fuzz targets share: the simulated
// unit's device node, the requests that end what the AVStream driver's pins
// leave pending, the harness on a unit plugged into its own bus, and one
// input through the harness, where any kernel violation is a crash.

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "KernelFuzz.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/DriverIoHarness.h"

namespace driver_fuzz {

inline std::vector<uint8_t> words(std::initializer_list<uint32_t> w) {
    std::vector<uint8_t> bytes(4 * w.size());
    std::memcpy(bytes.data(), std::data(w), bytes.size());
    return bytes;
}

// The present device whose instance id starts with prefix.
inline platform::deviceio::DeviceNode nodeOf(const std::string& prefix) {
    platform::deviceio::DeviceNode node;
    for (const auto& n : platform::deviceio::presentDevices()) {
        if (n.instanceId.find(prefix) == 0) {
            node = n;
        }
    }
    return node;
}

// Position requests wait for their pin's stop.
inline void stopPinsAtTheEnd(platform::wdf::HarnessOptions& options) {
    for (uint32_t pin : {1u, 2u}) {
        options.finalInternal.emplace_back(0x80002000, words({16, 0x90000004, 0, pin}));
    }
}

// The AVStream driver's internal requests a family with MIDI takes: AVSM
// messages, the position requests, channel parameters, MIDI codes and strays.
inline const std::vector<ULONG> kAvstreamMidiCodes = {0x80002000, 0x80002000, 0x80002000, 0x80002400, 0x80002404,
                                                      0x80002410, 0x80002418, 0x8000241C, 0x80002420, 0x80002424,
                                                      0x80002428, 0x8000242C, 0x80002430, 0x80002436, 0x80002440};

// The harness's options for the driver at library on the present device
// whose instance id starts with prefix; both pins stop after every input,
// and the device starts anew.
inline platform::wdf::HarnessOptions driverOptions(const std::string& library, const std::string& prefix,
                                                   std::vector<std::string> fileNames,
                                                   std::vector<ULONG> internalCodes) {
    platform::wdf::HarnessOptions options;
    options.library = library;
    options.device.node = nodeOf(prefix);
    options.fileNames = std::move(fileNames);
    options.internalCodes = std::move(internalCodes);
    // Every step of virtual time wakes the threads of a running stream, and
    // a close may wait seconds for a request: quarter-second steps over the
    // frames cost a fifth of the hand-offs of the default.
    options.stepMs = 250;
    // Application ids move on with every open and settings stay in the
    // driver and its Parameters key: only a device started anew answers an
    // input as it would alone.
    options.restartDevice = true;
    stopPinsAtTheEnd(options);
    return options;
}

// A unit plugged into its own bus, seen through the device I/O layer; the
// harness comes last, once the unit is there to be found.
struct BusRig {
    platform::usbsim::Bus bus;
    std::unique_ptr<platform::usbtarget::DeviceIoSource> source;
    std::unique_ptr<platform::wdf::DriverIoHarness> harness;

    template <typename Unit>
    explicit BusRig(Unit& unit) {
        unit.plug(bus);
        source = std::make_unique<platform::usbtarget::DeviceIoSource>(bus);
    }
    void start(platform::wdf::HarnessOptions options) {
        harness = std::make_unique<platform::wdf::DriverIoHarness>(std::move(options));
    }
};

// One rig per process, never destroyed: the driver stays loaded between
// inputs.
template <typename R>
R& leakedRig() {
    static auto* r = new R;
    return *r;
}

// Under libFuzzer the process keeps to the CPU it starts on, and so do the
// threads it starts later: an input passes between the harness, the
// driver's threads and the bus a dozen times, and each hand-off to a thread
// asleep on another CPU cost more than the work it handed on (one campaign
// ran 866 inputs/s on one CPU, 649 on two, 491 on eight). A process that
// starts workers (-jobs, -workers, -fork) does not: they would inherit its
// CPU; each keeps to the CPU it starts on. The seed replays of the tests run
// where the scheduler puts them.
inline void keepToOneCpu(int argc, char** argv) {
#ifdef KASMO_LIBFUZZER
    for (int i = 1; i < argc; ++i) {
        for (const char* flag : {"-jobs=", "-workers=", "-fork="}) {
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
                return;
            }
        }
    }
    const int cpu = sched_getcpu();
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
#else
    (void)argc;
    (void)argv;
#endif
}

// libFuzzer defaults of these targets, put before the command line's flags
// so one given there wins: at most maxLen bytes an input (longer inputs only
// repeat the work one record causes), and no entropic schedule, whose count
// of every feature of every run costs more here than most inputs take to
// run. The process keeps to one CPU.
inline void defaultFlags(int* argc, char*** argv, size_t maxLen) {
    keepToOneCpu(*argc, *argv);
    static std::vector<char*> args;
    static std::string flags[2];
    flags[0] = "-max_len=" + std::to_string(maxLen);
    flags[1] = "-entropic=0";
    args.assign(*argv, *argv + *argc);
    const auto at = args.empty() ? 0 : 1;
    args.insert(args.begin() + at, {flags[0].data(), flags[1].data()});
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
}

inline int runInput(platform::wdf::DriverIoHarness& harness, const uint8_t* data, size_t size) {
    if (!harness.ready()) {
        fprintf(stderr, "the driver did not start\n");
        abort();
    }
    kernel_fuzz::abortOn(harness.run(data, size));
    return 0;
}

}  // namespace driver_fuzz

// A smaller quarantine of freed memory than ASan's 256 MB: the driver's
// frees churn through it within seconds, and every allocation then lands on
// fresh pages; a use after free shows within the input that freed. The
// environment's ASAN_OPTIONS still win.
extern "C" __attribute__((used)) const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
