// Preset-wide values: the "global" group, snapshot names and colours, the
// unit's cursor and its snapshot clipboard.

#include <cstdlib>
#include <string>

#include "edlib/presets/JxEdLibModelDefs.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "EditBufferKeys.h"
#include "servicemaps/KasmoDeviceNames.h"
#include "services/KasmoEditorService.h"
#include "servicemaps/KasmoSettingTables.h"

using namespace editbuffer_keys;

namespace {

constexpr uint16_t kTempoSetting = 16;
constexpr uint32_t kSnapshotNameChars = 10;

}  // namespace

// Handles three keys, each its own way: "@current_snapshot" only asks the unit to switch,
// "@cursor_group" goes to selectCursorGroup, and "@tempo" is written to preset_ first and then
// sent. Any other key ends in kBadKey. With checkOnly set, nothing is changed, posted or queued.
int32_t KasmoEditBufferContext::setGlobalValue(bool fromUnit, const JxString& parameter, const JxVariant& value,
                                               bool checkOnly) {
    const std::string p = str(parameter);
    if (p == "@current_snapshot") {
        // A dry run answers without asking the unit to switch.
        if (checkOnly) return 0;
        if (!offline_ && !isOnline()) return kNotOnline;
        // Raised before the request is queued, so it is already set whenever the unit's answer
        // arrives. The callback lowers it only on failure; after a success it stays raised.
        snapshotChangeFromEditor_ = true;
        const uint8_t n = value.toUInt8();
        // The preset follows the unit's report of the switch; a failed recall
        // comes back as its own report, for the header to put its selector back.
        return queueRequest([n](KasmoEditorService& e) { return e.selectSnapshot(n); },
                            [this, parameter](int32_t status) {
                                if (status >= 0) return;
                                snapshotChangeFromEditor_ = false;
                                reportUnitEditFailed("global", parameter, status);
                            });
    }
    if (p == "@cursor_group") {
        if (checkOnly) return 0;
        return selectCursorGroup(textOf(value));
    }
    JxVariant modelName;
    mapGlobalGroupName("global", modelName);
    JxEdLibModelDefs* defs = owner_ ? owner_->modelDefs() : nullptr;
    JxVariant coerced;
    // The value is checked against the model definitions before the dry-run and online tests, so a
    // dry run still reports a bad value as kBadKey, while a 0 from it says nothing about the
    // connection.
    if (defs == nullptr || !defs->coerceParamValue(textOf(modelName), parameter, value, coerced)) return kBadKey;
    if (p != "@tempo") return kBadKey;
    if (checkOnly) return 0;
    if (!offline_ && !isOnline()) return kNotOnline;
    bool stored;
    JxVariant previous;
    {
        Lock hold(modelMutex_);
        // The old value is read under the same lock as the write, so no other holder of
        // modelMutex_ can slip a change in between and make the later take-back restore the wrong
        // tempo.
        preset_.getParamValue(-1, "global", parameter, previous);
        stored = preset_.setParamValue(-1, "global", parameter, coerced, false);
        // The snapshot tempo is kept in step with the global one; takeBackRefused reverses both
        // together.
        if (coerced.type() == JxVariant::kFloat) preset_.setSnapshotTempo(variantToFloat(coerced, 0.0f));
        // The unit takes any tempo it is sent as an edit, the one it has too.
        if (stored) preset_.setModified(true);
    }
    if (!stored) return kBadKey;
    // Posted once the lock's scope has closed, so a listener that reads the buffer does not run
    // while this method holds modelMutex_.
    postParamChanged(fromUnit ? 3 : 1, -1, "global", parameter, coerced, true);
    return queueRequest([coerced](KasmoEditorService& e) { return e.setSetting(kTempoSetting, coerced); },
                        [this, parameter, previous, coerced](int32_t status) {
                            if (status >= 0) return reportUnitEditTaken("global", parameter);
                            reportUnitEditFailed("global", parameter, status);
                            takeBackRefused("global", parameter, previous, coerced);
                        });
}

// Stores a snapshot's name or colour at once, announces it, then queues the matching send. The
// callback either confirms the edit or has takeBackRefused restore the earlier value.
int32_t KasmoEditBufferContext::setSnapshotValue(const JxString& group, const JxString& parameter,
                                                 const JxVariant& value) {
    const std::string g = str(group);
    if (g.size() <= 8 || g.compare(0, 8, "snapshot") != 0) return kBadKey;
    // The digits after the eight-letter prefix give a zero-based index: "snapshot2" yields 2, and
    // "snapshot4" is turned away below, since only 0 to 3 are accepted. A bare "snapshot" has
    // already failed the length test.
    const uint8_t n = uint8_t(std::strtol(g.c_str() + 8, nullptr, 10));
    if (n >= 4) return kBadKey;
    const std::string p = str(parameter);
    JxVariant toStore;
    UnitSend send;
    if (p == "@name") {
        const JxString name = sanitizeDeviceName(textOf(value), kSnapshotNameChars);
        {
            Lock hold(modelMutex_);
            JxVariant current;
            preset_.getParamValue(-1, group, "@name", current);
            // The comparison uses the sanitized name, so input that differs only in what
            // sanitizing removes counts as unchanged: it neither marks the preset modified nor
            // reaches the unit. lastResult_ is set by hand because nothing is queued on this path.
            if (str(textOf(current)) == str(name)) {
                lastResult_ = 0;
                return 0;
            }
        }
        send = [n, name](KasmoEditorService& e) { return e.renameSnapshot(n, name); };
        toStore = JxVariant(name);
    } else if (p == "@ledcolor") {
        const uint8_t colour = value.toUInt8();
        send = [n, colour](KasmoEditorService& e) { return e.setSnapshotColor(n, colour); };
        toStore = value;
    } else {
        return kBadKey;
    }
    if (!offline_ && !isOnline()) return kNotOnline;
    JxVariant previous;
    {
        Lock hold(modelMutex_);
        preset_.getParamValue(-1, group, parameter, previous);
        preset_.setParamValue(-1, group, parameter, toStore, true);
        preset_.setModified(true);
    }
    postParamChanged(1, -1, group, parameter, toStore, true);
    // The callback holds copies of the group, key and both values, since it may run after this
    // call has returned. It also holds this, so the context must still exist when the answer
    // comes.
    return queueRequest(std::move(send), [this, group, parameter, previous, toStore](int32_t status) {
        if (status >= 0) return reportUnitEditTaken(group, parameter);
        reportUnitEditFailed(group, parameter, status);
        takeBackRefused(group, parameter, previous, toStore);
    });
}

void KasmoEditBufferContext::takeBackRefused(const JxString& group, const JxString& param,
                                             const JxVariant& previous, const JxVariant& made) {
    // With no earlier value there is nothing to go back to, so the stored one stays.
    if (!present(previous)) return;
    {
        Lock hold(modelMutex_);
        JxVariant now;
        preset_.getParamValue(-1, group, param, now);
        // Restores only if the refused value is still in place. If tempo goes from 120 to 130 and
        // then to 140 before the 130 is refused, the buffer holds 140, the test fails and the
        // newer edit survives.
        if (!valuesEqual(now, made)) return;
        preset_.setParamValue(-1, group, param, previous, true);
        if (str(group) == "global" && str(param) == "@tempo" && previous.type() == JxVariant::kFloat)
            preset_.setSnapshotTempo(variantToFloat(previous, 0.0f));
    }
    postParamChanged(0, -1, group, param, previous, true);
}

// Looks up the block's id and position under the lock, releases it for the online test, then
// stores, announces and sends the new cursor. Choosing the group already under the cursor returns
// 0 without a request.
int32_t KasmoEditBufferContext::selectCursorGroup(const JxString& group) {
    uint32_t position = 0;
    uint16_t id = kNoBlock;
    {
        Lock hold(modelMutex_);
        JxVariant current;
        preset_.getParamValue(-1, "global", "@cursor_group", current);
        if (str(textOf(current)) == str(group)) return 0;
        const std::string g = str(group);
        // "input" and "output" skip the position lookup and are sent with position 0.
        if (g != "input" && g != "output") {
            JxVariant pos;
            preset_.getParamValue(0, group, "@position", pos);
            position = pos.toUInt32();
        }
        blockIdForName(group, id);
    }
    if (!offline_ && !isOnline()) return kNotOnline;
    {
        Lock hold(modelMutex_);
        storeCursorGroup(group);
    }
    postCursorChange(group, false);
    return queueRequest([id, position](KasmoEditorService& e) { return e.selectBlock(id, 0, int32_t(position)); },
                        [this](int32_t status) {
                            if (status < 0) reportUnitEditFailed("global", "@cursor_group", status);
                        });
}

// Takes no lock itself, so the caller must hold modelMutex_, as selectCursorGroup does.
void KasmoEditBufferContext::storeCursorGroup(const JxString& group) {
    // Where the cursor stands is no edit of the preset.
    const bool modified = preset_.isModified();
    preset_.setParamValue(-1, "global", "@cursor_group", JxVariant(group), true);
    // Puts back the flag as it was, so a preset with unsaved edits stays modified and an untouched
    // one stays unmodified.
    preset_.setModified(modified);
}

void KasmoEditBufferContext::postCursorChange(const JxString& group, bool onDevice) {
    JxVariant payload;
    payload.makeDictionary();
    payload["onDevice"] = onDevice;
    payload["groupID"] = group;
    post("EditBuffer_KasmoCursorChange", payload);
}

int32_t KasmoEditBufferContext::copySnapshotOnDevice(int32_t source, bool checkOnly) {
    if (source != 0) return kBadKey;
    if (checkOnly) return 0;
    if (!offline_ && !isOnline()) return kNotOnline;
    // Held as copied at once so a paste made next is taken; a failed copy drops it.
    unitClipboardValid_ = true;
    return queueRequest([](KasmoEditorService& e) { return e.copySnapshot(); }, [this](int32_t status) {
        if (status >= 0) return;
        unitClipboardValid_ = false;
        reportUnitEditFailed("snapshot", "copy", status);
    });
}

int32_t KasmoEditBufferContext::pasteSnapshotOnDevice(int32_t source, bool checkOnly) {
    // Paste depends on an earlier copySnapshotOnDevice having set the flag, and a dry run is
    // refused without it too. Pasting leaves the flag set, so one copy can serve several pastes.
    if (source != 0 || !unitClipboardValid_) return kBadKey;
    if (checkOnly) return 0;
    if (!offline_ && !isOnline()) return kNotOnline;
    // What the unit pasted is read from it once it has.
    return queueRequest([](KasmoEditorService& e) { return e.pasteSnapshot(); }, [this](int32_t status) {
        if (status < 0) {
            reportUnitEditFailed("snapshot", "paste", status);
            return;
        }
        rereadPastedSnapshot();
    });
}
