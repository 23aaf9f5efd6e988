#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simunit/EditorUnit.h"
#include "simunit/ServiceUnit.h"

// Things done on the unit's panel that change its edit buffer, each sent as
// the notification the unit makes for it: a preset loaded, the input or
// output route, snapshot names, copies, swaps and colours, and a block's
// snapshot bypass. The model changes first (edit-buffer bytes replaced on a
// load, route, snapshot or block state otherwise), then the notification
// leaves.
namespace simunit {

class EditBufferActs {
public:
    EditBufferActs(EditorUnit& model, NotifySource& notify) : model_(model), notify_(notify) {}

    // Code 23 (sub-code 1000) after the model took the preset's form bytes.
    void loadPreset(std::vector<uint8_t> form, const std::string& name, int32_t setlist, int32_t preset);
    void ioChanged(uint32_t slot, uint32_t route);                      // 27
    void snapshotRenamed(uint8_t snapshot, const std::string& name);    // 43
    void snapshotPasted(uint8_t source, uint8_t target);                // 44
    void snapshotsSwapped(std::vector<uint8_t> pair);                   // 45 (any count, for bad shapes)
    void snapshotColour(uint8_t snapshot, uint8_t colour);              // 48
    void snapshotBypass(uint32_t slot, bool follows);                   // 51

private:
    EditorUnit& model_;
    NotifySource& notify_;
};

}  // namespace simunit
