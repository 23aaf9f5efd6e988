// Footswitch and controller assignments changed from the editor: checked
// against the unit's limits, sent, read back, stored and announced.
#include <mutex>

#include "EditBufferKeys.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "servicemaps/KasmoDeviceNames.h"
#include "services/KasmoEditorReplies.h"
#include "services/KasmoEditorService.h"

using namespace editbuffer_keys;

namespace {

// An assignment's switch number falls into one of two ranges: 1 to 9 are footswitches, 14 and 15
// are toe switches. Zero is in neither and means no switch. The ranges are counted apart: a
// footswitch takes a place in switchAssignments, a toe switch one in controllerAssignments.
bool isToeSwitch(uint32_t fs) { return fs == 14 || fs == 15; }
bool isFootswitch(uint32_t fs) { return fs >= 1 && fs <= 9; }
// Controllers 3 to 10 are footswitches 1 to 8 under another number: controller c is switch c - 2
// and is counted at switchAssignments[c - 3]. Controller 5, for example, is switch 3 at index 2.
// Footswitch 9 has no controller number in this range.
bool isSwitchController(uint32_t c) { return c >= 3 && c <= 10; }

// These three belong to the switch itself, not to one assignment on it, so both setters route them
// through switchAttribute, which also updates the other assignments of the same switch.
bool switchAttributeName(const std::string& a) {
    return a == "@fs_momentary" || a == "@fs_customlabel" || a == "@fs_customcolor";
}

}  // namespace

// Makes a direct call on the editor service and returns its answer. It waits for sender_ to drain
// first, and does so before taking serviceMutex_, so the mutex is not held during the wait.
// Offline it returns 0 without calling send; with no unit online it returns kNotOnline.
int32_t KasmoEditBufferContext::request(const std::function<int32_t(KasmoEditorService&)>& send) {
    sender_.waitUntilDrained();
    int32_t status = offline_ ? 0 : kNotOnline;
    {
        Lock hold(serviceMutex_);
        if (!isOnline()) return status;
        status = send(*editorService_.load());
    }
    // Reached only when the service was really called, and after serviceMutex_ is released.
    unitAnswered(status);
    return status;
}

// Takes a zero-based index, so switch 1 is 0. Unlike request it does not wait for the queue to
// drain: setFootswitchValue calls it from the completion of a queued request.
int32_t KasmoEditBufferContext::readSwitchRecord(uint8_t switchIndex, KasmoSwitchAssignments& record) {
    // Cleared before the early return below, because offline that return is 0 as well. A caller
    // therefore can't take a non-negative status as proof that entries were read and has to look
    // at present and at the entry it finds.
    record.clear();
    int32_t status = offline_ ? 0 : kNotOnline;
    {
        Lock hold(serviceMutex_);
        if (!isOnline()) return status;
        status = editorService_.load()->getSwitchAssignments(switchIndex, record);
    }
    unitAnswered(status);
    return status;
}

// Finds the record entry for one assignment. The callers pass kind 1 for a block on a footswitch
// and kind 2 for a parameter on a switch controller. The result is an index into entries, or -1,
// which writeSwitchRecord ignores.
int32_t KasmoEditBufferContext::findEntry(const KasmoSwitchAssignments& record, int32_t kind, uint16_t target,
                                          uint8_t isModelParam, int32_t paramIndex) {
    // The count comes with the record, so it is capped at the array's size before it bounds the
    // loop.
    const uint32_t n = record.count < KasmoSwitchAssignments::kMaxEntries ? record.count
                                                                           : KasmoSwitchAssignments::kMaxEntries;
    for (uint32_t i = 0; i < n; ++i) {
        const auto& e = record.entries[i];
        if (e.kind != kind || e.target != target) continue;
        // A block is identified by its target alone, but one block can have several parameters on
        // the same switch, so kind 2 must also match the parameter. The flags are compared as
        // booleans since different non-zero values mean the same.
        if (kind == 2 && ((e.isModelParam != 0) != (isModelParam != 0) || e.paramIndex != paramIndex)) continue;
        return int32_t(i);
    }
    return -1;
}

// Stores what the unit recorded for one assignment under prefix. Momentary, custom label and
// custom colour come from the record as a whole, while label, LED colour and enabled state come
// from the chosen entry. It takes no lock itself; both callers hold modelMutex_.
void KasmoEditBufferContext::writeSwitchRecord(const JxString& group, const JxString& prefix,
                                               const KasmoSwitchAssignments& record, int32_t entry) {
    if (entry < 0 || uint32_t(entry) >= KasmoSwitchAssignments::kMaxEntries) return;
    const auto& e = record.entries[entry];
    preset_.setParamValue(-1, group, join(prefix, "@fs_momentary"), record.momentary != 0, true);
    preset_.setParamValue(-1, group, join(prefix, "@fs_label"), e.label, true);
    preset_.setParamValue(-1, group, join(prefix, "@fs_ledcolor"), uint32_t(e.colour), true);
    preset_.setParamValue(-1, group, join(prefix, "@fs_enabled"), e.enabled != 0, true);
    // A custom label or colour the record does not have is removed, not skipped, or a value from
    // an earlier switch would stay in the preset.
    if (record.hasCustomLabel) {
        preset_.setParamValue(-1, group, join(prefix, "@fs_customlabel"), record.customLabel, true);
    } else {
        preset_.removeParam(-1, group, join(prefix, "@fs_customlabel"));
    }
    if (record.hasCustomColor) {
        preset_.setParamValue(-1, group, join(prefix, "@fs_customcolor"), uint32_t(record.customColor), true);
    } else {
        preset_.removeParam(-1, group, join(prefix, "@fs_customcolor"));
    }
}

// The switch's own settings (momentary, custom label, custom colour): sent
// for switchNumber, stored under key, then copied to every other assignment
// the switch carries.
int32_t KasmoEditBufferContext::switchAttribute(const char* group, uint32_t switchNumber, const JxString& key,
                                                const JxString& attribute, const JxVariant& value) {
    const std::string a = str(attribute);
    // switchNumber counts from 1 and the service from 0. The subtraction can't wrap:
    // setFootswitchValue passes 1 to 9, and setControllerValue passes current - 2 for controllers
    // 3 to 10, which gives 1 to 8.
    const uint8_t index = uint8_t(switchNumber - 1);
    // Tested before the preset is touched, so an edit that can't be sent leaves no trace in it.
    if (!offline_ && !isOnline()) return kNotOnline;
    {
        Lock hold(modelMutex_);
        if (!present(value)) preset_.removeParam(-1, group, key);
        else preset_.setParamValue(-1, group, key, value, true);
        // The unit counts any edit it is sent as a change, one to the value it holds too.
        preset_.setModified(true);
    }
    // One switch can carry blocks and parameters at once, so both groups are updated, whichever of
    // them the edit came from. Each call takes modelMutex_ itself, which is why the block above
    // ends first.
    postImplicit(kFootswitch, switchNumber, attribute, value);
    postImplicit(kController, switchNumber, attribute, value);
    const JxString owner(group);
    return queueRequest(
        [a, index, value](KasmoEditorService& e) {
            if (a == "@fs_momentary") return e.setFootswitchMomentary(index, value.toBool());
            if (a == "@fs_customlabel") {
                if (!present(value)) return e.clearFootswitchLabel(index);
                return e.setFootswitchLabel(index, textOf(value));
            }
            // Colour 0 means no custom colour and goes out as a clear request, not as a colour of
            // value 0.
            const uint32_t colour = value.toUInt32();
            return colour != 0 ? e.setFootswitchColor(index, colour) : e.clearFootswitchColor(index);
        },
        [this, owner, key](int32_t status) { assignmentFailed(owner, key, status); });
}

// Completion shared by the assignment edits, called for success too: a status of 0 or more is
// reported as taken. A failure is reported, but only a refusal by the unit also refreshes the
// assignments, since then the preset, changed before sending, differs from the unit.
void KasmoEditBufferContext::assignmentFailed(const JxString& group, const JxString& key, int32_t status) {
    if (status >= 0) return reportUnitEditTaken(group, key);
    reportUnitEditFailed(group, key, status);
    if (refusedByUnit(status)) refreshAssignmentsAfterQueuedEdits(true);
}

void KasmoEditBufferContext::postImplicit(const char* group, uint32_t switchNumber, const JxString& attribute,
                                          const JxVariant& value) {
    // The changed keys are collected under modelMutex_ and announced after it is released, so no
    // notification goes out with the lock held.
    JxArray<JxString> changed;
    {
        Lock hold(modelMutex_);
        preset_.setAssignmentAttribute(group, switchNumber, attribute, present(value) ? value : JxVariant(), &changed);
    }
    for (uint32_t i = 0; i < changed.count(); ++i) postParamChanged(2, -1, group, changed.at(i), value, true);
}

int32_t KasmoEditBufferContext::setFootswitchValue(const JxString& key, const JxVariant& value, bool checkOnly) {
    // An empty key stands for the whole group. With checkOnly set nothing may be cleared, so the
    // call goes on to the ordinary path checks instead.
    if (key.isEmpty() && !checkOnly) return clearFootswitchAssignments();
    int32_t dsp = -1;
    JxString block, attribute, extra;
    splitParamPath(key, dsp, block, attribute, extra);
    const std::string a = str(attribute);
    // For block3 this gives "dsp0.block3", the parent of that block's footswitch attributes; its
    // switch number is then at "dsp0.block3.@fs_index".
    const JxString prefix = join("dsp0", block);

    uint16_t id = kNoBlock;
    uint32_t current = 0;
    bool typed = false;
    KasmoResourceUsage usage;
    {
        Lock hold(modelMutex_);
        if (dsp != 0 || !blockIdForName(block, id)) return kBadKey;
        JxVariant v;
        if (preset_.getParamValue(-1, kFootswitch, join(prefix, "@fs_index"), v)) current = v.toUInt8();
        JxVariant type;
        // Set for a block whose @type is 4. Such a block needs a footswitch to itself: it can't
        // join a switch already in use, and once placed its switch becomes exclusiveSwitch and
        // takes no other assignment.
        typed = preset_.getParamValue(0, block, "@type", type) && type.toInt32() == 4;
        // The counters are copied together with the block's current values, so the limits below
        // are checked against one consistent state without holding the lock.
        usage = resourceUsage_;
    }
    // Stays 0 for a toe switch as well, so a non-zero currentSwitch below always means a
    // footswitch from 1 to 9.
    const uint32_t currentSwitch = isFootswitch(current) ? current : 0;

    if (a == "@fs_index") {
        const uint32_t wanted = value.toUInt32();
        // Only 0, 1..9 and the toe switches exist; anything else would reach
        // the unit as a cut-off controller number.
        if (!value.isInteger() && value.type() != JxVariant::kBool && value.type() != JxVariant::kFloat) return kBadKey;
        if (wanted > 15 || (wanted >= 10 && wanted <= 13)) return kBadKey;
        const uint32_t fs = wanted;
        // Choosing the switch the block already has changes nothing and sends nothing. It must
        // come before the limit checks, or a block on a full switch would be refused its own
        // place.
        if (fs == current) return 0;
        if (isFootswitch(fs)) {
            // Switch n is counted at index n - 1. If switch 3 carries one assignment, carried is 1
            // and a type 4 block is refused there, while another block passes as long as the limit
            // is not reached and the switch is not exclusive.
            const uint32_t carried = usage.switchAssignments[fs - 1];
            if (carried >= kMaxSwitchAssignments || fs == usage.exclusiveSwitch || (typed && carried > 0) ||
                (typed && fs == 9)) {
                return kOverLimit;
            }
        } else if (isToeSwitch(fs)) {
            // A toe switch uses up a controller place, so the limit counts only when the block
            // comes from elsewhere. Moving from 14 to 15 keeps the place it has and passes even
            // when the controllers are full.
            if (typed || (!isToeSwitch(current) && usage.controllerAssignments >= kMaxControllerAssignments))
                return kOverLimit;
        }
        if (checkOnly) return 0;

        if (fs == 0) {
            // A block without a switch has already left at the equality test, so this catches a
            // stored number in neither range, such as 12.
            if (currentSwitch == 0 && !isToeSwitch(current)) return kNothingToDo;
            if (!offline_ && !isOnline()) return kNotOnline;
            {
                Lock hold(modelMutex_);
                if (currentSwitch) {
                    // The counters are adjusted here by hand so that the next edit sees the freed
                    // place at once, without waiting for the unit's answer. Removing prefix drops
                    // the block's other footswitch attributes along with the number.
                    lower(resourceUsage_.switchAssignments[currentSwitch - 1]);
                    if (resourceUsage_.exclusiveSwitch == currentSwitch) resourceUsage_.exclusiveSwitch = 0;
                } else {
                    lower(resourceUsage_.controllerAssignments);
                }
                preset_.removeParam(-1, kFootswitch, prefix);
            }
            postParamChanged(1, -1, kFootswitch, key, value, true);
            return queueRequest(
                [currentSwitch, id](KasmoEditorService& e) {
                    return currentSwitch ? e.unassignFootswitch(uint8_t(currentSwitch - 1), id)
                                         : e.assignBypassController(id, 0);
                },
                [this, key](int32_t status) { assignmentFailed(kFootswitch, key, status); });
        }

        if (!offline_ && !isOnline()) return kNotOnline;
        {
            Lock hold(modelMutex_);
            // The old place is given back before the new one is counted. Moving from switch 2 to
            // toe switch 14 lowers switchAssignments[1] and raises controllerAssignments; moving
            // from 14 to 15 changes neither.
            if (currentSwitch) {
                lower(resourceUsage_.switchAssignments[currentSwitch - 1]);
                if (resourceUsage_.exclusiveSwitch == currentSwitch) resourceUsage_.exclusiveSwitch = 0;
            }
            if (isToeSwitch(current) && !isToeSwitch(fs)) lower(resourceUsage_.controllerAssignments);
            if (isToeSwitch(fs) && !isToeSwitch(current)) ++resourceUsage_.controllerAssignments;
            preset_.setParamValue(-1, kFootswitch, key, value, true);
            if (isToeSwitch(fs)) {
                preset_.setParamValue(-1, kFootswitch, join(prefix, "@position"), uint32_t(5), true);
                preset_.setParamValue(-1, kFootswitch, join(prefix, "@wait"), uint32_t(300), true);
            } else {
                if (isToeSwitch(current)) {
                    // A footswitch has no toe position: nothing of the old place stays.
                    for (const char* attribute : {"@position", "@wait", "@overthresh"})
                        preset_.removeParam(-1, kFootswitch, join(prefix, attribute));
                }
                ++resourceUsage_.switchAssignments[fs - 1];
                if (typed) resourceUsage_.exclusiveSwitch = fs;
            }
        }
        postParamChanged(1, -1, kFootswitch, key, value, true);
        // The old place is left first. A refusal of either step reads the
        // assignments back: the preset then holds what the unit kept.
        const bool leaveToe = isFootswitch(fs) && isToeSwitch(current);
        const bool leaveSwitch = isToeSwitch(fs) && currentSwitch != 0;
        return queueRequest(
            [fs, id, leaveToe, leaveSwitch, currentSwitch](KasmoEditorService& e) {
                if (leaveToe) {
                    const int32_t left = e.assignBypassController(id, 0);
                    if (left < 0) return left;
                } else if (leaveSwitch) {
                    (void)e.unassignFootswitch(uint8_t(currentSwitch - 1), id);
                }
                // Toe switches 14 and 15 become bypass controllers 1 and 2. Controller 0 is the
                // value the other requests use to remove the bypass assignment.
                if (isToeSwitch(fs)) return e.assignBypassController(id, uint8_t(fs - 13));
                return e.assignFootswitch(uint8_t(fs - 1), id);
            },
            [this, fs, id, key, prefix, value](int32_t status) {
                if (status < 0) {
                    assignmentFailed(kFootswitch, key, status);
                    return;
                }
                // Toe switches have no switch record to read back; their position and wait were
                // stored when the edit was made.
                if (!isFootswitch(fs)) return;
                // The switch's label, colour and state as the unit recorded them.
                KasmoSwitchAssignments record;
                if (readSwitchRecord(uint8_t(fs - 1), record) < 0) {
                    // The unit holds the assignment whatever its read-back said:
                    // fetch what it recorded instead of keeping a guess.
                    postWorkerEvent(kRefreshAssignments);
                    return;
                }
                bool written = false;
                {
                    // Taken only after readSwitchRecord has returned and released serviceMutex_,
                    // so the two locks are not held together here.
                    Lock hold(modelMutex_);
                    JxVariant now;
                    preset_.getParamValue(-1, kFootswitch, key, now);
                    const int32_t entry = findEntry(record, 1, id, 0, 0);
                    // A later edit moved the block elsewhere: that edit's answer speaks for it.
                    if (now.toUInt32() == fs && record.present != 0 && entry >= 0) {
                        writeSwitchRecord(kFootswitch, prefix, record, entry);
                        // This block was counted when the edit was made, so 2 or more means that
                        // another assignment shares the switch.
                        if (resourceUsage_.switchAssignments[fs - 1] >= 2)
                            preset_.updateFootswitchPrimary(fs - 1, kFootswitch, prefix);
                        written = true;
                    }
                }
                // Announced a second time because the label, colour and enabled state were not yet
                // known at the first announcement.
                if (written && !offline_) postParamChanged(1, -1, kFootswitch, key, value, true);
            });
    }

    if (switchAttributeName(a)) {
        // Without a footswitch there is nothing these settings could apply to. A toe switch fails
        // here too, as currentSwitch is 0 for it.
        if (currentSwitch == 0) return kBadKey;
        if (checkOnly) return 0;
        const int32_t status = switchAttribute(kFootswitch, currentSwitch, key, attribute, value);
        // switchAttribute announces the assignments the change was copied to; the edited key
        // itself is announced here, and only if the edit could be queued.
        if (status >= 0) postParamChanged(1, -1, kFootswitch, key, value, true);
        return status;
    }

    if (a == "@position" || a == "@wait") {
        // Position and wait exist only for toe switches, so they are refused for a block on a
        // footswitch or on none.
        if (!isToeSwitch(current)) return kBadKey;
        if (checkOnly) return 0;
        if (!offline_ && !isOnline()) return kNotOnline;
        {
            Lock hold(modelMutex_);
            preset_.setParamValue(-1, kFootswitch, key, value, true);
            preset_.setModified(true);
        }
        postParamChanged(1, -1, kFootswitch, key, value, true);
        return queueRequest(
            [a, id, value](KasmoEditorService& e) {
                return a == "@position" ? e.setSwitchPosition(id, value.toUInt8())
                                        : e.setSwitchWait(id, uint16_t(value.toUInt32()));
            },
            [this, key](int32_t status) { assignmentFailed(kFootswitch, key, status); });
    }
    return kBadKey;
}

int32_t KasmoEditBufferContext::setControllerValue(const JxString& key, const JxVariant& value, bool checkOnly) {
    // An empty key clears every controller assignment. A key that names just a block, handled
    // below, clears the assignments of that block alone.
    if (key.isEmpty() && !checkOnly) return clearControllerAssignments("");
    int32_t dsp = -1;
    JxString block, param, attribute;
    splitParamPath(key, dsp, block, param, attribute);
    if (str(block) == "global") return kRefused;
    if (dsp >= 0 && !block.isEmpty() && param.isEmpty() && attribute.isEmpty() && !checkOnly)
        return clearControllerAssignments(block);
    const std::string a = str(attribute);
    const JxString prefix = join(join("dsp0", block), param);

    uint16_t id = kNoBlock;
    uint8_t flag = 0;
    int32_t index = 0;
    uint32_t current = 0;
    KasmoResourceUsage usage;
    {
        Lock hold(modelMutex_);
        if (dsp != 0 || !resolveParam(block, param, id, flag, index)) return kBadKey;
        JxVariant v;
        if (preset_.getParamValue(-1, kController, join(prefix, "@controller"), v)) current = v.toUInt8();
        usage = resourceUsage_;
    }

    if (a == "@controller") {
        const uint32_t wanted = value.toUInt8();
        // One request serves to assign, to change and to remove: the unit is sent the wanted
        // number, and 0 takes the controller away. Everything is captured by value because the
        // request outlives this call.
        auto assign = [id, flag, index, wanted](KasmoEditorService& e) {
            return e.assignParamController(id, flag != 0, uint8_t(index), uint8_t(wanted));
        };
        auto failed = [this, key](int32_t status) { assignmentFailed(kController, key, status); };
        if (wanted == current) {
            // Sent again: the unit may hold another controller than the preset says.
            if (!checkOnly) {
                {
                    Lock hold(modelMutex_);
                    preset_.setModified(true);
                }
                (void)queueRequest(assign, failed);
            }
            return 0;
        }
        if (wanted != 0) {
            // Only a parameter without a controller needs a new place. Replacing one controller by
            // another keeps the total, so it is allowed even when the limit is reached.
            if (current == 0 && usage.controllerAssignments >= kMaxControllerAssignments) return kOverLimit;
            if (isSwitchController(wanted) &&
                (usage.switchAssignments[wanted - 3] >= kMaxSwitchAssignments ||
                 wanted - 2 == usage.exclusiveSwitch)) {
                return kOverLimit;
            }
        }
        if (checkOnly) return 0;
        if (!offline_ && !isOnline()) return kNotOnline;

        if (wanted == 0) {
            {
                // A switch controller occupies two counters, its controller place and its place on
                // the switch, and both are given back. The parameter's snapshot values go with the
                // assignment they belong to.
                Lock hold(modelMutex_);
                lower(resourceUsage_.controllerAssignments);
                if (isSwitchController(current)) lower(resourceUsage_.switchAssignments[current - 3]);
                preset_.removeParam(-1, kController, prefix);
                preset_.removeSnapshotControllerValues(block, param);
            }
            postParamChanged(1, -1, kController, key, value, true);
            return queueRequest(assign, failed);
        }

        {
            Lock hold(modelMutex_);
            // Changing controller 4 to 7 leaves controllerAssignments alone, lowers
            // switchAssignments[1] and raises switchAssignments[4].
            if (current == 0) ++resourceUsage_.controllerAssignments;
            if (isSwitchController(current)) lower(resourceUsage_.switchAssignments[current - 3]);
            if (isSwitchController(wanted)) ++resourceUsage_.switchAssignments[wanted - 3];
            // The whole prefix is removed before the new number is written, so the old range and
            // switch attributes disappear. The completion relies on this: a @min or @max it finds
            // later was set after this edit and must be kept.
            preset_.removeParam(-1, kController, prefix);
            preset_.setParamValue(-1, kController, join(prefix, "@controller"), uint32_t(wanted), true);
            preset_.initSnapshotControllerValues(block, param, false);
        }
        postParamChanged(1, -1, kController, key, value, true);
        // The range and the switch record come from the unit once it took the assignment.
        return queueRequest(assign, [this, failed, id, flag, index, wanted, key, prefix, block, param,
                                     value](int32_t status) {
            if (status < 0) {
                failed(status);
                return;
            }
            KasmoControllerAssignment range;
            KasmoSwitchAssignments record;
            int32_t readBack = 0;
            {
                // The unit is read under serviceMutex_ and the preset written under modelMutex_
                // afterwards, one lock at a time. Offline, readBack stays 0, so no refresh is
                // asked for below.
                Lock hold(serviceMutex_);
                if (isOnline()) {
                    readBack = editorService_.load()->getControllerAssignment(id, flag != 0, uint16_t(index), range);
                    if (readBack >= 0 && isSwitchController(wanted))
                        readBack = editorService_.load()->getSwitchAssignments(int32_t(wanted - 3), record);
                } else if (!offline_) {
                    readBack = kNotOnline;
                }
            }
            {
                Lock hold(modelMutex_);
                JxVariant now;
                preset_.getParamValue(-1, kController, join(prefix, "@controller"), now);
                // A later edit changed the assignment: that edit's answer speaks for it.
                if (now.toUInt32() != wanted) return;
                // A range edited since the assignment was made stands.
                for (const auto& [attribute, v] : {std::pair{"@min", &range.min}, std::pair{"@max", &range.max}}) {
                    JxVariant held;
                    if (!preset_.getParamValue(-1, kController, join(prefix, attribute), held) || !present(held))
                        preset_.setParamValue(-1, kController, join(prefix, attribute), *v, true);
                }
                bool fsEnabled = false;
                if (isSwitchController(wanted)) {
                    const int32_t entry = findEntry(record, 2, id, flag, index);
                    if (readBack >= 0 && record.present != 0 && entry >= 0) {
                        writeSwitchRecord(kController, prefix, record, entry);
                        fsEnabled = record.entries[entry].enabled != 0;
                        if (resourceUsage_.switchAssignments[wanted - 3] >= 2)
                            preset_.updateFootswitchPrimary(wanted - 3, kController, prefix);
                    }
                }
                // The snapshot values were set up with false when the edit was made, before the
                // enabled state was known. They are set up again only if the unit reports the
                // switch entry as enabled.
                if (fsEnabled) preset_.initSnapshotControllerValues(block, param, true);
            }
            if (readBack < 0) postWorkerEvent(kRefreshAssignments);
            if (!offline_) postParamChanged(1, -1, kController, key, value, true);
        });
    }

    if (a == "@min" || a == "@max") {
        if (checkOnly) return 0;
        if (!offline_ && !isOnline()) return kNotOnline;
        {
            Lock hold(modelMutex_);
            preset_.setParamValue(-1, kController, key, value, true);
            preset_.setModified(true);
        }
        postParamChanged(1, -1, kController, key, value, true);
        return queueRequest(
            [a, id, flag, index, value](KasmoEditorService& e) {
                return a == "@min" ? e.setControllerMin(id, flag != 0, uint8_t(index), value)
                                   : e.setControllerMax(id, flag != 0, uint8_t(index), value);
            },
            [this, key](int32_t status) { assignmentFailed(kController, key, status); });
    }

    if (switchAttributeName(a)) {
        if (!isSwitchController(current)) return kBadKey;
        if (checkOnly) return 0;
        // Turns the controller number into a switch number: controller 3 is switch 1 and
        // controller 10 is switch 8.
        const int32_t status = switchAttribute(kController, current - 2, key, attribute, value);
        if (status >= 0) postParamChanged(1, -1, kController, key, value, true);
        return status;
    }
    return kBadKey;
}

// Takes the keys once under the lock, then removes, announces and queues them one by one with
// short locks. The return value is the status of the last queued request; refusals by the unit
// reach assignmentFailed for each key.
int32_t KasmoEditBufferContext::clearFootswitchAssignments() {
    JxArray<JxString> keys;
    {
        Lock hold(modelMutex_);
        preset_.getFootswitchAssignmentKeys(keys);
    }
    if (keys.count() == 0) return kNothingToDo;
    int32_t status = kNothingToDo;
    for (uint32_t i = 0; i < keys.count(); ++i) {
        const JxString key = keys.at(i);
        int32_t dsp = -1;
        JxString block, attribute, extra;
        splitParamPath(key, dsp, block, attribute, extra);
        uint16_t id = kNoBlock;
        uint32_t fs = 0;
        {
            Lock hold(modelMutex_);
            blockIdForName(block, id);
            JxVariant v;
            // These keys already end in the attribute, so the key itself reads the switch number.
            // The keys in clearControllerAssignments stop at the parameter and need "@controller"
            // added.
            if (preset_.getParamValue(-1, kFootswitch, key, v)) fs = v.toUInt8();
        }
        // Asked again for each key, as the unit can go away during the loop. Assignments not yet
        // reached then stay in the preset.
        if (!offline_ && !isOnline()) return kNotOnline;
        {
            Lock hold(modelMutex_);
            if (isFootswitch(fs)) {
                lower(resourceUsage_.switchAssignments[fs - 1]);
                if (resourceUsage_.exclusiveSwitch == fs) resourceUsage_.exclusiveSwitch = 0;
            } else if (isToeSwitch(fs)) {
                lower(resourceUsage_.controllerAssignments);
            }
            preset_.removeParam(-1, kFootswitch, join("dsp0", block));
        }
        postParamChanged(1, -1, kFootswitch, key, int32_t(0), true);
        status = queueRequest(
            [fs, id](KasmoEditorService& e) {
                if (isFootswitch(fs)) e.unassignFootswitch(uint8_t(fs - 1), id);
                return e.assignBypassController(id, 0);
            },
            [this, key](int32_t result) { assignmentFailed(kFootswitch, key, result); });
    }
    return status;
}

// The filter is a block name, or empty for all blocks. The steps follow
// clearFootswitchAssignments, with the snapshot values removed as well.
int32_t KasmoEditBufferContext::clearControllerAssignments(const JxString& filter) {
    JxArray<JxString> keys;
    {
        Lock hold(modelMutex_);
        preset_.getControllerAssignmentKeys(filter, keys);
    }
    if (keys.count() == 0) return kNothingToDo;
    int32_t status = kNothingToDo;
    for (uint32_t i = 0; i < keys.count(); ++i) {
        const JxString key = keys.at(i);
        int32_t dsp = -1;
        JxString block, param, extra;
        splitParamPath(key, dsp, block, param, extra);
        uint16_t id = kNoBlock;
        uint8_t flag = 0;
        int32_t index = 0;
        uint32_t current = 0;
        {
            Lock hold(modelMutex_);
            // A key whose parameter can't be resolved has no id to send, so it is passed over and
            // stays in the preset. If that happens to every key, the result is kNothingToDo.
            if (!resolveParam(block, param, id, flag, index)) continue;
            JxVariant v;
            if (preset_.getParamValue(-1, kController, join(key, "@controller"), v)) current = v.toUInt8();
        }
        if (!offline_ && !isOnline()) return kNotOnline;
        {
            Lock hold(modelMutex_);
            // A switch controller is counted twice, as a controller and on its switch, so both
            // counters go down. The lowering stops at 0 and can't wrap.
            if (current != 0) lower(resourceUsage_.controllerAssignments);
            if (isSwitchController(current)) lower(resourceUsage_.switchAssignments[current - 3]);
            preset_.removeParam(-1, kController, key);
            preset_.removeSnapshotControllerValues(block, param);
        }
        const JxString changed = join(key, "@controller");
        postParamChanged(1, -1, kController, changed, int32_t(0), true);
        status = queueRequest(
            [id, flag, index](KasmoEditorService& e) {
                return e.assignParamController(id, flag != 0, uint8_t(index), 0);
            },
            [this, changed](int32_t result) { assignmentFailed(kController, changed, result); });
    }
    return status;
}
