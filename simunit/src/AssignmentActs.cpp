/*
 * Plays changes made at the unit itself: an act that alters stored state first updates the editor
 * model, then packs a map with numeric keys and passes it to send with a message code. The model
 * goes first because several messages name only a switch or slot and leave out the new values.
 * Model footswitches are numbered from 1, while key 70 carries the number less one. Switch items
 * repeat some block state, so acts that touch a block's bypass also update the switches that hold
 * it.
 */
#include "simunit/AssignmentActs.h"

#include "UnitSupport.h"

#include <algorithm>

namespace simunit {
namespace {

using support::kTypeEnabled;
using support::kTypeInserted;
using support::kTypeMoved;

// Items of kind 1 are a slot's bypass; kind 2 items are parameter assignments and never match,
// even on the same slot.
bool isBypassOf(const EditorUnit::Item& i, uint32_t slot) { return i.kind == 1 && i.slot == slot; }

}  // namespace

// Any other kind packs as nil, so the key written before it still gets a value. Integers are
// narrowed to 32 bits.
void AssignmentActs::value(UnitPacker& p, const Value& v) {
    switch (v.kind) {
    case Value::Bool: p.boolean(v.b); break;
    case Value::Int: p.i32(int32_t(v.i)); break;
    case Value::Float: p.f32(v.f); break;
    default: p.nil(); break;
    }
}

// Zero on either side means no switch, so this also serves for a plain assign or unassign. Moving
// slot 4 from switch 2 to 5 sends code 33 with key 70 = 1, then code 31 with key 70 = 4.
void AssignmentActs::moveBypass(uint32_t slot, uint32_t from, uint32_t to) {
    if (from != 0) {
        auto sw = model_.footswitch(from);
        std::erase_if(sw.items, [&](const EditorUnit::Item& i) { return isBypassOf(i, slot); });
        model_.setFootswitch(from, sw);
        UnitPacker p;
        p.map(2).key(70).u32(from - 1).key(98).u32(slot);
        send(33, p.take());
    }
    if (to != 0) {
        auto sw = model_.footswitch(to);
        EditorUnit::Item item;
        item.kind = 1;
        item.slot = slot;
        // The item starts with the block's current state; blockEnabled keeps the two equal
        // afterwards.
        item.enabled = model_.block(int(slot)).enabled;
        sw.items.push_back(item);
        model_.setFootswitch(to, sw);
        UnitPacker p;
        p.map(2).key(70).u32(to - 1).key(98).u32(slot);
        send(31, p.take());
    }
}

// Sends the message alone and leaves the model as it is. from must be at least 1, or the unsigned
// subtraction wraps.
void AssignmentActs::reportUnassigned(uint32_t slot, uint32_t from) {
    UnitPacker p;
    p.map(2).key(70).u32(from - 1).key(98).u32(slot);
    send(33, p.take());
}

void AssignmentActs::assignController(uint32_t slot, bool modelParam, uint32_t param, uint32_t controller, Value min,
                                      Value max) {
    // Read before setController replaces it, since it tells which switch still holds the old item.
    const EditorUnit::Controller was = model_.controller(slot, modelParam, param);
    auto isThis = [&](const EditorUnit::Item& i) {
        return i.kind == 2 && i.slot == slot && i.param == param && i.modelParam == modelParam;
    };
    // Controllers 3 to 10 are footswitches 1 to 8, so controller 5 is switch 3. Other values have
    // no item list to update.
    if (was.controller >= 3 && was.controller <= 10) {
        auto sw = model_.footswitch(was.controller - 2);
        std::erase_if(sw.items, isThis);
        model_.setFootswitch(was.controller - 2, sw);
    }
    EditorUnit::Controller c;
    c.controller = controller;
    // A nil limit keeps the Controller's default, and the message below reports that default
    // rather than nil.
    if (min.kind != Value::Nil) c.min = min;
    if (max.kind != Value::Nil) c.max = max;
    model_.setController(slot, modelParam, param, c);
    if (controller >= 3 && controller <= 10) {
        auto sw = model_.footswitch(controller - 2);
        EditorUnit::Item item;
        item.kind = 2;
        item.slot = slot;
        item.param = param;
        item.modelParam = modelParam;
        sw.items.push_back(item);
        model_.setFootswitch(controller - 2, sw);
    }
    UnitPacker p;
    p.map(7).key(98).u32(slot).key(28).u32(param).key(29).boolean(modelParam).key(59).boolean(controller != 0);
    p.key(74).u32(controller).key(72);
    value(p, c.min);
    p.key(73);
    value(p, c.max);
    send(34, p.take());
}

void AssignmentActs::bypassOnToe(uint32_t slot, uint32_t controller, uint32_t position, uint32_t wait,
                                 std::optional<uint32_t> overThreshold) {
    // The bypass leaves whichever switches hold it, without a code 33 message for them.
    for (uint32_t n = 1; n <= 9; ++n) {
        auto sw = model_.footswitch(n);
        if (std::erase_if(sw.items, [&](const EditorUnit::Item& i) { return isBypassOf(i, slot); }) != 0)
            model_.setFootswitch(n, sw);
    }
    auto b = model_.block(int(slot));
    b.bypassController = controller;
    b.switchPosition = position;
    b.switchWait = wait;
    b.overThreshold = overThreshold.value_or(0) != 0;
    model_.setBlock(int(slot), b);
    UnitPacker p;
    // The map's size must match the pairs that follow: key 97 is the sixth and is left out without
    // a threshold. A threshold of 0 is still sent, though the model stores false for both cases.
    p.map(overThreshold ? 6 : 5).key(98).u32(slot).key(59).boolean(true).key(74).u32(controller);
    p.key(95).u32(position).key(96).u32(wait);
    if (overThreshold) p.key(97).u32(*overThreshold);
    send(34, p.take());
}

void AssignmentActs::switchProperties(uint32_t number, bool momentary, std::optional<std::string> label,
                                      std::optional<uint32_t> colour) {
    auto sw = model_.footswitch(number);
    sw.momentary = momentary;
    sw.hasLabel = label.has_value();
    sw.label = label.value_or("");
    sw.hasColour = colour.has_value();
    sw.colour = colour.value_or(0);
    model_.setFootswitch(number, sw);
    // Only the switch index travels; label, colour and momentary are found in the model.
    UnitPacker p;
    p.map(1).key(70).u32(number - 1);
    send(37, p.take());
}

void AssignmentActs::switchState(uint32_t number, bool enabled, uint32_t colour) {
    auto sw = model_.footswitch(number);
    // Changes every item on the switch, whatever its kind, but not the blocks' own enabled state.
    for (auto& i : sw.items) {
        i.enabled = enabled;
        i.colour = colour;
    }
    model_.setFootswitch(number, sw);
    UnitPacker p;
    p.map(1).key(70).u32(number - 1);
    send(41, p.take());
}

void AssignmentActs::blockEnabled(uint32_t slot, bool enabled) {
    auto b = model_.block(int(slot));
    b.enabled = enabled;
    model_.setBlock(int(slot), b);
    // More than one switch may hold this bypass, so all nine are searched and only changed ones
    // are written back.
    for (uint32_t n = 1; n <= 9; ++n) {
        auto sw = model_.footswitch(n);
        bool changed = false;
        for (auto& i : sw.items) {
            if (isBypassOf(i, slot)) {
                i.enabled = enabled;
                changed = true;
            }
        }
        if (changed) model_.setFootswitch(n, sw);
    }
    UnitPacker p;
    p.map(3).key(82).u32(0).key(121).u32(kTypeEnabled).key(106).map(2).key(98).u32(slot).key(59).boolean(enabled);
    send(26, p.take());
}

void AssignmentActs::blockMoved(uint32_t from, uint32_t to) {
    model_.swapBlocks(int(from), int(to));
    UnitPacker p;
    p.map(3).key(82).u32(0).key(121).u32(kTypeMoved).key(106).map(2).key(75).u32(from).key(76).u32(to);
    send(26, p.take());
}

void AssignmentActs::newModel(uint32_t slot, uint32_t model) {
    // Compare before the model number is overwritten below. Inserting the same model again keeps
    // its parameter assignments.
    if (model_.block(int(slot)).model != model) model_.clearParameterAssignments(int(slot));
    auto b = model_.block(int(slot));
    b.present = true;
    b.model = model;
    // The third parameter varies with the model number: model 10 gives 3.
    b.params = {Value::real(0.5f), Value::real(0.25f), Value::integer(int64_t(model % 7))};
    b.attributes = {Value::boolean(false)};
    model_.setBlock(int(slot), b);
    UnitPacker p;
    p.map(3).key(82).u32(0).key(121).u32(kTypeInserted).key(106).map(1).key(98).u32(slot);
    send(26, p.take());
}

void AssignmentActs::knob(uint32_t slot, uint32_t param, bool modelParam, Value v) {
    model_.setParam(int(slot), param, modelParam, v);
    UnitPacker p;
    // Key 106 opens an inner map of four pairs, the last being key 119 with the value.
    p.map(2).key(121).u32(0).key(106).map(4).key(98).u32(slot).key(28).u32(param).key(29).boolean(modelParam);
    p.key(119);
    value(p, v);
    send(30, p.take());
}

void AssignmentActs::cursor(uint32_t slot) {
    UnitPacker p;
    p.map(1).key(106).map(1).key(98).u32(slot);
    send(39, p.take());
}

void AssignmentActs::snapshotSwitch(uint8_t index) {
    model_.selectSnapshot(index);
    // Code 42 goes out with an empty body, ahead of code 46 with the index.
    send(42, {});
    UnitPacker p;
    p.map(1).key(92).u32(index);
    send(46, p.take());
}

void AssignmentActs::pedalState(uint32_t state) {
    UnitPacker p;
    p.map(1).key(91).u32(state);
    send(40, p.take());
}

}  // namespace simunit
