#pragma once

// The editor librarian connected to the simulated unit with a filled
// library, and the librarian worker of a fake application that records its
// UI events. Everything runs on the manual clock.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "EditorLibrarianRig.h"
#include "ItemsRig.h"
#include "corelib/files/JxFileSystem.h"
#include "librarian/KaLibrarianWorker.h"
#include "testsupport/Joined.h"

namespace workerrig {

using edlibrig::kModel;
using edlibrig::kFirmware;
using edlibrig::text;
using TempFolderForTests = items::TempFolder;

struct UiEvent {
    KaUIEvent code;
    JxVariant value;
};

struct WorkerRig : edlibrig::LibrarianRig, IKaLibrarianWorkerHost {
    // presetsPerSetlist 0: the unit's library is left empty.
    explicit WorkerRig(uint32_t presetsPerSetlist = 8, bool connectNow = true) {
        if (presetsPerSetlist > 0) {
            library.fillLibrary([this](uint32_t s, uint32_t p) { return namedForm(s, p); }, presetsPerSetlist);
        }
        if (connectNow) {
            EXPECT_EQ(0, connect());
            client.take();
        }
        worker.setThreadsAreSimulated(true);
        // Selecting a slot plays what the library holds there.
        model.setPresetSource([this](int32_t s, int32_t p, std::string& name, std::vector<uint8_t>& form) {
            return library.play(s, p, name, form);
        });
    }

    // The unit's form of the rig's preset, named "S<setlist>P<slot>" inside.
    std::vector<uint8_t> namedForm(uint32_t setlist, uint32_t slot) {
        JxKasmoPreset preset(int32_t(kModel), kFirmware, &defs);
        presetchain::buildAmpChain(preset, float(slot) / 16.0f, false);
        preset.setProperty(JxVariant(uint32_t(2)), "name", JxString::formatted("S%uP%u", setlist, slot).cString());
        return form(preset);
    }

    // The worker stops while time can move: a job still running waits on
    // the clock, and the librarian it uses goes only after it.
    ~WorkerRig() {
        runSimulated([this] { ownWorker.reset(); });
    }

    // --- the fake application ---
    bool postUIEvent(KaUIEvent code, const JxVariant& value) override {
        {
            std::lock_guard<std::mutex> hold(eventsLock);
            events.push_back({code, value});
            platform::clock::notifyAll(eventsChanged);
        }
        if (onEvent) onEvent(code, value);
        return true;
    }
    IJxEditorLibrarian* librarian() override { return &lib; }
    DeviceReport deviceReport() override { return report; }

    std::vector<UiEvent> takeEvents() {
        std::lock_guard<std::mutex> hold(eventsLock);
        return std::exchange(events, {});
    }
    std::vector<UiEvent> eventsOf(KaUIEvent code) {
        std::lock_guard<std::mutex> hold(eventsLock);
        std::vector<UiEvent> out;
        for (auto& e : events)
            if (e.code == code) out.push_back(e);
        return out;
    }
    size_t count(KaUIEvent code) { return eventsOf(code).size(); }
    // Moves time on until n finish reports arrived (bounded in simulated time).
    // A job that never reports fails the test rather than leaving it to go on
    // beside a job still running.
    bool waitFinished(size_t n, uint64_t budgetMs = 600000) {
        const auto finished = [&] {
            return size_t(std::count_if(events.begin(), events.end(),
                                        [](const UiEvent& e) { return e.code == KaUIEvent::LibraryJobDone; }));
        };
        size_t got = 0;
        ui([&] {
            std::unique_lock<std::mutex> hold(eventsLock);
            platform::clock::waitUntil(eventsChanged, hold, platform::clock::deadlineAfterMs(budgetMs),
                                       [&] { return finished() >= n; });
            got = finished();
        });
        EXPECT_GE(got, n) << "jobs finished within " << budgetMs << " ms of the clock";
        return got >= n;
    }
    JxVariant lastFinish() {
        auto f = eventsOf(KaUIEvent::LibraryJobDone);
        return f.empty() ? JxVariant() : f.back().value;
    }

    DeviceReport report{kModel, kFirmware, 0x1234abcd, 7};
    std::mutex eventsLock;
    std::condition_variable eventsChanged;
    std::vector<UiEvent> events;
    std::function<void(KaUIEvent, const JxVariant&)> onEvent;
    std::unique_ptr<KaLibrarianWorker> ownWorker =
        std::make_unique<KaLibrarianWorker>(this, JxString(std::filesystem::temp_directory_path().c_str()));
    KaLibrarianWorker& worker = *ownWorker;
};

// Impulse responses only in these slots: every kind of request and of backup
// entry a full unit makes, without a hundred more of each.
inline constexpr uint32_t kFilledSlots[] = {0, 1, KaLibrarianWorker::kSlots - 1};

inline bool filledSlot(uint32_t slot) {
    return std::find(std::begin(kFilledSlots), std::end(kFilledSlots), slot) != std::end(kFilledSlots);
}

// A connected unit with two presets in each of its two setlists and a few
// impulse responses of both shapes.
struct SmallUnit : WorkerRig {
    SmallUnit() : WorkerRig(0, false) {
        for (uint32_t s = 0; s < 2; ++s) {
            library.addSetlist(testsupport::joined({"SETLIST ", std::to_string(s + 1)}), 2);
            for (uint32_t p = 0; p < 2; ++p)
                library.setPreset(s, p, testsupport::joined({"S", std::to_string(s), "P", std::to_string(p)}),
                                  namedForm(s, p));
        }
        for (uint32_t slot : kFilledSlots) {
            const uint8_t channels = slot % 2 ? 1 : 2, lengthCode = slot % 2 ? 1 : 3;
            std::vector<uint8_t> samples(size_t(channels) * (256u << lengthCode) * 4u);
            for (size_t k = 0; k < samples.size() / 4; ++k) {
                const float v = float((k * 7919u + slot) % 2001u) / 1000.0f - 1.0f;
                std::memcpy(samples.data() + 4 * k, &v, 4);
            }
            library.setImpulseResponse(slot, "IR " + std::to_string(slot), channels, lengthCode,
                                       "ir-uuid-" + std::to_string(slot), std::move(samples));
        }
        EXPECT_EQ(0, connect());
        client.take();
    }
};

inline JxString presetUri(int32_t setlist, int32_t slot) {
    return KaLibrarianWorker::presetLocator(kModel, setlist, slot);
}

}  // namespace workerrig
