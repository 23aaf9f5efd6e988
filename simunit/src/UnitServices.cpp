/*
 * Connects the services of a simulated unit to each other and to its ports. Presets pass between
 * the Editor and the Librarian through callbacks, so selecting or storing on one side acts on the
 * other. Bytes arriving on ports 0 and 1 go through a mode service into the matching endpoint,
 * whose answers are written back to the same port, while port 2 carries the notifications of both.
 */
#include "simunit/UnitServices.h"

namespace simunit {

UnitServices::UnitServices(SimUnit& unit) {
    // A slot selected on the Editor service plays what the library holds there.
    editor.setPresetSource([this](int32_t setlist, int32_t preset, std::string& name, std::vector<uint8_t>& form) {
        return librarian.play(setlist, preset, name, form);
    });
    editor.setPresetSink([this](int32_t setlist, int32_t preset, const std::string& name,
                                const std::vector<uint8_t>& form) {
        // A negative number would wrap in the cast, -1 becoming 4294967295, so such a store is
        // dropped.
        if (setlist >= 0 && preset >= 0) librarian.setPreset(uint32_t(setlist), uint32_t(preset), name, form);
    });
    librarian.setPlayedRewritten([this](const std::string& name, const std::vector<uint8_t>& form) {
        editor.setEditBuffer(form);
        editor.setPresetName(name);
        editor.setModified(false);
    });
    // A rename of the slot playing names the preset played; it stays as edited.
    librarian.setPlayedRenamed([this](const std::string& name) { editor.setPresetName(name); });
    for (size_t i = 0; i < unit.portCount(); ++i) {
        modes_.push_back(std::make_unique<PortModeService>(unit.port(i)));
    }
    // With fewer than three ports the preset callbacks work, but no endpoint gets a sender or a
    // stream.
    if (modes_.size() < 3) return;
    BspPeer& editorPort = unit.port(0);
    BspPeer& librarianPort = unit.port(1);
    BspPeer& notifyPort = unit.port(2);
    editorEndpoint.setSender([&editorPort](std::vector<uint8_t> b) { editorPort.write(b); });
    librarianEndpoint.setSender([&librarianPort](std::vector<uint8_t> b) { librarianPort.write(b); });
    notify.setSender([&notifyPort](std::vector<uint8_t> b) { notifyPort.write(b); });
    editorEndpoint.setNotifyRoute(&notify, 20);
    librarianEndpoint.setNotifyRoute(&notify, 1);
    modes_[0]->setStreamSink([this](BspPeer&, std::vector<uint8_t> b) { editorEndpoint.feed(b); });
    modes_[1]->setStreamSink([this](BspPeer&, std::vector<uint8_t> b) { librarianEndpoint.feed(b); });
}

UnitServices::~UnitServices() {
    // The sinks capture this, so they are detached before the mode services go.
    for (auto& m : modes_) m->setStreamSink(nullptr);
    modes_.clear();
}

}  // namespace simunit
