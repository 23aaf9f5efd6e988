/*
 * Lets the driver page and the device classes run without a window or hardware. FakeHost creates a
 * FakeCtrl the first time an id is asked for and wires its changes back to the page as not made by
 * the user, while the userSelects and userSets helpers report theirs as the user's. On the unit
 * side, library() hands out free functions that find their data through FakeUnitState::current.
 * One FakeUnitState may therefore live at a time, and it has to outlive everything that calls
 * through its library.
 */
#pragma once

// Fakes for the applet's logic: dialog controls that record what is done to
// them and raise changes as the real adapters do (a restore raises one), a
// page host, and a Vuvizuvivi whose unit answers as the audio driver does.

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/dialogs/IJxDlgCtrl.h"
#include "controlpanel/DriverPage.h"
#include "driverprotocol/Protocol.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace cp_test {

// One class stands for lists, sliders, buttons and texts. For a list, value is the index of the
// selected item; for the slider it is the position.
class FakeCtrl final : public IJxDlgCtrl {
public:
    int32_t id = 0;
    bool enabled = true, visible = true;
    // -1 means nothing is selected, or nothing has been remembered yet.
    int32_t value = -1, saved = -1;
    std::string text;
    std::vector<std::pair<std::string, intptr_t>> items;
    std::pair<int, int> range{0, 0};
    std::function<void(int32_t)> changed;  // a change not made by the user

    int32_t getId() override { return id; }
    void* getHandle() override { return this; }
    void setEnabled(bool e) override { enabled = e; }
    bool isEnabled() override { return enabled; }
    void setVisible(bool v) override { visible = v; }
    bool isVisible() override { return visible; }
    // Setting the value already held raises nothing, which also ends the recursion when a change
    // handler sets the same value again. The new value is stored before the callback, so a handler
    // that reads the control sees it.
    int32_t setValue(int32_t v) override {
        if (v == value) return 0;
        value = v;
        if (changed) changed(id);
        return 0;
    }
    int32_t getValue() override { return value; }
    // False saves and true restores. With 2 saved and 0 current, a restore sets 2 and raises one
    // change; with 2 still current it raises none.
    void rememberValue(bool restore) override {
        if (!restore) saved = value;
        else if (saved != value) setValue(saved);
    }
    int32_t setText(const char* t) override {
        text = t;
        return 0;
    }
    int32_t getText(char*, int32_t*) override { return -1; }
    int32_t command(int32_t kind, intptr_t a, intptr_t b, intptr_t, intptr_t, const void* pointer,
                    void* out) override;
    int32_t lastError() override { return 0; }
    // The value of the selected item, 0 with none.
    intptr_t selectedData() const { return value >= 0 && value < int(items.size()) ? items[value].second : 0; }
    std::vector<std::string> texts() const {
        std::vector<std::string> t;
        for (const auto& i : items) t.push_back(i.first);
        return t;
    }
};

inline int32_t FakeCtrl::command(int32_t kind, intptr_t a, intptr_t b, intptr_t, intptr_t, const void* pointer,
                                 void* out) {
    // The slider is told apart by id because kind 2 means something else to it: it sets the range,
    // where a list removes items.
    if (id == controlpanel::driverpage::kSlider) {
        if (kind != 2) return -1;
        range = {int(a), int(b)};
        return 0;
    }
    switch (kind) {
    // Here out is not written through: the item's data travels inside the pointer value itself.
    case 1: items.emplace_back(static_cast<const char*>(pointer), reinterpret_cast<intptr_t>(out)); return 0;
    case 2:
        // A negative index empties the list and drops the selection. An index past the end is
        // ignored and still returns 0.
        if (a < 0) {
            items.clear();
            value = -1;
        } else if (a < intptr_t(items.size())) {
            items.erase(items.begin() + a);
        }
        return 0;
    case 3:
        // The text is copied into pointer, a buffer of b bytes, hence the cast from const. A long
        // text is cut but stays terminated, and the item's data goes to out.
        if (a < 0 || a >= intptr_t(items.size())) return -1;
        std::snprintf(static_cast<char*>(const_cast<void*>(pointer)), size_t(b), "%s", items[a].first.c_str());
        *static_cast<intptr_t*>(out) = items[a].second;
        return 0;
    case 6: return int32_t(items.size());
    // Finds an item by its data, again carried in out, and returns the first match's index or -1.
    case 7:
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].second == reinterpret_cast<intptr_t>(out)) return int32_t(i);
        return -1;
    default: return -1;
    }
}

// The lambdas and the page keep the address of this object, so it must stay where it was built.
class FakeHost final : public controlpanel::JxTabHost {
public:
    // Map nodes do not move, so a reference returned by control() stays valid while other controls
    // are added. Declared before page, the map is also destroyed after it.
    std::map<int32_t, FakeCtrl> controls;
    // Borrowed from the test; null stands for no device selected.
    controlpanel::MavlinDevice* device = nullptr;
    controlpanel::JxDriverTabController page{*this};
    // The code that windowsVersionCode gives for NT 10.
    int version = 15;
    bool soundStarts = true;
    bool hasTab = true;
    std::vector<std::string> errors;
    bool applyEnabled = false;

    IJxDlgCtrl& control(int32_t id) override {
        auto [it, inserted] = controls.try_emplace(id);
        // Wired once, on creation. A later lookup returns the same control with its state.
        if (inserted) {
            it->second.id = id;
            it->second.changed = [this](int32_t changedId) { page.onControlChange(changedId, false); };
        }
        return it->second;
    }
    FakeCtrl& ctrl(int32_t id) { return static_cast<FakeCtrl&>(control(id)); }
    controlpanel::MavlinDevice* currentDevice() override { return device; }
    void updateButtons() override { applyEnabled = page.hasChanges(); }
    bool tabHasPage(int index) override { return hasTab && index == 0; }
    int windowsVersionCode() override { return version; }
    bool openSoundControlPanel() override { return soundStarts; }
    void showError(const char* caption, const char* text) override { errors.push_back(std::string(caption) + "|" + text); }

    // The user picks an item / moves the slider.
    void userSelects(int32_t id, intptr_t data) {
        // The index is written directly rather than through setValue, so the page hears one
        // change, marked as the user's. If no item has this data the selection stays, but the
        // change is still reported.
        FakeCtrl& c = ctrl(id);
        for (size_t i = 0; i < c.items.size(); ++i)
            if (c.items[i].second == data) c.value = int32_t(i);
        page.onControlChange(id, true);
    }
    void userSets(int32_t id, int32_t value) {
        ctrl(id).value = value;
        page.onControlChange(id, true);
    }
};

// A Vuvizuvivi with scripted units; replies as the unit's audio driver gives them.
struct FakeUnitState {
    struct Unit {
        uint32_t number, productId;
        std::string name;
        bool openFails = false;
    };
    std::vector<Unit> units;
    int32_t initStatus = 0;
    // Matches the size written into each descriptor; a test sets another to play an unknown record
    // layout.
    int32_t reportedSize = 532;
    uint32_t asioBits = 24, asioBuffer = 256, ppq = 3, rate = 44100, bits = 16;
    bool refuseDefaultFormat = false;
    std::set<uint32_t> failing;          // ids whose call fails
    std::set<uint32_t> wrongReplyId;     // ids answered with another id
    struct Sent {
        uint32_t id;
        std::vector<uint32_t> words;     // after the header
    };
    std::vector<Sent> sent;
    int opens = 0, closes = 0, cleanups = 0;

    // The library's functions take no context argument, so this is how they reach the test's data.
    static inline FakeUnitState* current = nullptr;
    FakeUnitState() { current = this; }
    ~FakeUnitState() { current = nullptr; }

    std::vector<uint32_t> sentIds() const {
        std::vector<uint32_t> ids;
        for (const auto& s : sent) ids.push_back(s.id);
        return ids;
    }
    vuvizuvivi::VuvizuviviLibrary library() const;
};

namespace fake {
using namespace vuvizuvivi;
inline int32_t init() { return FakeUnitState::current->initStatus; }
inline int32_t cleanup() {
    ++FakeUnitState::current->cleanups;
    return 0;
}
inline int32_t version(uint32_t* v) {
    *v = 0x01020304;
    return 0;
}
inline int32_t count(int32_t* n, int32_t* size) {
    *n = int32_t(FakeUnitState::current->units.size());
    *size = FakeUnitState::current->reportedSize;
    return 0;
}
inline int32_t descriptors(void* buffer, uint32_t length) {
    auto& units = FakeUnitState::current->units;
    // The buffer must have room for all units, otherwise nothing is written.
    if (length < units.size() * sizeof(VuvizuviviDeviceDescriptor)) return kVzBadArgument;
    auto* d = static_cast<VuvizuviviDeviceDescriptor*>(buffer);
    for (const auto& u : units) {
        std::memset(d, 0, sizeof(*d));
        d->size = 532;
        d->deviceNumber = u.number;
        d->vendorId = kVendorId;
        d->productId = u.productId;
        // Shorter names end in the zeros from memset. A name that fills the field has no
        // terminator, so the reader must stop at the field's end.
        std::memcpy(d->name, u.name.data(), std::min(u.name.size(), sizeof(d->name)));
        ++d;
    }
    return 0;
}
// The unit's address serves as a non-null handle that closing and messaging ignore. Only
// successful opens are counted.
inline int32_t openPipe(uint32_t number, VuvizuviviPipe* pipe) {
    for (auto& u : FakeUnitState::current->units)
        if (u.number == number && !u.openFails) {
            ++FakeUnitState::current->opens;
            *pipe = &u;
            return 0;
        }
    return kVzNotFound;
}
inline int32_t closePipe(VuvizuviviPipe) {
    ++FakeUnitState::current->closes;
    return 0;
}
// A request starts with its size at byte 0 and its id at byte 4, and its fields begin at byte 12.
// It is recorded before any failure is decided, so refused messages appear in sent too.
inline int32_t message(VuvizuviviPipe, const void* request, void* reply, uint32_t replySize, uint32_t* got) {
    FakeUnitState& s = *FakeUnitState::current;
    const auto* r = static_cast<const uint8_t*>(request);
    const uint32_t size = readU32(r), id = readU32(r + 4);
    FakeUnitState::Sent sent{id, {}};
    // A request of 24 bytes yields three words, read at 12, 16 and 20.
    for (uint32_t at = 12; at + 4 <= size; at += 4) sent.words.push_back(readU32(r + at));
    s.sent.push_back(sent);
    if (s.failing.count(id)) return kVzUnavailable;
    const bool defaultFormat = id == IM_AUDIO_GET_DEFAULT_FORMAT || id == IM_AUDIO_SET_DEFAULT_FORMAT;
    if (defaultFormat && s.refuseDefaultFormat) return kVzNotSupported;
    std::vector<uint32_t> words;
    switch (id) {
    case IM_ASIO_GET_FORMAT: words = {s.asioBits, 48000}; break;
    case IM_ASIO_GET_BUFFER_BOUNDS: words = {64, 4096, s.asioBuffer}; break;
    // The setters index the recorded words directly, so the request has to carry those fields.
    case IM_ASIO_SET_FORMAT: s.asioBits = sent.words[0]; break;
    case IM_ASIO_SET_PREFERRED_BUFFER_SIZE:
        // As the audio driver: taken, and no reply written.
        s.asioBuffer = sent.words[2];
        if (got) *got = 0;
        return 0;
    case IM_AUDIO_GET_PPQ: words = {s.ppq}; break;
    case IM_AUDIO_SET_PPQ: s.ppq = sent.words[0]; break;
    case IM_AUDIO_GET_DEFAULT_FORMAT:
    case IM_AUDIO_GET_FORMAT: words = {s.bits, s.rate}; break;
    case IM_AUDIO_SET_DEFAULT_FORMAT:
        // Stored first, so the reply echoes the new format and later queries return it.
        s.bits = sent.words[0];
        s.rate = sent.words[1];
        words = {s.bits, s.rate};
        break;
    default: return kVzNotSupported;
    }
    // A reply has the same 12-byte header: one word makes 16 bytes, and a setter without data
    // returns the header alone.
    std::vector<uint8_t> out(12 + 4 * words.size());
    writeU32(out.data(), uint32_t(out.size()));
    // One more than the asked id is enough for a caller that checks the reply to reject it.
    writeU32(out.data() + 4, s.wrongReplyId.count(id) ? id + 1 : id);
    for (size_t i = 0; i < words.size(); ++i) writeU32(out.data() + 12 + 4 * i, words[i]);
    // A small reply buffer gets the front part, and got tells how much was copied.
    const uint32_t n = std::min<uint32_t>(replySize, uint32_t(out.size()));
    if (reply) std::memcpy(reply, out.data(), n);
    if (got) *got = n;
    return 0;
}
}  // namespace fake

inline vuvizuvivi::VuvizuviviLibrary FakeUnitState::library() const {
    vuvizuvivi::VuvizuviviLibrary l;
    l.init = fake::init;
    l.cleanup = fake::cleanup;
    l.getVersion = fake::version;
    l.getDescriptorCount = fake::count;
    l.getDescriptors = fake::descriptors;
    l.openPipe = fake::openPipe;
    l.closePipe = fake::closePipe;
    l.message = fake::message;
    return l;
}

}  // namespace cp_test
