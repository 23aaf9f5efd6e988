/*
 * Connects two client services, one for the librarian and one for the editor, through in-memory
 * ports to a simulated unit whose replies and notifications come back through callbacks.
 * ItemsRig's read and write hand both services and the TestLibrarian to readDeviceItem and
 * writeDeviceItem under runSimulated. The TestLibrarian has to exist first, because the services
 * are given its notification centre and unitForm needs its definitions and device record to encode
 * presets. The remaining helpers turn buffers, temporary files and a generated WAV into byte
 * vectors that tests can compare.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../../devicepreset/tests/FormCatalogue.h"
#include "../../services/librarian/tests/LibrarianRig.h"
#include "PresetChain.h"
#include "corelib/files/JxFile.h"
#include "corelib/files/JxMemoryFile.h"
#include "devicepreset/IKasmoEditBufferContext.h"
#include "devicepreset/IKasmoSetlistLibrarian.h"
#include "devicepreset/JxKasmoPreset.h"
#include "edlib/audio/JxWAVFile.h"
#include "edlib/notifications/JxEdLibNotifications.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "librarian/KasmoLibraryItems.h"
#include "services/KasmoEditorService.h"
#include "simunit/EditorUnit.h"

namespace items {

constexpr int32_t kModel = 0x210007;
constexpr uint32_t kFirmware = 0x301;

// What the librarian lends the items: model definitions, symbols, an edit
// buffer (its device record and where it plays), the notification centre,
// and the progress posts it saw.
class TestLibrarian : public IKasmoSetlistLibrarian, public IKasmoEditBufferContext, public JxEdLibNotificationHandler {
public:
    TestLibrarian() {
        const std::string cat = formtest::catalogue();
        EXPECT_TRUE(defs.load(JxBuffer(cat.data(), uint32_t(cat.size())), false));
        const std::string sym = formtest::symbolFile();
        EXPECT_EQ(0, symbols.load(JxBuffer(sym.data(), uint32_t(sym.size()))));
        info.deviceId = kModel;
        info.deviceVersion = kFirmware;
        // The record points into this object, so it must not be used after the TestLibrarian is
        // gone.
        info.symbols = &symbols;
        centre.addObserver(this, JxString(kNotifyTaskProgress), nullptr);
    }
    ~TestLibrarian() override { centre.removeObserver(this, JxString(kNotifyTaskProgress), nullptr); }

    // The mutex is taken even when the result is null, so a caller must pair each call with
    // unlockEditBuffer, on the same thread, whatever it got back. The mutex is recursive, so one
    // thread may nest these pairs.
    IKasmoEditBufferContext* lockEditBuffer() override {
        mutex_.lock();
        return hasEditBuffer ? this : nullptr;
    }
    void unlockEditBuffer() override { mutex_.unlock(); }
    JxString applicationName() const override { return "Kasmo Edit"; }
    uint32_t applicationVersion() const override { return 0x01020300; }
    JxEdLibNotificationCenter& notificationCenter() override { return centre; }
    JxEdLibModelDefs* modelDefs() const override { return const_cast<JxEdLibModelDefs*>(&defs); }
    // Does nothing while service is null, which is the case until ItemsRig has opened both
    // services.
    void abortTransfers() override {
        if (service) service->setAbortRequested(true);
    }
    void resetAbortTransfers() override {
        if (service) service->setAbortRequested(false);
    }
    int32_t irImportMode() const override { return importMode; }

    const KasmoDeviceInfo& deviceInfo() const override { return info; }
    int32_t currentSetlistIndex() const override { return setlist; }
    int32_t currentPresetIndex() const override { return preset; }

    // onProgress runs with postsMutex_ held. A callback must not call takeProgress or post
    // progress itself, since that mutex is not recursive.
    void handleNotification(const JxString&, const JxVariant& payload, void*) override {
        std::lock_guard<std::mutex> hold(postsMutex_);
        progress.push_back(payload);
        if (onProgress) onProgress(payload);
    }
    // Hands the collected posts over and leaves the list empty, so a second call returns only what
    // arrived in between.
    std::vector<JxVariant> takeProgress() {
        std::lock_guard<std::mutex> hold(postsMutex_);
        return std::exchange(progress, {});
    }

    JxEdLibModelDefs defs;
    CorvaneSymbolTable symbols;
    KasmoDeviceInfo info;
    JxEdLibNotificationCenter centre;
    IKasmoLibrarianService* service = nullptr;
    bool hasEditBuffer = true;
    int32_t setlist = -1, preset = -1;
    int32_t importMode = 0;
    std::function<void(const JxVariant&)> onProgress;
    std::vector<JxVariant> progress;

private:
    std::recursive_mutex mutex_;
    std::mutex postsMutex_;
};

// A preset of the test catalogue: input, amp, delay, output; gain by variant.
inline void buildPreset(JxKasmoPreset& p, uint32_t variant, const char* name) {
    // Variant 3 gives gain 0.375 and, being odd, a delay in block1; variant 4 gives gain 0.5 and
    // no delay.
    presetchain::buildAmpChain(p, float(variant) / 8.0f, variant % 2 != 0);
    p.setProperty(JxVariant(uint32_t(2)), "name", name);
}

// The unit's form of variant (0-7) of the test preset; made once per variant.
inline std::vector<uint8_t> unitForm(TestLibrarian& lib, uint32_t variant) {
    static std::mutex mutex;
    // Shared by every rig in the process and keyed by variant alone. That holds only while all
    // callers use the same model, firmware, catalogue and symbols.
    static std::map<uint32_t, std::vector<uint8_t>> made;
    std::lock_guard<std::mutex> hold(mutex);
    // Larger variants wrap: 11 finds the form made for 3.
    auto it = made.find(variant % 8);
    if (it != made.end()) return it->second;
    JxKasmoPreset p(kModel, kFirmware, &lib.defs);
    buildPreset(p, variant % 8, "Made");
    JxBuffer out;
    JxVariant meta;
    EXPECT_EQ(0, p.toDeviceForm(&lib.info, out, meta));
    std::vector<uint8_t> bytes(out.data(), out.data() + out.length());
    made[variant % 8] = bytes;
    return bytes;
}

inline std::vector<uint8_t> bytesOf(const JxBuffer& b) { return std::vector<uint8_t>(b.data(), b.data() + b.length()); }
inline JxBuffer bufferOf(const std::vector<uint8_t>& v) { return JxBuffer(v.data(), uint32_t(v.size())); }
// A null cString becomes an empty string, because building a std::string from a null pointer is
// undefined.
inline std::string text(const JxString& s) { return s.cString() ? s.cString() : ""; }

// The Librarian and Editor services on in-memory ports against the simulated
// unit, with its library filled (presetsPerSetlist presets in each of the two
// setlists), on the manual clock. The unit answers on the writer's thread,
// the readers are simulation threads, and the unit's notifications reach the
// Notify service synchronously, so runSimulated drives every wait.
struct ItemsRig {
    explicit ItemsRig(uint32_t presetsPerSetlist = 8)
        : librarian(&lib.centre, &librarianPort, kModel, kFirmware, 0),
          editor(&lib.centre, &editorPort, kModel, kFirmware, 0) {
        // Both directions of both ports are wired before open, so whatever the services send while
        // opening already reaches the simulated unit.
        librarianPort.setUnit([this](std::span<const uint8_t> b) { librarianEnd.feed(b); });
        librarianEnd.setSender([this](std::vector<uint8_t> b) { librarianPort.push(b); });
        librarianEnd.setNotifyRoute(&source, 1);
        librarianEnd.setDisconnectHook([this] { librarianPort.endStream(); });
        editorPort.setUnit([this](std::span<const uint8_t> b) { editorEnd.feed(b); });
        editorEnd.setSender([this](std::vector<uint8_t> b) { editorPort.push(b); });
        editorEnd.setDisconnectHook([this] { editorPort.endStream(); });
        source.setSender([this](std::vector<uint8_t> frame) {
            // The first 8 bytes of a frame are dropped: a 20-byte frame is passed on as 12 bytes.
            // The subtraction is unsigned, so a frame must have at least 8 bytes.
            notify.handleNotification(frame.data() + 8, uint32_t(frame.size() - 8));
        });
        passed.service = &librarian;
        librarian.setReaderIsSimulationThread(true);
        editor.setReaderIsSimulationThread(true);
        EXPECT_EQ(0, librarian.open());
        librarian.setNotify(&notify);
        EXPECT_EQ(0, editor.open());
        lib.service = &librarian;
        // Setlist 1, slot 2 gets variant 5. Slot 5 of that setlist gets 8, which unitForm wraps to
        // 0, so slots can share a form: setlist 0, slot 3 and setlist 1, slot 0 both hold variant
        // 3.
        unit.fillLibrary([this](uint32_t s, uint32_t i) { return unitForm(lib, s * 3 + i); }, presetsPerSetlist);
        model.fillGlobalSettings();
    }
    // Closing here, in the body, means the ports, endpoints and notification centre are all still
    // alive while the services shut down.
    ~ItemsRig() {
        editor.close();
        librarian.close();
    }

    template <class F>
    auto run(F f) {
        return runSimulated(f);
    }
    int32_t read(const char* object, int32_t folder, int32_t index, JxBuffer& data, JxVariant& meta, int32_t& kind,
                 JxString& name, uint32_t flags = 0) {
        return run([&] {
            return readDeviceItem(lib, &librarian, &editor, JxString(object), folder, index, flags, data, meta, kind,
                                  name);
        });
    }
    int32_t write(const char* object, int32_t folder, int32_t index, const JxBuffer& data, JxVariant& meta,
                  int32_t kind, const char* name = "") {
        return run([&] {
            return writeDeviceItem(lib, &librarian, &editor, JxString(object), folder, index, data, meta, kind,
                                   JxString(name));
        });
    }
    // Counts over all that the librarian endpoint has recorded since the rig was built, so the
    // requests of one call are the difference between two counts. Editor requests are not
    // included.
    size_t librarianRequests(uint8_t op) const {
        size_t n = 0;
        for (auto& r : librarianEnd.requests()) n += r.op == op ? 1 : 0;
        return n;
    }

    // Declared first, so the manual clock is in place before any other member is built and goes
    // only after all of them.
    platform::clock::ScopedManual clock{1000000000ull};
    TestLibrarian lib;
    LibrarianPosts posts{lib.centre};
    PassedNotifications passed;
    FakeDevicePort librarianPort, editorPort;
    simunit::ServiceEndpoint librarianEnd{2};
    simunit::ServiceEndpoint editorEnd{6};
    simunit::NotifySource source;
    simunit::LibrarianUnit unit{librarianEnd, &source};
    simunit::EditorUnit model{editorEnd, source};
    KasmoNotifyService notify{nullptr, nullptr, kModel, kFirmware, 0, &passed};
    // The services come after the centre and the ports they are given, and are therefore destroyed
    // before them.
    KasmoLibrarianService librarian;
    KasmoEditorService editor;
};

// A folder of its own under the temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable string
        // of its own.
        std::string tmpl = (std::filesystem::temp_directory_path() / "kasmo-items-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    // Sorted because directory iteration has no fixed order, while tests compare the whole list.
    // Subfolders are listed but not entered.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::string path_;
};

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Replaces any earlier content. The stream is a temporary, so the file is flushed and closed
    // before the function returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline std::vector<uint8_t> readBytes(const std::string& path) {
    // A file that cannot be opened reads as an empty vector, not as an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A 32-bit float WAV of a decaying tone, in memory.
inline std::vector<uint8_t> makeWav(uint32_t rate, uint32_t channels, uint32_t frames, const char* name) {
    JxWAVFile wav;
    wav.setName(JxString(name));
    wav.setChannels(channels);
    wav.setSampleRate(rate);
    wav.setBitsPerSample(32);
    wav.setFormatTag(3);
    std::vector<float> samples(size_t(frames) * channels);
    // The index runs across the interleaved channels and the divisor grows by one every 97
    // samples. Sample 1 is 37/101, about 0.366; sample 100 is 64/101/2, about 0.317. All values
    // lie from 0 up to but not including 1.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float((i * 37) % 101) / 101.0f / float(1 + i / 97);
    // The length is in bytes, four per float: 1024 stereo frames make 8192.
    wav.setData(samples.data(), uint32_t(samples.size() * 4));
    JxMemoryFile file;
    file.open(false, true, true);
    EXPECT_EQ(0, wav.write(file));
    return std::vector<uint8_t>(file.data(), file.data() + file.length());
}

}  // namespace items
