#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <tuple>

#include "UsbEngine.h"
#include "platform/clock/Clock.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/WdfHost.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"

namespace {

namespace clk = platform::clock;
namespace usbsim = platform::usbsim;
namespace kernel = platform::kernel;
using simunit::UnitAudioFace;
using simunit::UnitClock;
using simunit::UnitUsbFace;
using usbsim::Speed;

// Discrete time with the test thread as one of the simulation threads:
// time moves only while the test waits on the clock, frame by frame.
class UsbTargetTest : public ::testing::Test {
protected:
    void make(Speed speed, uint32_t rate = 48000, double ppm = 0) {
        unit = std::make_unique<UnitUsbFace>(speed, UnitUsbFace::kProductId, rate);
        audio = std::make_unique<UnitAudioFace>(unit->device(), UnitClock(rate, ppm, speed));
        unit->plug(bus);
        platform::usbtarget::bindDevice(nullptr, unit->device(), &bus);
        ASSERT_EQ(WdfUsbTargetDeviceCreate(nullptr, WDF_NO_OBJECT_ATTRIBUTES, &usb), STATUS_SUCCESS);
    }
    void TearDown() override {
        engine.reset();
        platform::usbtarget::releaseAll();
        audio.reset();
        unit.reset();
        bus.stopScheduler();
        kernel::stopDispatchWorkers();
        EXPECT_EQ(kernel::takeViolations(), std::vector<std::string>{});
    }

    // Every interface at setting 0; interfaces 2 and 1 at the streaming
    // setting, their isochronous pipes recorded by direction.
    void configure() {
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS p;
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&p, 0, nullptr);
        ASSERT_EQ(WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &p), STATUS_SUCCESS);
        for (UCHAR i : {2, 1}) {
            WDFUSBINTERFACE itf = WdfUsbTargetDeviceGetInterface(usb, i);
            WDF_USB_INTERFACE_SELECT_SETTING_PARAMS s;
            WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&s, 1);
            ASSERT_EQ(WdfUsbInterfaceSelectSetting(itf, WDF_NO_OBJECT_ATTRIBUTES, &s), STATUS_SUCCESS);
            for (UCHAR k = 0; k < WdfUsbInterfaceGetNumConfiguredPipes(itf); ++k) {
                WDF_USB_PIPE_INFORMATION info;
                WDF_USB_PIPE_INFORMATION_INIT(&info);
                WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(itf, k, &info);
                WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
                if (info.PipeType == WdfUsbPipeTypeIsochronous) {
                    (info.EndpointAddress & 0x80 ? isoIn : isoOut) = pipe;
                }
            }
        }
        ASSERT_NE(isoIn, nullptr);
        ASSERT_NE(isoOut, nullptr);
    }

    clk::ScopedDiscrete discrete{0};
    clk::SimulationThread me;
    usbsim::Bus bus;
    std::unique_ptr<UnitUsbFace> unit;
    std::unique_ptr<UnitAudioFace> audio;
    WDFUSBDEVICE usb = nullptr;
    WDFUSBPIPE isoIn = nullptr;
    WDFUSBPIPE isoOut = nullptr;
    std::unique_ptr<usbtest::UsbEngine> engine;
};

// ---- streaming ----

class Streaming : public UsbTargetTest,
                  public ::testing::WithParamInterface<std::tuple<Speed, uint32_t, double>> {};

// The engine streams the unit for a second: every frame the unit sent came
// back to it in order, and the unit sent exactly its clock's frames.
TEST_P(Streaming, TheSinkAccountsForEverySample) {
    const auto [speed, rate, ppm] = GetParam();
    make(speed, rate, ppm);
    configure();
    // Until capture lengths arrive the engine plays silence at the nominal
    // length: the family's 768 or 96 bytes at 48 kHz, the rate's own here.
    const uint32_t nominal = rate / (speed == Speed::High ? 8000 : 1000) * 16;
    engine = std::make_unique<usbtest::UsbEngine>(usb, isoIn, isoOut, 2, speed == Speed::High, nominal);
    engine->start();
    clk::sleepMs(1000);
    EXPECT_EQ(unit->device()->dryFrames(UnitUsbFace::kCaptureIn), 0u);
    EXPECT_EQ(audio->generator().framesLost(), 0u);
    ASSERT_TRUE(engine->stop());
    const auto r = audio->sink().report();
    for (const auto& f : engine->failures()) {
        ADD_FAILURE() << std::hex << f.io << " " << f.usbd << " in " << f.in;
    }
    EXPECT_EQ(engine->framesCaptured(), audio->generator().framesSent());
    EXPECT_EQ(r.rampFrames, engine->framesPlayed());
    EXPECT_EQ(r.lost + r.repeated + r.stale + r.broken + r.overLong + r.outsideBuffer + r.partialBytes, 0u)
        << r.lost << " " << r.repeated << " " << r.stale << " " << r.broken << " " << r.overLong << " "
        << r.outsideBuffer << " " << r.partialBytes;

    // The unit's clock decided the count: its frames in the intervals served.
    const UnitClock clock(rate, ppm, speed);
    const uint64_t perSecond = clock.framesBefore(clock.intervalsPerSecond());
    EXPECT_NEAR(static_cast<double>(engine->framesCaptured()), static_cast<double>(perSecond), perSecond * 0.01);
    EXPECT_GT(r.rampFrames, perSecond * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(SpeedsRatesDrift, Streaming,
                         ::testing::Combine(::testing::Values(Speed::High, Speed::Full),
                                            ::testing::Values(44100u, 48000u, 96000u), ::testing::Values(0.0, 300.0)));

TEST_F(UsbTargetTest, SurpriseRemovalCompletesQueuedUrbsAsGone) {
    make(Speed::High);
    configure();
    engine = std::make_unique<usbtest::UsbEngine>(usb, isoIn, isoOut, 2, true);
    engine->start();
    clk::sleepMs(20);
    unit->unplug();
    clk::sleepMs(5);
    EXPECT_EQ(engine->outstanding(), 0);
    const auto failures = engine->failures();
    ASSERT_EQ(failures.size(), 6u);  // three slots, both directions
    for (const auto& f : failures) {
        EXPECT_EQ(f.io, STATUS_NO_SUCH_DEVICE);
        EXPECT_EQ(f.usbd, USBD_STATUS_DEVICE_GONE);
    }
    const uint64_t quanta = engine->quanta();
    clk::sleepMs(5);
    EXPECT_EQ(engine->quanta(), quanta);  // the slots ended
    ULONG frame;
    EXPECT_EQ(WdfUsbTargetDeviceRetrieveCurrentFrameNumber(usb, &frame), STATUS_NO_SUCH_DEVICE);
}

TEST_F(UsbTargetTest, FaultsReachTheEngineAsTheUsbStackReportsThem) {
    make(Speed::High);
    configure();
    engine = std::make_unique<usbtest::UsbEngine>(usb, isoIn, isoOut, 2, true);
    // A failed URB: every packet in error.
    unit->device()->injectFault(UnitUsbFace::kCaptureIn, usbsim::Fault{usbsim::Fault::Error});
    engine->start();
    clk::sleepMs(10);
    auto failures = engine->failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].io, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(failures[0].usbd, USBD_STATUS_ISOCH_REQUEST_FAILED);
    EXPECT_TRUE(failures[0].in);
    // An OUT packet longer than the endpoint's maximum, and one outside its
    // buffer's pool block: the sink sees both, the engine gets packet errors.
    // A damaged capture packet: that packet fails, its URB does not.
    const size_t bad = engine->badCapturePackets().size();
    EXPECT_EQ(bad, 16u);  // the failed URB's packets
    audio->generator().inject(simunit::RampGenerator::PacketFault::Error);
    clk::sleepMs(10);
    const auto badNow = engine->badCapturePackets();
    ASSERT_EQ(badNow.size(), bad + 1);
    EXPECT_EQ(badNow.back(), USBD_STATUS_CRC);
    EXPECT_EQ(engine->failures().size(), 1u);
    engine->overlongNextOut(32);
    clk::sleepMs(10);
    engine->outsideNextOut();
    clk::sleepMs(10);
    const auto r = audio->sink().report();
    EXPECT_EQ(r.overLong, 1u);
    EXPECT_EQ(r.outsideBuffer, 1u);
    EXPECT_EQ(unit->device()->dryFrames(UnitUsbFace::kCaptureIn), 0u);
    // One late completion: the other slots keep the bus fed.
    uint64_t before = engine->quanta();
    unit->device()->injectFault(UnitUsbFace::kCaptureIn, usbsim::Fault{usbsim::Fault::Delay, 3000000});
    clk::sleepMs(10);
    EXPECT_GT(engine->quanta(), before + 2);
    EXPECT_EQ(unit->device()->dryFrames(UnitUsbFace::kCaptureIn), 0u);
    // Every slot late by more than the queue holds: the bus runs dry.
    unit->device()->injectFault(UnitUsbFace::kCaptureIn, usbsim::Fault{usbsim::Fault::Delay, 8000000, 0, 3});
    clk::sleepMs(20);
    EXPECT_GT(unit->device()->dryFrames(UnitUsbFace::kCaptureIn), 0u);
    EXPECT_GT(audio->generator().framesLost(), 0u);
    const auto after = audio->sink().report();
    EXPECT_GT(after.lost, 0u);  // the unit's samples of those intervals never reached the host
    ASSERT_TRUE(engine->stop());
}

// ---- configuration and the audio driver's walk ----

TEST_F(UsbTargetTest, DescriptorsTraitsAndTheAudioDriversWalk) {
    make(Speed::High);
    USB_DEVICE_DESCRIPTOR dd;
    WdfUsbTargetDeviceGetDeviceDescriptor(usb, &dd);
    EXPECT_EQ(dd.idVendor, UnitUsbFace::kVendorId);
    EXPECT_EQ(dd.idProduct, UnitUsbFace::kProductId);
    USHORT size = 0;
    ASSERT_EQ(WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, nullptr, &size), STATUS_BUFFER_TOO_SMALL);
    std::vector<uint8_t> bytes(size);
    ASSERT_EQ(WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, bytes.data(), &size), STATUS_SUCCESS);
    WDF_USB_DEVICE_INFORMATION info;
    WDF_USB_DEVICE_INFORMATION_INIT(&info);
    ASSERT_EQ(WdfUsbTargetDeviceRetrieveInformation(usb, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.Traits & WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED, WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED);
    EXPECT_EQ(info.Traits & WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE, 0u);
    EXPECT_EQ(WdfUsbTargetDeviceGetNumInterfaces(usb), 4);

    // The family's endpoint walk: interface I at alternate setting A, the
    // descriptors of that setting recorded by kind and direction.
    auto parse = [&](uint8_t I, uint8_t A, const USB_ENDPOINT_DESCRIPTOR** isoInD, const USB_ENDPOINT_DESCRIPTOR** isoOutD,
                     const USB_ENDPOINT_DESCRIPTOR** bulkInD) {
        const auto* c = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
        size_t at = c->bLength;
        bool collecting = false;
        while (at + 2 <= c->wTotalLength && bytes[at] != 0) {
            const uint8_t type = bytes[at + 1];
            if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
                break;
            }
            if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
                const auto* i = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(&bytes[at]);
                if (i->bInterfaceNumber > I || (i->bInterfaceNumber == I && i->bAlternateSetting > A)) {
                    break;
                }
                collecting = i->bInterfaceNumber == I && i->bAlternateSetting == A;
            } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && collecting) {
                const auto* e = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(&bytes[at]);
                const bool in = e->bEndpointAddress & USB_ENDPOINT_DIRECTION_MASK;
                if ((e->bmAttributes & 3) == USB_ENDPOINT_TYPE_ISOCHRONOUS) {
                    *(in ? isoInD : isoOutD) = e;
                } else if ((e->bmAttributes & 3) == USB_ENDPOINT_TYPE_BULK && in) {
                    *bulkInD = e;
                }
            }
            at += bytes[at];
        }
    };
    const USB_ENDPOINT_DESCRIPTOR *isoInD = nullptr, *isoOutD = nullptr, *bulkInD = nullptr;
    parse(2, 1, &isoInD, &isoOutD, &bulkInD);
    parse(3, 1, &isoInD, &isoOutD, &bulkInD);
    ASSERT_NE(isoInD, nullptr);
    EXPECT_EQ(isoInD->bEndpointAddress, UnitUsbFace::kCaptureIn);
    EXPECT_EQ(USHORT{isoInD->wMaxPacketSize}, 112);
    // The playback endpoint lies on interface 1: the walk of interfaces 2
    // and 3 does not find it; interface 1's streaming setting has it.
    EXPECT_EQ(isoOutD, nullptr);
    parse(1, 1, &isoInD, &isoOutD, &bulkInD);
    ASSERT_NE(isoOutD, nullptr);
    EXPECT_EQ(isoOutD->bEndpointAddress, UnitUsbFace::kPlaybackOut);

    // Configuration at setting 0: the bulk pipes of the last interface that
    // has them are the MIDI pair, the vendor interface stays the editor's.
    unit->device()->setInterfaceHeldElsewhere(UnitUsbFace::kVendorInterface, true);
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS p;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&p, 0, nullptr);
    ASSERT_EQ(WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &p), STATUS_SUCCESS);
    UCHAR bulkIn = 0, bulkOut = 0;
    int isoPipes = 0;
    for (UCHAR i = 0; i < 4; ++i) {
        WDFUSBINTERFACE itf = WdfUsbTargetDeviceGetInterface(usb, i);
        EXPECT_EQ(WdfUsbInterfaceGetInterfaceNumber(itf), i);
        EXPECT_EQ(WdfUsbInterfaceGetNumSettings(itf), i == 1 || i == 2 ? 2 : 1);
        for (UCHAR k = 0; k < WdfUsbInterfaceGetNumConfiguredPipes(itf); ++k) {
            WDF_USB_PIPE_INFORMATION pi;
            WDF_USB_PIPE_INFORMATION_INIT(&pi);
            ASSERT_NE(WdfUsbInterfaceGetConfiguredPipe(itf, k, &pi), nullptr);
            if (pi.PipeType == WdfUsbPipeTypeBulk) {
                (pi.EndpointAddress & 0x80 ? bulkIn : bulkOut) = pi.EndpointAddress;
            }
            isoPipes += pi.PipeType == WdfUsbPipeTypeIsochronous;
        }
        EXPECT_EQ(WdfUsbInterfaceGetConfiguredPipe(itf, 9, nullptr), nullptr);
    }
    EXPECT_EQ(bulkIn, UnitUsbFace::kMidiIn);
    EXPECT_EQ(bulkOut, UnitUsbFace::kMidiOut);
    EXPECT_EQ(isoPipes, 0);  // no bandwidth at setting 0
    WDFUSBINTERFACE capture = WdfUsbTargetDeviceGetInterface(usb, 2);
    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS s;
    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&s, 2);
    EXPECT_EQ(WdfUsbInterfaceSelectSetting(capture, WDF_NO_OBJECT_ATTRIBUTES, &s), STATUS_INVALID_PARAMETER);
    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&s, 1);
    ASSERT_EQ(WdfUsbInterfaceSelectSetting(capture, WDF_NO_OBJECT_ATTRIBUTES, &s), STATUS_SUCCESS);
    EXPECT_EQ(WdfUsbInterfaceGetConfiguredSettingIndex(capture), 1);
    EXPECT_EQ(unit->device()->alternateSetting(UnitUsbFace::kCaptureInterface), 1);
    ULONG frame = 0;
    clk::sleepMs(7);
    ASSERT_EQ(WdfUsbTargetDeviceRetrieveCurrentFrameNumber(usb, &frame), STATUS_SUCCESS);
    EXPECT_EQ(frame, 7u);
}

// ---- control transfers ----

TEST_F(UsbTargetTest, ControlAnswersStallsTimeOutsAndEmptyAnswers) {
    make(Speed::Full, 44100);
    auto send = [&](UCHAR request, USHORT length, uint8_t* buffer, ULONG* n) {
        WDF_USB_CONTROL_SETUP_PACKET setup{};
        setup.Packet.bm.Byte = 0xA1;
        setup.Packet.bRequest = request;
        setup.Packet.wValue.Value = 0x0100;
        setup.Packet.wIndex.Value = 0x1001;
        setup.Packet.wLength = length;
        WDF_MEMORY_DESCRIPTOR md;
        WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&md, buffer, 100);
        WDF_REQUEST_SEND_OPTIONS o;
        WDF_REQUEST_SEND_OPTIONS_INIT(&o, 0);
        WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&o, WDF_REL_TIMEOUT_IN_MS(500));
        return WdfUsbTargetDeviceSendControlTransferSynchronously(usb, nullptr, &o, &setup, &md, n);
    };
    uint8_t buffer[100] = {};
    ULONG n = 0;
    ASSERT_EQ(send(1, 4, buffer, &n), STATUS_SUCCESS);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(buffer[0] | buffer[1] << 8 | buffer[2] << 16, 44100);
    ASSERT_EQ(send(2, 14, buffer, &n), STATUS_SUCCESS);
    EXPECT_EQ(n, 14u);
    EXPECT_EQ(send(3, 4, buffer, &n), STATUS_UNSUCCESSFUL);  // unknown request: stalled
    unit->device()->injectFault(0, usbsim::Fault{usbsim::Fault::Stall});
    EXPECT_EQ(send(1, 4, buffer, &n), STATUS_UNSUCCESSFUL);
    unit->device()->injectFault(0, usbsim::Fault{usbsim::Fault::Timeout});
    const uint64_t t0 = clk::nowNs();
    EXPECT_EQ(send(1, 4, buffer, &n), STATUS_IO_TIMEOUT);
    EXPECT_EQ(clk::nowNs() - t0, 500000000u);
    unit->device()->injectFault(0, usbsim::Fault{usbsim::Fault::Empty});
    EXPECT_EQ(send(1, 4, buffer, &n), STATUS_SUCCESS);
    EXPECT_EQ(n, 0u);

    // The same transfer as a request of the driver's, sent to the device.
    WDFREQUEST request;
    ASSERT_EQ(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetDeviceGetIoTarget(usb), &request), STATUS_SUCCESS);
    WDFMEMORY memory;
    void* data;
    ASSERT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, 0x74736554 /* "Test" */, 18, &memory, &data), STATUS_SUCCESS);
    WDF_USB_CONTROL_SETUP_PACKET setup{};
    setup.Packet.bm.Byte = 0x80;
    setup.Packet.bRequest = 6;
    setup.Packet.wValue.Value = 0x0100;
    setup.Packet.wLength = 18;
    ASSERT_EQ(WdfUsbTargetDeviceFormatRequestForControlTransfer(usb, request, &setup, memory, nullptr), STATUS_SUCCESS);
    WDF_REQUEST_SEND_OPTIONS o;
    WDF_REQUEST_SEND_OPTIONS_INIT(&o, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&o, WDF_REL_TIMEOUT_IN_MS(500));
    ASSERT_TRUE(WdfRequestSend(request, WdfUsbTargetDeviceGetIoTarget(usb), &o));
    EXPECT_EQ(WdfRequestGetStatus(request), STATUS_SUCCESS);
    EXPECT_EQ(static_cast<uint8_t*>(data)[10], UnitUsbFace::kProductId & 0xFF);
    WdfObjectDelete(request);
    WdfObjectDelete(memory);
}

// ---- bulk ----

struct ReaderLog {
    static void readComplete(WDFUSBPIPE, WDFMEMORY buffer, size_t n, WDFCONTEXT context) {
        auto* log = static_cast<ReaderLog*>(context);
        std::lock_guard lock(log->mutex);
        log->reads.push_back(std::string(static_cast<char*>(WdfMemoryGetBuffer(buffer, nullptr)), n));
        log->irql = KeGetCurrentIrql();
    }
    static BOOLEAN failed(WDFUSBPIPE, NTSTATUS status, USBD_STATUS usbd) {
        std::lock_guard lock(instance->mutex);
        instance->failures.emplace_back(status, usbd);
        return TRUE;
    }
    static inline ReaderLog* instance = nullptr;
    std::mutex mutex;
    std::vector<std::string> reads;
    std::vector<std::pair<NTSTATUS, USBD_STATUS>> failures;
    KIRQL irql = 0;
};

// The configuration selected at setting 0; the MIDI interface's pipes.
void midiPipes(WDFUSBDEVICE usb, WDFUSBPIPE* in, WDFUSBPIPE* out) {
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS p;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&p, 0, nullptr);
    ASSERT_EQ(WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &p), STATUS_SUCCESS);
    WDFUSBINTERFACE midi = WdfUsbTargetDeviceGetInterface(usb, 3);
    for (UCHAR k = 0; k < WdfUsbInterfaceGetNumConfiguredPipes(midi); ++k) {
        WDF_USB_PIPE_INFORMATION pi;
        WDF_USB_PIPE_INFORMATION_INIT(&pi);
        WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(midi, k, &pi);
        *(pi.EndpointAddress & 0x80 ? in : out) = pipe;
    }
    ASSERT_TRUE(*in && *out);
}

// A request created on target (none: no target) and formatted for a read
// from pipe into 512 bytes of memory.
void pipeRead(WDFUSBPIPE pipe, WDFIOTARGET target, WDFREQUEST* request, WDFMEMORY* memory) {
    ASSERT_EQ(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, target, request), STATUS_SUCCESS);
    void* data;
    ASSERT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, 0x74736554 /* "Test" */, 512, memory, &data),
              STATUS_SUCCESS);
    ASSERT_EQ(WdfUsbTargetPipeFormatRequestForRead(pipe, *request, *memory, nullptr), STATUS_SUCCESS);
}

TEST_F(UsbTargetTest, ContinuousReaderRefillsAndWritesAreCaptured) {
    make(Speed::High);
    WDFUSBPIPE in = nullptr, out = nullptr;
    ASSERT_NO_FATAL_FAILURE(midiPipes(usb, &in, &out));
    ReaderLog log;
    ReaderLog::instance = &log;
    WDF_USB_CONTINUOUS_READER_CONFIG rc;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&rc, ReaderLog::readComplete, &log, 512);
    rc.NumPendingReads = 1;
    rc.EvtUsbTargetPipeReadersFailed = ReaderLog::failed;
    ASSERT_EQ(WdfUsbTargetPipeConfigContinuousReader(in, &rc), STATUS_SUCCESS);
    auto& d = *unit->device();
    for (const char* m : {"\x09\x90\x40\x7f", "\x08\x80\x40\x00", "\x0f\xf8\x00\x00"}) {
        ASSERT_EQ(d.feedIn(UnitUsbFace::kMidiIn, usbsim::Bytes(m, m + 4)), usbsim::kSuccess);
        clk::sleepMs(1);
    }
    d.injectFault(UnitUsbFace::kMidiIn, usbsim::Fault{usbsim::Fault::Stall});
    clk::sleepMs(1);  // the pending read had been sent already: the stall hits the refill after the next read
    ASSERT_EQ(d.feedIn(UnitUsbFace::kMidiIn, usbsim::Bytes{0x0f, 0xfe, 0, 0}), usbsim::kSuccess);
    clk::sleepMs(1);
    ASSERT_EQ(d.feedIn(UnitUsbFace::kMidiIn, usbsim::Bytes{0x0f, 0xfa, 0, 0}), usbsim::kSuccess);
    clk::sleepMs(1);
    {
        std::lock_guard lock(log.mutex);
        ASSERT_EQ(log.reads.size(), 5u);
        EXPECT_EQ(log.reads[0], std::string("\x09\x90\x40\x7f", 4));
        EXPECT_EQ(log.irql, DISPATCH_LEVEL);
        ASSERT_EQ(log.failures.size(), 1u);
        EXPECT_EQ(log.failures[0].second, USBD_STATUS_STALL_PID);
    }
    // Stopped: no read completes any more, fed packets wait on the device.
    WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(in), WdfIoTargetCancelSentIo);
    ASSERT_EQ(d.feedIn(UnitUsbFace::kMidiIn, usbsim::Bytes{0x0f, 0xf8, 0, 0}), usbsim::kSuccess);
    clk::sleepMs(2);
    EXPECT_EQ(d.inQueued(UnitUsbFace::kMidiIn), 1u);
    ASSERT_EQ(WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(in)), STATUS_SUCCESS);
    clk::sleepMs(1);
    EXPECT_EQ(d.inQueued(UnitUsbFace::kMidiIn), 0u);

    // Writes: captured, stalled, timed out by the send options.
    WDFREQUEST request;
    ASSERT_EQ(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetPipeGetIoTarget(out), &request), STATUS_SUCCESS);
    WDFMEMORY memory;
    void* data;
    ASSERT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, 0x74736554 /* "Test" */, 4, &memory, &data), STATUS_SUCCESS);
    std::memcpy(data, "\x39\x93\x3c\x64", 4);
    auto write = [&](ULONG timeoutMs) {
        EXPECT_EQ(WdfUsbTargetPipeFormatRequestForWrite(out, request, memory, nullptr), STATUS_SUCCESS);
        WDF_REQUEST_SEND_OPTIONS o;
        WDF_REQUEST_SEND_OPTIONS_INIT(&o, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
        if (timeoutMs) {
            WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&o, WDF_REL_TIMEOUT_IN_MS(timeoutMs));
        }
        EXPECT_TRUE(WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(out), &o));
        return WdfRequestGetStatus(request);
    };
    EXPECT_EQ(write(0), STATUS_SUCCESS);
    EXPECT_EQ(d.takeOut(UnitUsbFace::kMidiOut), usbsim::Bytes({0x39, 0x93, 0x3c, 0x64}));
    d.injectFault(UnitUsbFace::kMidiOut, usbsim::Fault{usbsim::Fault::Stall});
    EXPECT_EQ(write(0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(WdfUsbTargetPipeResetSynchronously(out, nullptr, nullptr), STATUS_SUCCESS);
    d.injectFault(UnitUsbFace::kMidiOut, usbsim::Fault{usbsim::Fault::Timeout});
    const uint64_t t0 = clk::nowNs();
    EXPECT_EQ(write(5000), STATUS_IO_TIMEOUT);
    EXPECT_EQ(clk::nowNs() - t0, 5000000000u);
    EXPECT_EQ(d.pendingTransfers(UnitUsbFace::kMidiOut), 0u);
    WdfObjectDelete(request);
    WdfObjectDelete(memory);
    WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(in), WdfIoTargetCancelSentIo);
}

// Stops a target from its own thread the first time a transfer on the
// endpoint reaches the device, holding the submitter until the stop has
// cancelled what it found and waits.
struct StopAtSubmit {
    StopAtSubmit(usbsim::Device& device, uint8_t endpoint, WDFIOTARGET target) : device(device), endpoint(endpoint) {
        device.setSubmitListener([this, target](uint8_t at) {
            if (at != this->endpoint || !armed.exchange(false)) {
                return;
            }
            clk::expectSimulationThread();
            stopper = std::async(std::launch::async, [this, target] {
                clk::SimulationThread sim(true);
                WdfIoTargetStop(target, WdfIoTargetCancelSentIo);
                returned = true;
            });
            clk::settle();
        });
    }
    ~StopAtSubmit() { device.setSubmitListener(nullptr); }
    // Whether the stop returned within a simulated 100 ms; if not, the
    // unit's next packet ends the read it waits for and lets it go.
    bool returnedAlone() {
        for (int i = 0; i < 100 && !returned; ++i) {
            clk::sleepMs(1);
        }
        const bool alone = returned;
        if (!alone) {
            EXPECT_EQ(device.feedIn(endpoint, usbsim::Bytes{0x0f, 0xfe, 0, 0}), usbsim::kSuccess);
        }
        EXPECT_TRUE(stopper.valid());
        if (stopper.valid()) {
            stopper.get();
        }
        return alone;
    }
    usbsim::Device& device;
    const uint8_t endpoint;
    std::atomic<bool> armed{true};
    std::atomic<bool> returned{false};
    std::future<void> stopper;
};

// A stop that comes while the reader refills, after the refill looked at
// the reader's state and before the device took the transfer: the stop
// must not wait for that read, which only the unit's next packet would end.
TEST_F(UsbTargetTest, AStopDuringARefillCancelsTheRefill) {
    make(Speed::High);
    WDFUSBPIPE in = nullptr, out = nullptr;
    ASSERT_NO_FATAL_FAILURE(midiPipes(usb, &in, &out));
    ReaderLog log;
    WDF_USB_CONTINUOUS_READER_CONFIG rc;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&rc, ReaderLog::readComplete, &log, 512);
    rc.NumPendingReads = 1;
    ASSERT_EQ(WdfUsbTargetPipeConfigContinuousReader(in, &rc), STATUS_SUCCESS);
    auto& d = *unit->device();
    WDFIOTARGET target = WdfUsbTargetPipeGetIoTarget(in);
    const size_t pendingBefore = d.pendingTransfers(UnitUsbFace::kMidiIn);
    StopAtSubmit stop(d, UnitUsbFace::kMidiIn, target);
    ASSERT_EQ(d.feedIn(UnitUsbFace::kMidiIn, usbsim::Bytes{0x0f, 0xf8, 0, 0}), usbsim::kSuccess);
    const bool returned = stop.returnedAlone();
    EXPECT_TRUE(returned) << "the stop waited for a refill it never cancelled";
    EXPECT_EQ(pendingBefore, 1u);
    EXPECT_EQ(d.pendingTransfers(UnitUsbFace::kMidiIn), 0u);
    {
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.reads, std::vector<std::string>{std::string("\x0f\xf8\x00\x00", 4)});
    }
    // Started again, the reader runs as before.
    ASSERT_EQ(WdfIoTargetStart(target), STATUS_SUCCESS);
    ASSERT_EQ(d.feedIn(UnitUsbFace::kMidiIn, usbsim::Bytes{0x0f, 0xfa, 0, 0}), usbsim::kSuccess);
    clk::sleepMs(1);
    {
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.reads.size(), 2u);
    }
    WdfIoTargetStop(target, WdfIoTargetCancelSentIo);
}

// The same for a read the driver sends itself: a stop whose cancel came
// before the device took the read cancels it once the device has it.
TEST_F(UsbTargetTest, AStopDuringASendCancelsTheSentRead) {
    make(Speed::High);
    WDFUSBPIPE in = nullptr, out = nullptr;
    ASSERT_NO_FATAL_FAILURE(midiPipes(usb, &in, &out));
    auto& d = *unit->device();
    WDFIOTARGET target = WdfUsbTargetPipeGetIoTarget(in);
    WDFREQUEST request = nullptr;
    WDFMEMORY memory = nullptr;
    ASSERT_NO_FATAL_FAILURE(pipeRead(in, target, &request, &memory));
    std::atomic<NTSTATUS> completed{STATUS_PENDING};
    WdfRequestSetCompletionRoutine(
        request,
        [](WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context) {
            static_cast<std::atomic<NTSTATUS>*>(context)->store(params->IoStatus.Status);
        },
        &completed);
    StopAtSubmit stop(d, UnitUsbFace::kMidiIn, target);
    ASSERT_TRUE(WdfRequestSend(request, target, WDF_NO_SEND_OPTIONS));
    const bool returned = stop.returnedAlone();
    EXPECT_TRUE(returned) << "the stop waited for a read it never cancelled";
    EXPECT_EQ(completed.load(), STATUS_CANCELLED);
    EXPECT_EQ(d.pendingTransfers(UnitUsbFace::kMidiIn), 0u);
    WdfObjectDelete(request);
    WdfObjectDelete(memory);
}

// Holds the only dispatch worker in a job of its own until opened.
struct WorkerGate {
    WorkerGate() {
        kernel::stopDispatchWorkers();
        kernel::startDispatchWorkers(1);
        kernel::runAtDispatch([this] {
            std::unique_lock lock(mutex);
            held = true;
            clk::notifyAll(changed);
            clk::waitUntil(changed, lock, clk::kNever, [&] { return opened; });
            left = true;
            clk::notifyAll(changed);
        });
        std::unique_lock lock(mutex);
        clk::waitUntil(changed, lock, clk::kNever, [&] { return held; });
    }
    // A test that failed early still lets the worker go before it ends.
    ~WorkerGate() {
        open();
        std::unique_lock lock(mutex);
        clk::waitUntil(changed, lock, clk::kNever, [&] { return left; });
    }
    void open() {
        std::lock_guard lock(mutex);
        opened = true;
        clk::notifyAll(changed);
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool opened = false;
    bool left = false;
};

// The device target deleted with a read in flight: the read's end, which
// reaches the worker only after the device and its pipes were freed, must
// not touch them (a sanitized build sees it if it does).
TEST_F(UsbTargetTest, AReadEndingAfterItsDeviceWasDeletedCompletesCancelled) {
    make(Speed::High);
    WDFUSBPIPE in = nullptr, out = nullptr;
    ASSERT_NO_FATAL_FAILURE(midiPipes(usb, &in, &out));
    auto& d = *unit->device();
    WDFREQUEST request = nullptr;
    WDFMEMORY memory = nullptr;
    ASSERT_NO_FATAL_FAILURE(pipeRead(in, nullptr, &request, &memory));
    struct Completion {
        std::mutex mutex;
        std::condition_variable changed;
        NTSTATUS status = STATUS_PENDING;
    } completion;
    WdfRequestSetCompletionRoutine(
        request,
        [](WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context) {
            auto* c = static_cast<Completion*>(context);
            std::lock_guard lock(c->mutex);
            c->status = params->IoStatus.Status;
            clk::notifyAll(c->changed);
        },
        &completion);
    WorkerGate gate;
    ASSERT_TRUE(WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(in), WDF_NO_SEND_OPTIONS));
    EXPECT_EQ(d.pendingTransfers(UnitUsbFace::kMidiIn), 1u);
    WdfObjectDelete(WdfUsbTargetDeviceGetIoTarget(usb));
    EXPECT_EQ(d.pendingTransfers(UnitUsbFace::kMidiIn), 0u);
    gate.open();
    {
        std::unique_lock lock(completion.mutex);
        clk::waitUntil(completion.changed, lock, clk::kNever, [&] { return completion.status != STATUS_PENDING; });
        EXPECT_EQ(completion.status, STATUS_CANCELLED);
    }
    WdfObjectDelete(request);
    WdfObjectDelete(memory);
}

// ---- the device registry ----

TEST_F(UsbTargetTest, PluggingRegistersTheDeviceNodeAndInterface) {
    platform::usbtarget::DeviceIoSource source(bus);
    unit = std::make_unique<UnitUsbFace>(Speed::High);
    unit->plug(bus);
    std::optional<platform::deviceio::DeviceNode> node;
    for (const auto& n : platform::deviceio::presentDevices()) {
        if (n.instanceId.rfind("USB\\VID_0E41&PID_4247\\SIM", 0) == 0) {
            node = n;
        }
    }
    ASSERT_TRUE(node);
    EXPECT_EQ(node->hardwareIds, (std::vector<std::string>{"USB\\VID_0E41&PID_4247&REV_0100", "USB\\VID_0E41&PID_4247"}));
    EXPECT_FALSE(node->description.empty());
    EXPECT_EQ(source.deviceFor(node->instanceId), unit->device());
    const GUID usbDevice = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
    ASSERT_EQ(platform::deviceio::presentInterfaces(usbDevice).size(), 1u);
    unit->unplug();
    EXPECT_FALSE(platform::deviceio::findDevice(node->instanceId));
    EXPECT_TRUE(platform::deviceio::presentInterfaces(usbDevice).empty());
    EXPECT_EQ(source.deviceFor(node->instanceId), nullptr);
}

}  // namespace

// ---- a framework device added by the host ----

namespace {

// Two units on the bus, a framework device added for the second one's node:
// its USB target reaches that unit, found by the node's instance id, and is
// freed with the framework device.
TEST(UsbTargetOfAHostDevice, ReachesItsNodesUnitAndIsFreedWithIt) {
    clk::ScopedDiscrete discrete{0};
    clk::SimulationThread me;
    usbsim::Bus bus;
    UnitUsbFace first(Speed::High, 0x4246);
    UnitUsbFace second(Speed::Full, 0x4247);
    first.plug(bus);
    second.plug(bus);
    {
        platform::usbtarget::DeviceIoSource source(bus);
        platform::wdf::DriverHost host;
        ASSERT_EQ(host.load(KASMO_TEST_DRIVER), STATUS_SUCCESS);
        platform::wdf::DeviceDescription d;
        for (const auto& n : platform::deviceio::presentDevices()) {
            if (n.instanceId.find("PID_4247") != std::string::npos) {
                d.node = n;
            }
        }
        ASSERT_FALSE(d.node.instanceId.empty());
        WDFDEVICE device = nullptr;
        ASSERT_EQ(host.addDevice(d, &device), STATUS_SUCCESS);
        WDFUSBDEVICE usb = nullptr;
        ASSERT_EQ(WdfUsbTargetDeviceCreate(device, WDF_NO_OBJECT_ATTRIBUTES, &usb), STATUS_SUCCESS);
        USB_DEVICE_DESCRIPTOR dd{};
        WdfUsbTargetDeviceGetDeviceDescriptor(usb, &dd);
        EXPECT_EQ(dd.idProduct, 0x4247);
        WDF_USB_DEVICE_INFORMATION info;
        WDF_USB_DEVICE_INFORMATION_INIT(&info);
        ASSERT_EQ(WdfUsbTargetDeviceRetrieveInformation(usb, &info), STATUS_SUCCESS);
        EXPECT_EQ(info.Traits & WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED, 0u);
        EXPECT_NE(WdfUsbTargetDeviceGetIoTarget(usb), nullptr);

        host.removeDevice(device);
        EXPECT_EQ(kernel::takeViolations(), std::vector<std::string>{});
        // The handle no longer names a USB target.
        EXPECT_EQ(WdfUsbTargetDeviceGetIoTarget(usb), nullptr);
        EXPECT_EQ(kernel::takeViolations().size(), 1u);
        EXPECT_EQ(host.unload(), std::vector<std::string>{});
    }
    bus.stopScheduler();
    kernel::stopDispatchWorkers();
}

}  // namespace
