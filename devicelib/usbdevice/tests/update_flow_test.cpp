// Firmware updates through the device object on the simulated bus: the unit
// restarts into its boot loader and into the next image as the update asks,
// and the device follows it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "CentreRig.h"
#include "devicelib/updater/ImageArchive.h"
#include "devicelib/updater/InStream.h"
#include "devicelib/updater/UpdateHandshake.h"
#include "devicelib/updater/testing/ImageBytes.h"
#include "simunit/ReenumeratingUnit.h"

namespace {

using namespace usbdevice_testing;
using namespace imagebytes;
namespace clk = platform::clock;
using simunit::ReenumeratingUnit;

constexpr uint32_t kWords = 100;

Bytes updateFileOf(const Bytes& archiveBytes, const Bytes& download, uint32_t deviceId);

// The update file: the image archive for the unit's update service, then the
// boot loader's download.
Bytes updateFile(JxUUE::ImageArchive& archive, const Bytes& download, uint32_t deviceId = 0x210007) {
    OutStreamGlue out;
    archive.write(out);
    const Bytes bytes = out.bytes();
    return updateFileOf(bytes, download, deviceId);
}

Bytes updateFileOf(const Bytes& bytes, const Bytes& download, uint32_t deviceId) {
    Bytes payload = bytes;
    append(payload, download);
    Bytes body = chunk("HEAD", head(deviceId, 0, uint32_t(payload.size())));
    append(body, chunk("dinf", dinf(0, 0, 0, uint32_t(bytes.size()))));
    append(body, chunk("dinf", dinf(0, 0, uint32_t(bytes.size()), uint32_t(download.size()))));
    append(body, chunk("data", payload));
    return form("JxFF", body);
}

JxUUE::ImageArchive oneImageArchive() {
    JxUUE::ImageArchive a;
    a.nodes.push_back(std::make_unique<JxUUE::ImageArchive::Node>());
    auto im = std::make_unique<JxUUE::ImageArchive::Image>();
    im->id = 0;
    im->version = 9;
    im->type = JxUUE::kImageType_MainCode;
    im->wordSize = 4;
    im->wordCount = kWords;
    im->words.resize(4 * kWords);
    for (size_t i = 0; i < im->words.size(); ++i) im->words[i] = uint8_t(i * 7 + (i >> 8));
    a.nodes[0]->images.push_back(std::move(im));
    return a;
}

class UpdateFlow : public CentreOnBus {
protected:
    void SetUp() override {
        reunit = std::make_unique<ReenumeratingUnit>(bus);
        reunit->setUpdatePreparation([](simunit::UpdateService& s) {
            s.setWidths(1, 4, 4, 4);
            simunit::UnitImage main;
            main.wordSize = 4;
            s.addImage(main);
        });
    }
    void TearDown() override {
        CentreOnBus::TearDown();
        reunit.reset();
    }

    // Starts the update and lets the unit live until one of the update's
    // ending notifications (or the bound) comes; returns its name.
    std::string runUpdate(JxKasmoDevice& device, const Bytes& file, uint64_t boundMs = 200'000) {
        const std::string handle = " " + std::to_string(device.deviceHandle());
        const JxBuffer image(file.data(), uint32_t(file.size()));
        EXPECT_EQ(device.deviceRequest(image, 0), 0);
        std::string ended = "none";
        auto sawEnd = [&] {
            for (const char* end : {"DeviceUpdateFinished", "DeviceUpdateFailed", "DeviceUpdateCancelled",
                                    "DeviceUpdateSuspended"}) {
                if (recorder.saw(end + handle)) {
                    ended = end;
                    return true;
                }
            }
            return false;
        };
        clk::testing::stepUntil(sawEnd, 1, boundMs, [&] { reunit->step(); });
        return ended;
    }
    std::vector<std::string> namesFor(const std::vector<Recorder::Entry>& entries, uint32_t handle) {
        std::vector<std::string> out;
        const std::string suffix = " " + std::to_string(handle);
        for (const auto& e : entries) {
            if (e.name.size() > suffix.size() && e.name.ends_with(suffix)) {
                out.push_back(e.name.substr(0, e.name.size() - suffix.size()));
            }
        }
        return out;
    }

    std::unique_ptr<ReenumeratingUnit> reunit;
};

// Main image, then boot loader (DFU), then the updater image, which writes
// the images again and finishes; the unit then restarts into its new main
// image and comes back under the same handle.
TEST_F(UpdateFlow, BspThenDfuThenTheUpdaterImage) {
    reunit->planRestarts({{}, {simunit::updaterImageIdentity()}});
    ReenumeratingUnit::Image& first = reunit->startImage(simunit::mainImageIdentity());
    ASSERT_EQ(start(), 0);
    JxKasmoDevice* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->mode(), 0);
    const uint32_t handle = device->deviceHandle();
    recorder.take();

    JxUUE::ImageArchive archive = oneImageArchive();
    const Bytes download(3000, 0x5A);
    const std::string end = runUpdate(*device, updateFile(archive, download));
    ASSERT_EQ(end, "DeviceUpdateFinished");
    EXPECT_FALSE(device->updateFailed());
    EXPECT_EQ(device->mode(), 2);

    // Written by the main image's update service, downloaded into the boot
    // loader, written again by the updater image's service.
    EXPECT_EQ(first.update.image(0).words, archive.nodes[0]->images[0]->words);
    EXPECT_TRUE(first.update.finished());
    EXPECT_EQ(reunit->bootLoader().image(), download);
    EXPECT_EQ(reunit->bootLoader().blockSizes(), (std::vector<uint16_t>{1024, 1024, 952, 0}));
    ASSERT_GE(reunit->imageCount(), 2u);
    ReenumeratingUnit::Image& updater = reunit->imageAt(1);
    EXPECT_EQ(updater.update.image(0).words, archive.nodes[0]->images[0]->words);
    EXPECT_TRUE(updater.update.finished());

    // The device followed the unit: away and back twice under one handle,
    // then progress from the updater image only, and the end.
    const std::vector<std::string> names = namesFor(recorder.takeEntries(), handle);
    std::vector<std::string> lifecycle;
    size_t statusReports = 0;
    for (const std::string& n : names) {
        if (n == "DeviceUpdateStatus") {
            ++statusReports;
            EXPECT_EQ(std::count(lifecycle.begin(), lifecycle.end(), "DeviceConnect"), 2) << "progress before mode 2";
        } else if (n == "DeviceConnect" || n == "DeviceDisconnect" || n.starts_with("DeviceUpdate")) {
            lifecycle.push_back(n);
        }
    }
    EXPECT_GT(statusReports, 0u);
    EXPECT_EQ(lifecycle, (std::vector<std::string>{"DeviceUpdateStarting", "DeviceDisconnect", "DeviceConnect",
                                                   "DeviceDisconnect", "DeviceConnect", "DeviceUpdateStarting",
                                                   "DeviceUpdateFinished"}))
        << ::testing::PrintToString(names);

    // The new main image comes up as the same device.
    reunit->planRestarts({{simunit::mainImageIdentity()}});
    EXPECT_TRUE(clk::testing::stepUntil([&] { return recorder.saw("DeviceConnect " + std::to_string(handle)); }, 1,
                                        200'000, [&] { reunit->step(); }));
    EXPECT_EQ(reunit->restarts(), 3u);
    EXPECT_EQ(device->mode(), 0);
    EXPECT_FALSE(device->isUpdateInProgress());
}

// A unit that does not come back within the update's 20 s waits: the user
// is shown the page for the stage, and after a step and another 20 s the
// update fails. A step given while the page is being shown counts too.
TEST_F(UpdateFlow, AUnitThatDoesNotReturnSuspendsTheUpdateWithThePageOfItsStage) {
    struct Case {
        const char* name;
        std::vector<ReenumeratingUnit::Next> restarts;
        const char* page;
        bool stepWithThePage;
    } cases[] = {
        {"after the main image's update", {}, "webpages/Trelm/K52/suspended-update-main-no-reset.html", false},
        {"after the download", {{}}, "webpages/Trelm/K52/suspended-update-dfu-no-reset.html", false},
        {"step with the page", {}, "webpages/Trelm/K52/suspended-update-main-no-reset.html", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        reunit->planRestarts(c.restarts);
        reunit->startImage(simunit::mainImageIdentity());
        ASSERT_EQ(start(), 0);
        JxKasmoDevice* device = onlyDevice();
        ASSERT_NE(device, nullptr);
        const uint32_t handle = device->deviceHandle();
        std::atomic<uint64_t> stepped{0};
        if (c.stepWithThePage) {
            const std::string suspended = "DeviceUpdateSuspended " + std::to_string(handle);
            recorder.setOnEntry([device, suspended, &stepped](const std::string& entry) {
                if (entry != suspended) return;
                stepped = clk::nowMs();
                device->signal(0);
            });
        }
        JxUUE::ImageArchive archive = oneImageArchive();
        const uint64_t started = clk::nowMs();
        ASSERT_EQ(runUpdate(*device, updateFile(archive, Bytes(1024, 0x33))), "DeviceUpdateSuspended");
        EXPECT_GE(clk::nowMs() - started, uint64_t(JxCvDeviceShim::kUnitReturnMs));
        JxVariant page;
        for (auto& e : recorder.takeEntries()) {
            if (e.name == "DeviceUpdateSuspended " + std::to_string(handle)) page = e.payload;
        }
        EXPECT_STREQ(page["url"].toString().cString(), c.page);

        // The user's step: another 20 s, then the update fails.
        if (!c.stepWithThePage) {
            stepped = clk::nowMs();
            device->signal(0);
        }
        // Nothing on the bus moves during this wait: 10 ms steps.
        EXPECT_TRUE(advanceUntilSeen("DeviceUpdateFailed " + std::to_string(handle), 2 * JxCvDeviceShim::kUnitReturnMs));
        EXPECT_GE(clk::nowMs() - stepped, uint64_t(JxCvDeviceShim::kUnitReturnMs));
        // It says why, so no listener takes it for a success.
        for (auto& e : recorder.takeEntries()) {
            if (e.name == "DeviceUpdateFailed " + std::to_string(handle)) {
                EXPECT_EQ(e.payload.toInt32(), int32_t(devicelib::usbdevice::kShimUnitDidNotReturn));
            }
        }
        TearDown();
        recorder.setOnEntry(nullptr);
    }
}

// A unit that keeps its connection but never answers the update's greeting:
// the update fails after the reply's limit instead of waiting for ever, its
// state ends, and the unit is the program's again: it opens and answers on
// its services, and an unplug and replug are told as for any unit.
TEST_F(UpdateFlow, AnUnansweredGreetingFailsTheUpdateAndGivesTheUnitBack) {
    ReenumeratingUnit::Image& first = reunit->startImage(simunit::mainImageIdentity());
    first.updatePort.reset();
    ASSERT_EQ(start(), 0);
    JxKasmoDevice* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    const uint32_t handle = device->deviceHandle();
    const std::string suffix = " " + std::to_string(handle);
    recorder.take();

    JxUUE::ImageArchive archive = oneImageArchive();
    const uint64_t started = clk::nowMs();
    ASSERT_EQ(runUpdate(*device, updateFile(archive, Bytes(1024, 0x33)), 60'000), "DeviceUpdateFailed");
    EXPECT_GE(clk::nowMs() - started, uint64_t(JxUUE::kHandshakeReplyTimeoutMs));
    EXPECT_LT(clk::nowMs() - started, uint64_t(JxCvDeviceShim::kUnitReturnMs));
    bool sawEnd = false;
    for (auto& e : recorder.takeEntries()) {
        if (e.name == "DeviceUpdateFailed" + suffix) {
            EXPECT_EQ(e.payload.toInt32(), int32_t(JxUUE::kHandshakeReplyFailed));
        }
        if (e.name == "kNotify_DeviceUpdateProcessFinished" + suffix) sawEnd = true;
    }
    EXPECT_TRUE(sawEnd);
    EXPECT_FALSE(device->isUpdateInProgress());
    EXPECT_FALSE(first.update.finished());

    // Opened again where it stands (the program's Reconnect).
    int32_t rc = -1;
    whileAdvancing([&] { rc = centre->activateDevice(handle); });
    EXPECT_EQ(rc, 0);
    ASSERT_NE(device->getPort(2), nullptr);
    EXPECT_TRUE(static_cast<devicelib::ports::JxCorvaneMsgPort*>(device->getPort(2))->isOpen());
    whileAdvancing([&] { centre->deactivateDevice(handle); });

    // Unplugged and plugged back: both are told, with no update in progress.
    std::atomic<int> toldWhileUpdating{0};
    recorder.setOnEntry([&](const std::string& entry) {
        if ((entry == "DeviceDisconnect" + suffix || entry == "DeviceConnect" + suffix) && device->isUpdateInProgress())
            ++toldWhileUpdating;
    });
    reunit->unplug();
    EXPECT_TRUE(advanceUntilSeen("DeviceDisconnect" + suffix));
    reunit->startImage(simunit::mainImageIdentity());
    EXPECT_TRUE(advanceUntilSeen("DeviceConnect" + suffix));
    recorder.setOnEntry(nullptr);
    EXPECT_EQ(toldWhileUpdating.load(), 0);
}

// A file the engine refuses before anything reaches the unit fails the update
// at once, told once: no unit restarts for it, so no page asks the person to
// wait for one. The unit took nothing and is the program's again.
TEST_F(UpdateFlow, AFileRefusedBeforeItReachesTheUnitFailsAtOnce) {
    JxUUE::ImageArchive archive = oneImageArchive();
    const Bytes good = updateFile(archive, Bytes(1024, 0x33));
    std::string text;
    while (text.size() < 700) text += "This is not a firmware file at all\n";
    const struct {
        const char* name;
        Bytes file;
        bool wrongDevice;
    } cases[] = {
        {"text", Bytes(text.begin(), text.begin() + 700), false},
        {"the first half of an image", Bytes(good.begin(), good.begin() + long(good.size() / 2)), false},
        {"an archive that does not read", updateFileOf(Bytes(120, 0x41), Bytes(1024, 0x33), 0x210007), false},
        {"another device's image", updateFile(archive, Bytes(1024, 0x33), 0x330007), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ReenumeratingUnit::Image& first = reunit->startImage(simunit::mainImageIdentity());
        ASSERT_EQ(start(), 0);
        JxKasmoDevice* device = onlyDevice();
        ASSERT_NE(device, nullptr);
        const uint32_t handle = device->deviceHandle();
        const std::string suffix = " " + std::to_string(handle);
        recorder.take();

        const uint64_t started = clk::nowMs();
        ASSERT_EQ(runUpdate(*device, c.file, 60'000), "DeviceUpdateFailed");
        EXPECT_LT(clk::nowMs() - started, uint64_t(JxCvDeviceShim::kUnitReturnMs));
        // Nothing more comes of it, however long the unit is waited for.
        EXPECT_FALSE(advanceUntilSeen("DeviceUpdateSuspended" + suffix, 3 * JxCvDeviceShim::kUnitReturnMs));
        int failures = 0;
        for (auto& e : recorder.takeEntries()) {
            if (e.name != "DeviceUpdateFailed" + suffix) continue;
            ++failures;
            EXPECT_LT(e.payload.toInt32(), 0);
            if (c.wrongDevice) {
                EXPECT_EQ(e.payload.toInt32(), int32_t(kEngineWrongImage));
            }
        }
        EXPECT_EQ(failures, 1);
        EXPECT_FALSE(device->isUpdateInProgress());
        EXPECT_FALSE(device->updateSuspended());
        EXPECT_FALSE(first.update.finished());

        int32_t rc = -1;
        whileAdvancing([&] { rc = centre->activateDevice(handle); });
        EXPECT_EQ(rc, 0);
        whileAdvancing([&] { centre->deactivateDevice(handle); });
        TearDown();
    }
}

// The boot loader refuses the download: the failure the engine reports ends
// the update there, told once, with no page asking to wait for a restart.
TEST_F(UpdateFlow, ADownloadTheBootLoaderRefusesFailsOnce) {
    reunit->planRestarts({{}, {simunit::updaterImageIdentity()}});
    reunit->bootLoader().setBlockStatus(0x0A);
    reunit->startImage(simunit::mainImageIdentity());
    ASSERT_EQ(start(), 0);
    JxKasmoDevice* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    const std::string suffix = " " + std::to_string(device->deviceHandle());
    recorder.take();

    JxUUE::ImageArchive archive = oneImageArchive();
    ASSERT_EQ(runUpdate(*device, updateFile(archive, Bytes(3000, 0x5A))), "DeviceUpdateFailed");
    EXPECT_EQ(device->mode(), 1);
    EXPECT_FALSE(clk::testing::stepUntil([&] { return recorder.saw("DeviceUpdateSuspended" + suffix); }, 10,
                                         3 * JxCvDeviceShim::kUnitReturnMs, [&] { reunit->step(); }));
    int failures = 0;
    for (auto& e : recorder.takeEntries())
        if (e.name == "DeviceUpdateFailed" + suffix) ++failures;
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(device->isUpdateInProgress());
    EXPECT_LT(reunit->bootLoader().blockSizes().size(), 4u);
}

// A suspended update that is given up (the person goes back) ends as a
// failure that says so, and the unit opens again. The page of a unit that did
// not restart asks for it to be switched off and on, so its leaving keeps the
// update waiting; given up then, the departure is told with the update's state
// ended, and the unit's return is handled as any unit's.
TEST_F(UpdateFlow, ASuspendedUpdateGivenUpEndsAndItsUnitIsTheProgramsAgain) {
    const struct {
        const char* name;
        bool unplug;
    } cases[] = {{"given up", false}, {"given up after the unit left", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        reunit->startImage(simunit::mainImageIdentity());
        ASSERT_EQ(start(), 0);
        JxKasmoDevice* device = onlyDevice();
        ASSERT_NE(device, nullptr);
        const uint32_t handle = device->deviceHandle();
        const std::string suffix = " " + std::to_string(handle);
        JxUUE::ImageArchive archive = oneImageArchive();
        // The unit does not restart after its main image: the update waits for the person.
        ASSERT_EQ(runUpdate(*device, updateFile(archive, Bytes(1024, 0x33))), "DeviceUpdateSuspended");
        ASSERT_TRUE(device->isUpdateInProgress());
        recorder.take();

        // The departure as the program acts on it: told with no update in progress.
        std::atomic<int> departuresTold{0};
        recorder.setOnEntry([&](const std::string& entry) {
            if (entry == "DeviceDisconnect" + suffix && !device->isUpdateInProgress()) ++departuresTold;
        });
        if (c.unplug) {
            reunit->unplug();
            EXPECT_FALSE(advanceUntilSeen("DeviceUpdateFailed" + suffix, 5000));
            EXPECT_TRUE(device->isUpdateInProgress());
            EXPECT_TRUE(device->updateSuspended());
        }
        EXPECT_EQ(centre->signalDevice(handle, kSignalGiveUpUpdate), 0);
        EXPECT_TRUE(advanceUntilSeen("DeviceUpdateFailed" + suffix));
        for (auto& e : recorder.takeEntries()) {
            if (e.name == "DeviceUpdateFailed" + suffix) {
                EXPECT_EQ(e.payload.toInt32(), int32_t(devicelib::usbdevice::kShimUpdateGivenUp));
            }
        }
        EXPECT_FALSE(device->isUpdateInProgress());
        EXPECT_FALSE(device->updateSuspended());
        EXPECT_EQ(departuresTold.load(), c.unplug ? 1 : 0);

        if (c.unplug) {
            reunit->startImage(simunit::mainImageIdentity());
            EXPECT_TRUE(advanceUntilSeen("DeviceConnect" + suffix));
        } else {
            int32_t rc = -1;
            whileAdvancing([&] { rc = centre->activateDevice(handle); });
            EXPECT_EQ(rc, 0);
        }
        recorder.setOnEntry(nullptr);
        TearDown();
    }
}

// Unplugged while the engine writes the main image: the device goes away
// with the port the engine writes through, the engine ends, and the update
// waits for a unit that does not come back, as for any other lost unit.
TEST_F(UpdateFlow, UnplugWhileTheMainImageIsWritten) {
    ReenumeratingUnit::Image& first = reunit->startImage(simunit::mainImageIdentity());
    ASSERT_EQ(start(), 0);
    JxKasmoDevice* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    const std::string handle = " " + std::to_string(device->deviceHandle());
    recorder.take();

    // Every message to the unit waits a millisecond of the clock, so once
    // the test stops moving it the image cannot be finished before the unplug.
    platform::usbsim::Fault wait;
    wait.kind = platform::usbsim::Fault::Delay;
    wait.delayNs = 1000000;
    for (int i = 0; i < 2000; ++i) first.face.device()->injectFault(simunit::UnitUsbFace::kBulkOut, wait);

    JxUUE::ImageArchive archive = oneImageArchive();
    const Bytes file = updateFile(archive, Bytes(1024, 0x33));
    ASSERT_EQ(device->deviceRequest(JxBuffer(file.data(), uint32_t(file.size())), 0), 0);
    ASSERT_TRUE(clk::testing::stepUntil([&] { return recorder.saw("DeviceUpdateStarting" + handle); }, 1, 200'000));
    reunit->unplug();
    clk::testing::stepUntil([&] { return recorder.saw("DeviceUpdateSuspended" + handle); }, 1, 200'000);
    EXPECT_TRUE(recorder.saw("DeviceDisconnect" + handle));
    EXPECT_TRUE(recorder.saw("DeviceUpdateSuspended" + handle));
    EXPECT_FALSE(first.update.finished());
    EXPECT_FALSE(recorder.saw("DeviceUpdateFinished" + handle));
}

// Unplugged while the boot loader takes the download: the device retires and
// deletes the control port the engine writes through, the engine ends
// without touching it again, and the update does not finish.
TEST_F(UpdateFlow, UnplugDuringTheDfuDownload) {
    reunit->planRestarts({{}, {simunit::updaterImageIdentity()}});
    // Each block keeps the loader busy on the clock, so the unplug falls
    // inside the download.
    reunit->bootLoader().setBusyPolls(2);
    reunit->bootLoader().setPollTimeoutMs(20);
    reunit->startImage(simunit::mainImageIdentity());
    ASSERT_EQ(start(), 0);
    JxKasmoDevice* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    const std::string handle = " " + std::to_string(device->deviceHandle());
    recorder.take();

    JxUUE::ImageArchive archive = oneImageArchive();
    const Bytes download(3000, 0x5A);
    const Bytes file = updateFile(archive, download);
    ASSERT_EQ(device->deviceRequest(JxBuffer(file.data(), uint32_t(file.size())), 0), 0);
    ASSERT_TRUE(clk::testing::stepUntil([&] { return !reunit->bootLoader().blockSizes().empty(); }, 1, 200'000,
                                        [&] { reunit->step(); }));
    reunit->unplug();
    auto ended = [&] {
        return recorder.saw("DeviceUpdateFailed" + handle) || recorder.saw("DeviceUpdateSuspended" + handle) ||
               recorder.saw("DeviceUpdateFinished" + handle);
    };
    EXPECT_TRUE(clk::testing::stepUntil(ended, 1, 200'000));
    EXPECT_FALSE(recorder.saw("DeviceUpdateFinished" + handle));
    const std::vector<uint16_t> blocks = reunit->bootLoader().blockSizes();
    EXPECT_LT(blocks.size(), 4u);
    EXPECT_NE(reunit->bootLoader().image(), download);
}

}  // namespace
