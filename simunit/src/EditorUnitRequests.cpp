// The Editor model's requests: one handler per operation.
#include "simunit/EditorUnit.h"

#include <msgpack.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "EditorUnitWire.h"

namespace simunit {

using namespace editorwire;

// Answers one editor request: the operation number picks a case that reads its arguments by
// numeric tag, changes the unit's state and may pack a reply. The whole switch runs under mutex_,
// so a case can change several members as one step. Notifications gathered in outbox_ are swapped
// out at the end of the locked part and sent once the lock is released. Refused and ignored
// requests leave their case with break, not return, so that this last step still runs. The reply
// stays empty for operations that answer nothing, for unknown ones and for invalid slots.
std::vector<uint8_t> EditorUnit::handle(uint8_t op, const UnitRequest& request) {
    std::vector<uint8_t> reply;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The flag makes one request fail: it is cleared before the early return, so the following
        // request is handled again. This return skips the swap at the end, so anything already in
        // outbox_ waits for a later request.
        if (failNext_) {
            failNext_ = false;
            return {};
        }
        Args args(request.args);
        // root() is null when the bytes do not unpack; find() hands null on and num() turns it
        // into 0. A request without usable arguments therefore reads as zeros, slot 0 included.
        // The pointer leads into args, which has to outlive it.
        const msgpack_object* a = args.root();
        auto slotArg = [&]() -> int { return int(num(find(a, 98))); };
        auto validSlot = [](int s) { return s >= 0 && s < kSlots; };
        Pack p;
        switch (op) {
        case 20:   // select a preset
            setlist_ = int32_t(num(find(a, 107)));
            preset_ = int32_t(num(find(a, 108)));
            modified_ = false;
            if (presetSource_) {
                std::string name;
                std::vector<uint8_t> form;
                // The old edit buffer stays when there is no source, when it answers false and
                // when it gives an empty form; the selection is confirmed all the same. name_ is
                // set after adoptFormLocked() so that the source's name stands whatever the
                // adoption left there. The callback runs with mutex_ held, so it must not call
                // handle() on the same thread.
                if (presetSource_(setlist_, preset_, name, form) && !form.empty()) {
                    editBuffer_ = std::move(form);
                    adoptFormLocked();
                    name_ = name;
                }
            }
            confirm(kPresetPlaying, setlist_, preset_);
            break;
        case 21:   // the whole edit buffer
            editBuffer_ = bytesOf(find(a, 110));
            adoptFormLocked();
            modified_ = true;
            echo(kEditBuffer, {});
            break;
        case 22:
            // A test's writer stands in for the sections the unit does not encode itself.
            if (formWriter_) {
                // The written form also becomes the edit buffer, so editBuffer_ matches what the
                // host is sent.
                editBuffer_ = formWriter_(assignmentsLocked());
                p.raw(editBuffer_);
            } else {
                p.raw(formLocked());
            }
            reply = p.take();
            break;
        case 23:
            p.map(5).key(107).i32(setlist_).key(108).i32(preset_).key(109).str(name_);
            p.key(117).boolean(modified_).key(83).array(1).u32(dspLoadLocked());
            reply = p.take();
            break;
        case 24: {
            const uint16_t id = uint16_t(num(find(a, 118)));
            // find() rather than operator[] keeps a query from creating the setting; an unknown id
            // is answered with a default Value.
            auto it = settings_.find(id);
            p.map(2).key(118).u32(id).key(119).value(it == settings_.end() ? Value() : it->second);
            reply = p.take();
            break;
        }
        case 25: {
            const uint16_t id = uint16_t(num(find(a, 118)));
            settings_[id] = valueOf(find(a, 119));
            // The preset's tempo, the current snapshot's too; the other settings are the unit's own.
            if (id == 16) {
                if (settings_[id].kind == Value::Float) snapshotTempo_[currentSnapshot_] = settings_[id].f;
                modified_ = true;
            }
            Pack e;
            e.map(1).key(106).map(2).key(118).u32(id).key(119).value(settings_[id]);
            echo(kSetting, e.take());
            break;
        }
        case 28: {
            const int s = slotArg();
            // The first and last slots are the ends of the flow, which packRecord() writes in a
            // form of their own, so they are not emptied. A request naming one is ignored without
            // an echo.
            if (validSlot(s) && s != 0 && s != kSlots - 1) {
                blocks_[s] = Block();
                for (auto& [n, sw] : switches_) {
                    // Items with a target stay even if their slot number matches. The others would
                    // go on pointing at a block that is gone.
                    std::erase_if(sw.items, [s](const Item& i) { return i.target.empty() && int(i.slot) == s; });
                }
                // Its parameters' controllers go with the block.
                clearParameterAssignmentsLocked(s);
                // Without this reset, a block placed here later could come up bypassed in a
                // snapshot because of the one just removed.
                for (SnapshotState& st : snapshotStates_) st.enabled[s] = true;
                modified_ = true;
                flowEcho(kTypeRemoved);
            }
            break;
        }
        case 30: {
            const int s = slotArg();
            if (validSlot(s) && blocks_[s].present) {
                // Tag 29 picks the list and tag 28 the place in it, counted from 0 within that
                // list. A negative index turns into a huge size_t and fails the bounds check
                // below.
                auto& list = flag(find(a, 29)) ? blocks_[s].params : blocks_[s].attributes;
                const size_t index = size_t(num(find(a, 28)));
                if (index < list.size()) {
                    list[index] = valueOf(find(a, 119));
                    keepInSnapshotLocked(std::make_tuple(uint32_t(s), flag(find(a, 29)), uint32_t(index)), list[index]);
                }
                modified_ = true;
                Pack e;
                e.map(2).key(121).u32(0).key(106).map(2).key(1).u32(uint32_t(s)).key(2).u32(uint32_t(index));
                echo(kKnob, e.take());
            }
            break;
        }
        case 33: {
            const uint32_t number = uint32_t(num(find(a, 102)));
            // Numbers start at 1 here, but the reply counts from 0: asking for switch 3 answers 2
            // under tag 102. operator[] creates a default switch when the number has no entry, so
            // the reply needs no special case.
            const Switch& sw = switches_[number];
            // MessagePack wants the entry count before the entries: 3 for tags 102, 65 and 67,
            // plus one each for a label and a colour. A switch with a label and no colour gives 4.
            p.map(3 + (sw.hasLabel ? 1 : 0) + (sw.hasColour ? 1 : 0));
            p.key(102).u32(number - 1).key(65).boolean(sw.momentary);
            if (sw.hasLabel) p.key(109).str(sw.label);
            if (sw.hasColour) p.key(66).u32(sw.colour);
            p.key(67).array(uint32_t(sw.items.size()));
            for (const Item& i : sw.items) {
                // The inner map under tag 69 runs on to the label two lines below: 98, 28, 29 and
                // 109 for kind 2, otherwise 98 and 109. Tags 59 and 66 then belong to the outer
                // map and complete its 4 entries with 68 and 69. A new tag needs the matching
                // count raised.
                p.map(4).key(68).u32(i.kind).key(69).map(i.kind == 2 ? 4 : 2).key(98).u32(i.slot);
                if (i.kind == 2) p.key(28).u32(i.param).key(29).boolean(i.modelParam);
                p.key(109).str(i.label).key(59).boolean(i.enabled).key(66).u32(i.colour);
            }
            reply = p.take();
            break;
        }
        case 36: {
            const auto key = std::make_tuple(uint32_t(slotArg()), flag(find(a, 29)), uint32_t(num(find(a, 28))));
            auto it = controllers_.find(key);
            // A parameter without an entry is answered with a default Controller, and the query
            // adds nothing to the map.
            const Controller c = it == controllers_.end() ? Controller() : it->second;
            p.map(3).key(0).u32(c.controller).key(2).value(c.min).key(3).value(c.max);
            reply = p.take();
            break;
        }
        case 37: {
            const int s = slotArg();
            const uint32_t controller = uint32_t(num(find(a, 74)));
            if (!validSlot(s)) break;
            // The presence of tag 95, whatever its value, marks a request about the block's
            // bypass. Without it the target is the parameter named by tags 28 and 29.
            if (find(a, 95) != nullptr) {
                Block& b = blocks_[s];
                // Changing a bypass from controller 1 to 2 takes no further place, so the limit is
                // tested when the block had no controller before.
                const bool newPlace = controller != 0 && b.bypassController == 0;
                if (newPlace && (controller == 1 || controller == 2) && controllersInUse() >= kMaxControllers) {
                    endpoint_.refuseCurrent(kLimitCode);
                    break;
                }
                if (controller >= 3 && controller <= 10) {
                    // The bypass on a footswitch controller (3..10 are footswitches 1..8).
                    Switch& sw = switches_[controller - 2];
                    if (sw.items.size() >= size_t(kSwitchItems)) {
                        endpoint_.refuseCurrent(kLimitCode);
                        break;
                    }
                    sw.items.push_back(item(1, uint32_t(s)));
                } else if (controller == 1 || controller == 2) {
                    b.bypassController = controller;
                    b.switchPosition = uint32_t(num(find(a, 95)));
                    b.switchWait = uint32_t(num(find(a, 96)));
                } else if (controller == 0) {
                    b.bypassController = 0;
                }
            } else {
                const bool modelParam = flag(find(a, 29));
                const uint32_t param = uint32_t(num(find(a, 28)));
                const auto key = std::make_tuple(uint32_t(s), modelParam, param);
                auto it = controllers_.find(key);
                // The former controller steers the rest: 0 means control begins, another nonzero
                // number means a move. Both limits are tested before the assignment changes, so a
                // refused move leaves the old one in force.
                const uint32_t was = it == controllers_.end() ? 0 : it->second.controller;
                if (controller != 0 && was == 0 && controllersInUse() >= kMaxControllers) {
                    endpoint_.refuseCurrent(kLimitCode);
                    break;
                }
                if (controller >= 3 && controller <= 10 && controller != was) {
                    const Switch& sw = switches_[controller - 2];
                    if (sw.items.size() >= size_t(kSwitchItems)) {
                        endpoint_.refuseCurrent(kLimitCode);
                        break;
                    }
                }
                // Moving from controller 4 to 7 takes the parameter's item off switch 2 here and
                // adds one to switch 5 further down. Naming the same controller again skips both
                // steps, so no second item appears.
                if (was >= 3 && was <= 10 && controller != was) {
                    std::erase_if(switches_[was - 2].items, [&](const Item& i) {
                        return i.kind == 2 && int(i.slot) == s && i.param == param && i.modelParam == modelParam;
                    });
                }
                // Called when control begins and skipped on a move, so values the snapshots
                // already hold for this parameter stay.
                if (controller != 0 && was == 0) initSnapshotValuesLocked(key);
                Controller& c = controllers_[key];
                // Just the number is written, so a range stored earlier by op 65 or 66 survives a
                // new or changed controller.
                c.controller = controller;
                if (controller >= 3 && controller <= 10 && controller != was) {
                    switches_[controller - 2].items.push_back(item(2, uint32_t(s), param, modelParam));
                }
                // Ending control drops the entry together with its min and max, as well as the
                // value each snapshot kept for the parameter.
                if (controller == 0) {
                    controllers_.erase(key);
                    for (SnapshotState& st : snapshotStates_) st.values.erase(key);
                }
            }
            modified_ = true;
            echo(kAssignment, {});
            break;
        }
        case 39:
        case 40: {
            int s = slotArg();
            if (!validSlot(s) || s == 0 || s == kSlots - 1) break;
            Block& b = blocks_[s];
            if (op == 39) {
                const msgpack_object* record = find(a, 99);
                // The record has the shape packRecord() writes, with the kind under 19 and the
                // body under 20. Kind 7 holds its model directly under 8, the others under 25
                // inside the header 24. A missing part gives 0, because find() accepts null.
                const msgpack_object* body = find(record, 20);
                b = Block();
                b.present = true;
                b.typed = num(find(record, 19)) == 7;
                b.model = uint32_t(b.typed ? num(find(body, 8)) : num(find(find(body, 24), 25)));
                b.type = uint32_t(num(find(body, 9)));
                b.enabled = true;
                for (SnapshotState& st : snapshotStates_) st.enabled[s] = true;
            } else {
                const uint32_t was = b.model;
                b.model = uint32_t(num(find(find(a, 100), 25)));
                b.present = true;
                auto type = modelTypes_.find(b.model);
                // When the new model has the same type, or no type is known for it, the block
                // keeps its other fields; the model and the two lists below are what changes.
                if (type != modelTypes_.end() && type->second != b.type) {
                    // Another kind of block: its record starts afresh; its bypass stays where it is.
                    Block fresh;
                    fresh.present = true;
                    fresh.model = b.model;
                    fresh.enabled = b.enabled;
                    fresh.type = type->second;
                    // This flag decides the packed shape: packRecord() writes a typed block as
                    // kind 7 and an untyped one as kind 6.
                    fresh.typed = type->second == 22;
                    fresh.bypassController = b.bypassController;
                    fresh.switchPosition = b.switchPosition;
                    fresh.switchWait = b.switchWait;
                    fresh.overThreshold = b.overThreshold;
                    b = fresh;
                }
                // Assignments are keyed by parameter index, which can mean something else in
                // another model. Choosing the same model again keeps them.
                if (b.model != was) clearParameterAssignmentsLocked(s);
            }
            if (auto known = modelDefaults_.find(b.model); known != modelDefaults_.end()) {
                b.params = known->second.first;
                b.attributes = known->second.second;
            } else {
                // A model without known defaults still gets entries, because op 30 changes
                // existing values and does not add any. The third follows from the model number:
                // 30 gives 30 % 7 = 2.
                b.params = {Value::real(0.5f), Value::real(0.25f), Value::integer(int64_t(b.model % 7))};
                b.attributes = {Value::boolean(false)};
            }
            modified_ = true;
            reply = blockReply(s);
            flowEcho(kTypeInserted);
            break;
        }
        case 41: {
            const int s = slotArg();
            if (validSlot(s) && blocks_[s].present) {
                blocks_[s].enabled = flag(find(a, 59));
                // When edits are not kept, the live block changes and the snapshot's own flag
                // stays as it was.
                if (snapshotEditsKeptLocked()) snapshotStates_[currentSnapshot_].enabled[s] = blocks_[s].enabled;
                // The LED of a switch carrying the bypass follows the block.
                for (auto& [n, sw] : switches_) {
                    for (Item& i : sw.items) {
                        if (i.kind == 1 && int(i.slot) == s) i.enabled = blocks_[s].enabled;
                    }
                }
                modified_ = true;
                flowEcho(kTypeEnabled);
            }
            break;
        }
        case 42: {
            const int s = slotArg();
            if (validSlot(s)) {
                const msgpack_object* in = find(a, 51);
                // Tag 51 wins when both are present; with neither, the route becomes 0.
                blocks_[s].route = uint32_t(num(in != nullptr ? in : find(a, 52)));
                modified_ = true;
                echo(kIo, {});
            }
            break;
        }
        case 45: {
            const int s = slotArg();
            if (validSlot(s)) {
                reply = blockReply(s);
            }
            break;
        }
        case 56:
        case 57: {
            // Switch indexes arrive 0-based here (op 33 asks 1-based).
            const uint32_t number = uint32_t(num(find(a, 102))) + 1;
            const int s = slotArg();
            if (!validSlot(s)) break;
            auto bypass = [s](const Item& i) { return i.kind == 1 && int(i.slot) == s; };
            // Op 57 takes the bypass off the named switch alone and leaves bypassController as it
            // is.
            if (op == 57) {
                std::erase_if(switches_[number].items, bypass);
                modified_ = true;
                echo(kAssignment, {});
                break;
            }
            Switch& sw = switches_[number];
            const bool already = std::any_of(sw.items.begin(), sw.items.end(), bypass);
            auto typedOn = [&](const Switch& w) {
                return std::any_of(w.items.begin(), w.items.end(),
                                   [&](const Item& i) { return i.kind == 1 && i.slot < uint32_t(kSlots) && blocks_[i.slot].typed; });
            };
            const bool typed = blocks_[s].typed;
            // A typed block needs an empty switch other than 9, and a switch carrying a typed
            // bypass takes no further one here. Index 8, which is switch 9, thus accepts an
            // untyped block and refuses a typed one. A bypass already on this switch skips the
            // tests, so repeating the request works even when the switch is full. The refusal
            // comes before the removals below, so the bypass keeps its old place.
            if (!already && (number < 1 || number > 9 || sw.items.size() >= size_t(kSwitchItems) || typedOn(sw) ||
                             (typed && (!sw.items.empty() || number == 9)))) {
                endpoint_.refuseCurrent(kLimitCode);
                break;
            }
            // A block's bypass sits in one place: the unit moves it.
            for (auto& [n, other] : switches_) {
                if (n != number) std::erase_if(other.items, bypass);
            }
            // Controllers 1 and 2 are the other place op 37 can give a bypass, so that one is
            // released too.
            blocks_[s].bypassController = 0;
            if (!already) sw.items.push_back(item(1, uint32_t(s)));
            modified_ = true;
            echo(kAssignment, {});
            break;
        }
        case 58: case 59: case 60: case 61: case 62: {
            // Op 33 goes by hasLabel and hasColour, not by the contents, so a label set to empty
            // text is still sent. Clearing has to reset the flag as well as the value.
            Switch& sw = switches_[uint32_t(num(find(a, 102))) + 1];
            if (op == 58) sw.momentary = flag(find(a, 65));
            if (op == 59) { sw.hasLabel = true; sw.label = text(find(a, 109)); }
            if (op == 60) { sw.hasLabel = false; sw.label.clear(); }
            if (op == 61) { sw.hasColour = true; sw.colour = uint32_t(num(find(a, 66))); }
            if (op == 62) { sw.hasColour = false; sw.colour = 0; }
            modified_ = true;
            echo(kAssignment, {});
            break;
        }
        case 65:
        case 66: {
            // operator[] creates a missing entry, so a range can arrive before its controller.
            Controller& c = controllers_[std::make_tuple(uint32_t(slotArg()), flag(find(a, 29)),
                                                          uint32_t(num(find(a, 28))))];
            (op == 65 ? c.min : c.max) = valueOf(find(a, 119));
            modified_ = true;
            break;
        }
        case 71: {
            const int32_t setlist = int32_t(num(find(a, 107)));
            const int32_t preset = int32_t(num(find(a, 108)));
            const std::string name = text(find(a, 109));
            stored_[{setlist, preset}] = name;
            if (presetSink_) presetSink_(setlist, preset, name, formWriter_ ? formWriter_(assignmentsLocked()) : formLocked());
            // The edit buffer is now the stored preset: a store into another
            // slot goes on playing from there.
            const bool moved = setlist != setlist_ || preset != preset_;
            setlist_ = setlist;
            preset_ = preset;
            name_ = name;
            modified_ = false;
            confirm(kPresetStored, setlist, preset);
            if (moved) {
                if (presetSource_) {
                    std::string playedName;
                    std::vector<uint8_t> playedForm;
                    // The source is asked as for a selection, but what it returns is dropped.
                    presetSource_(setlist, preset, playedName, playedForm);
                }
                confirm(kPresetPlaying, setlist, preset);
            }
            break;
        }
        case 76:
        case 77: {
            // Op 77 resets first and then shares the reply of op 76, so the list shows the values
            // after the reset. It is limited to ids 190 to 203, while op 76 lists every setting.
            if (op == 77) {
                resetGlobalEqLocked();
                Pack e;
                e.map(1).key(106).map(2).key(118).u32(190).key(119).value(settings_[190]);
                echo(kSetting, e.take());
            }
            std::vector<std::pair<uint16_t, Value>> list;
            for (const auto& [id, v] : settings_) {
                if (op == 76 || (id >= 190 && id <= 203)) list.emplace_back(id, v);
            }
            // The flag says whether the global EQ is on.
            const auto on = settings_.find(203);
            // The setting may arrive as a boolean, an integer or a float, so the three fields are
            // tested instead of the kind. A missing entry counts as off.
            const bool eqOn = on != settings_.end() && (on->second.b || on->second.i != 0 || on->second.f != 0.0f);
            p.map(2).key(63).boolean(eqOn).key(55).array(uint32_t(list.size()));
            for (const auto& [id, v] : list) p.map(2).key(118).u32(id).key(119).value(v);
            reply = p.take();
            break;
        }
        case 78: {
            const int s = slotArg();
            if (validSlot(s)) {
                cursor_ = uint32_t(s);
                Pack e;
                e.map(1).key(106).map(1).key(1).u32(cursor_);
                echo(kCursor, e.take());
            }
            break;
        }
        case 85:
            p.raw(globalBlob_);
            reply = p.take();
            break;
        case 86:
            globalBlob_ = bytesOf(find(a, 110));
            break;
        case 88: {
            // The index wraps into the four snapshots, so 5 selects 1, whereas ops 89 and 98
            // ignore anything above 3. The recall takes no index, so the member must be set first.
            currentSnapshot_ = uint32_t(num(find(a, 92))) % 4;
            recallSnapshotLocked();
            // The preset holds the snapshot it plays.
            modified_ = true;
            // The unit reports the switch as it reports one made on its panel.
            echo(kSnapshotSwitching, {});
            Pack e;
            e.map(1).key(92).u32(currentSnapshot_);
            echo(kSnapshotSwitched, e.take());
            break;
        }
        case 89: {
            const uint32_t i = uint32_t(num(find(a, 92)));
            if (i < 4) {
                snapshots_[i].name = text(find(a, 109));
                modified_ = true;
                echo(kSnapshotRenamed, {});
            }
            break;
        }
        case 90:
            // A snapshot is spread over four members sharing one index. Anything added per
            // snapshot has to be copied here and pasted in op 91.
            clipboard_ = snapshots_[currentSnapshot_];
            clipboardEntry_ = snapshotEntries_[currentSnapshot_];
            clipboardTempo_ = snapshotTempo_[currentSnapshot_];
            clipboardState_ = snapshotStates_[currentSnapshot_];
            break;
        case 91:
            snapshots_[currentSnapshot_] = clipboard_;
            snapshotEntries_[currentSnapshot_] = clipboardEntry_;
            snapshotTempo_[currentSnapshot_] = clipboardTempo_;
            // Values of parameters no longer controlled stay behind.
            for (const auto& [key, v] : clipboardState_.values)
                if (controllers_.count(key) != 0) snapshotStates_[currentSnapshot_].values[key] = v;
            // The bypass flags are copied whole, unlike the values, since each slot has one
            // whether or not a controller is assigned.
            std::copy(std::begin(clipboardState_.enabled), std::end(clipboardState_.enabled),
                      std::begin(snapshotStates_[currentSnapshot_].enabled));
            // Up to here the paste has changed the stored snapshot; the recall applies it.
            recallSnapshotLocked();
            modified_ = true;
            echo(kSnapshotPasted, {});
            break;
        case 96:
        case 97: {
            const int s = slotArg();
            if (validSlot(s)) {
                if (op == 96) blocks_[s].switchPosition = uint32_t(num(find(a, 95)));
                if (op == 97) blocks_[s].switchWait = uint32_t(num(find(a, 96)));
                // The preset keeps where the toe switches.
                modified_ = true;
            }
            break;
        }
        case 98: {
            const uint32_t i = uint32_t(num(find(a, 92)));
            if (i < 4) {
                snapshots_[i].colour = uint32_t(num(find(a, 66)));
                modified_ = true;
                echo(kSnapshotColour, {});
            }
            break;
        }
        case 99:
            p.map(1).key(63).boolean(midiClock_);
            reply = p.take();
            break;
        case 102: {
            const int s = slotArg();
            if (validSlot(s)) {
                blocks_[s].snapshotBypass = flag(find(a, 59));
                modified_ = true;
                echo(kSnapshotBypass, {});
            }
            break;
        }
        default:
            break;
        }
        // out is empty at this point, so the swap also clears outbox_ and a notification is not
        // sent twice.
        out.swap(outbox_);
    }
    // Sent without the lock: a receiver calling handle() on this thread would otherwise wait on
    // mutex_ for ever.
    for (auto& [code, data] : out) notify_.send(code, data);
    return reply;
}

}  // namespace simunit
