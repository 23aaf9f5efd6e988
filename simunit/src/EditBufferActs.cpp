/*
 * Performs edits as if made on the unit's own panel. Each act first changes the Editor model and
 * then sends the matching notification, so a host that reads back on hearing of it finds the new
 * state. Input outside the model's range leaves the model alone, but the notification is still
 * sent.
 */
#include "simunit/EditBufferActs.h"

namespace simunit {

void EditBufferActs::loadPreset(std::vector<uint8_t> form, const std::string& name, int32_t setlist,
                                int32_t preset) {
    model_.setEditBuffer(std::move(form));
    model_.setPresetName(name);
    model_.setLocation(setlist, preset);
    model_.setModified(false);
    // Sub-code 0 on the wire: a preset loaded on the unit.
    notify_.presetLoad(0);
}

void EditBufferActs::ioChanged(uint32_t slot, uint32_t route) {
    // Only the first and last slots store a route. In the message, key 51 carries the route for
    // slot 0 and key 52 for other slots.
    if (slot == 0 || slot == EditorUnit::kSlots - 1) {
        EditorUnit::Block b = model_.block(int(slot));
        b.route = route;
        model_.setBlock(int(slot), b);
    }
    UnitPacker p;
    p.map(1).key(106).map(2).key(98).u32(slot).key(slot == 0 ? 51 : 52).u32(route);
    notify_.send(27, p.take());
}

void EditBufferActs::snapshotRenamed(uint8_t snapshot, const std::string& name) {
    EditorUnit::Snapshot s = model_.snapshot(snapshot);
    s.name = name;
    model_.setSnapshot(snapshot, s);
    UnitPacker p;
    p.map(2).key(92).u32(snapshot).key(109).str(name);
    notify_.send(43, p.take());
}

void EditBufferActs::snapshotPasted(uint8_t source, uint8_t target) {
    // Copies the whole snapshot record, name and colour included.
    model_.setSnapshot(target, model_.snapshot(source));
    UnitPacker p;
    p.map(2).key(92).u32(source).key(93).u32(target);
    notify_.send(44, p.take());
}

void EditBufferActs::snapshotsSwapped(std::vector<uint8_t> pair) {
    if (pair.size() == 2) {
        // A copy is needed, because the next line overwrites this snapshot. A list that is not a
        // pair changes nothing but is sent as given.
        const EditorUnit::Snapshot first = model_.snapshot(pair[0]);
        model_.setSnapshot(pair[0], model_.snapshot(pair[1]));
        model_.setSnapshot(pair[1], first);
    }
    UnitPacker p;
    p.map(1).key(92).array(uint32_t(pair.size()));
    for (uint8_t s : pair) p.u32(s);
    notify_.send(45, p.take());
}

void EditBufferActs::snapshotColour(uint8_t snapshot, uint8_t colour) {
    EditorUnit::Snapshot s = model_.snapshot(snapshot);
    s.colour = colour;
    model_.setSnapshot(snapshot, s);
    UnitPacker p;
    p.map(2).key(92).u32(snapshot).key(66).u32(colour);
    notify_.send(48, p.take());
}

void EditBufferActs::snapshotBypass(uint32_t slot, bool follows) {
    // Checked here because the slot is unsigned on the wire while the model takes an int.
    if (slot < uint32_t(EditorUnit::kSlots)) {
        EditorUnit::Block b = model_.block(int(slot));
        b.snapshotBypass = follows;
        model_.setBlock(int(slot), b);
    }
    UnitPacker p;
    p.map(2).key(98).u32(slot).key(59).boolean(follows);
    notify_.send(51, p.take());
}

}  // namespace simunit
