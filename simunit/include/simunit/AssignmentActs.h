#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "simunit/EditorUnit.h"
#include "simunit/ServiceUnit.h"

// What the player does on the unit's panel to assignments, blocks, the
// cursor and snapshots: each act changes the Editor model as the unit does
// and sends the notifications the unit makes for it. Switch numbers are
// 1-based here; payloads carry them 0-based (key 70).
namespace simunit {

class AssignmentActs {
public:
    using Value = EditorUnit::Value;

    AssignmentActs(EditorUnit& model, NotifySource& notify) : model_(model), notify_(notify) {}

    // A block's bypass moved between footswitches (0: none): 33 for the old
    // switch, then 31 for the new one.
    void moveBypass(uint32_t slot, uint32_t from, uint32_t to);
    // Code 33 alone, the model left as it is (the unit still lists the block).
    void reportUnassigned(uint32_t slot, uint32_t from);
    // A block parameter put under a controller (0: taken off): code 34.
    void assignController(uint32_t slot, bool modelParam, uint32_t param, uint32_t controller, Value min = {},
                          Value max = {});
    // A block's bypass on the toe switch of pedal 1 or 2: code 34 without a parameter.
    void bypassOnToe(uint32_t slot, uint32_t controller, uint32_t position, uint32_t wait,
                     std::optional<uint32_t> overThreshold = std::nullopt);
    // Momentary mode, custom label and colour of a footswitch: code 37.
    void switchProperties(uint32_t number, bool momentary, std::optional<std::string> label,
                          std::optional<uint32_t> colour);
    // The LEDs of a footswitch's assignments: code 41.
    void switchState(uint32_t number, bool enabled, uint32_t colour);
    // Flow events (code 26, group 0): enabled (2019), moved (2015), new model (2012).
    void blockEnabled(uint32_t slot, bool enabled);
    void blockMoved(uint32_t from, uint32_t to);
    void newModel(uint32_t slot, uint32_t model);
    // A knob turned: code 30 with the value.
    void knob(uint32_t slot, uint32_t param, bool modelParam, Value value);
    void cursor(uint32_t slot);                   // 39
    void snapshotSwitch(uint8_t index);           // the model selects it, then 42 and 46
    void pedalState(uint32_t state);              // 40

private:
    void send(uint32_t code, std::vector<uint8_t> data) { notify_.send(code, data); }
    static void value(UnitPacker& p, const Value& v);

    EditorUnit& model_;
    NotifySource& notify_;
};

}  // namespace simunit
