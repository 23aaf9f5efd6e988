// Copy and paste of blocks, the input and the output through the system
// clipboard and the librarian's store, checked against the unit's limits.

#include <memory>
#include <string>

#include "corelib/containers/JxArray.h"
#include "corelib/system/JxClipboard.h"
#include "corelib/serialization/JxJson.h"
#include "devicepreset/KasmoBlockClipboard.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "EditBufferKeys.h"
#include "servicemaps/KasmoDeviceNames.h"
#include "services/KasmoEditorService.h"

using namespace editbuffer_keys;

namespace {

// These kinds are stored next to the clipboard data, so a paste can tell what an item is from its
// header, before any JSON is read.
constexpr uint32_t kInpt = KasmoEditBufferContext::fourCC("inpt");
constexpr uint32_t kOutp = KasmoEditBufferContext::fourCC("outp");
constexpr uint32_t kFlex = KasmoEditBufferContext::fourCC("flex");
constexpr uint32_t kLoop = KasmoEditBufferContext::fourCC("loop");
constexpr uint16_t kStompSetting = 122;

// Compares at most the first five characters. A shorter name simply doesn't match, since compare
// from position 0 is valid for an empty string too.
bool isBlockName(const JxString& name) { return str(name).compare(0, 5, "block") == 0; }

}  // namespace

// Maps a model's category to the kind of block it may replace. Many categories share kFlex, while
// category 15 has a kind of its own so that paste can apply its extra limits. An unknown category
// gives 0, which copy and paste both refuse.
uint32_t KasmoEditBufferContext::clipboardKindForCategory(int32_t category) {
    switch (category) {
    case 1: case 13: return fourCC("amp_");
    case 2: case 16: return fourCC("cbir");
    case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 14: return kFlex;
    case 11: return fourCC("wah_");
    case 12: return fourCC("fxlp");
    case 15: return kLoop;
    case 17: return fourCC("volu");
    case 18: return fourCC("eq__");
    default: return 0;
    }
}

// Counts afresh from the preset, replacing the totals that single assignment edits adjust step by
// step.
void KasmoEditBufferContext::recountResourceUsage() {
    Lock hold(modelMutex_);
    preset_.getResourceUsage(resourceUsage_);
}

// Sources are 0, 1 for the system clipboard and 2 for the librarian's store; others give null. The
// pointer refers to a slot of this context, so the caller doesn't own it. Slot 0 has its validity
// refreshed on each request.
KasmoClipboardSlot* KasmoEditBufferContext::clipboardSlot(int32_t source) {
    if (source < 0 || source > 2) return nullptr;
    if (source == 0) clipboardSlots_[0].valid = unitClipboardValid_ ? 1 : 0;
    return &clipboardSlots_[source];
}

// Returns 0 for a name or model it doesn't know. The empty argument may be null; it tells an
// unused block from one that holds a kFlex model, which the returned kind alone can't.
uint32_t KasmoEditBufferContext::clipboardKindForBlock(const JxString& block, bool* empty) {
    if (empty) *empty = false;
    const std::string name = str(block);
    if (name == "input") return kInpt;
    if (name == "output") return kOutp;
    if (!isBlockName(block)) return 0;
    JxString model;
    {
        Lock hold(modelMutex_);
        JxVariant v;
        preset_.getParamValue(0, block, "@model", v);
        model = textOf(v);
    }
    if (str(model).empty()) {
        if (empty) *empty = true;
        // An unused block takes what a kFlex block takes, so it is a valid paste target, although
        // copyBlockToClipboard refuses it as a source.
        return kFlex;
    }
    JxEdLibModelDefs* defs = owner_ ? owner_->modelDefs() : nullptr;
    const auto* def = defs ? defs->findModel(model) : nullptr;
    if (def == nullptr) return 0;
    return clipboardKindForCategory(def->getProperty("category").toInt32());
}

// Reads in two depths. With headerOnly it fills in just the kind, enough to reject an item that
// doesn't fit. The full read also parses the JSON and counts the assignments the item brings. The
// old contents are reset first, so a failed read can't leave the previous item's kind or object
// behind.
void KasmoEditBufferContext::readClipboardSlot(KasmoClipboardSlot& slot, int32_t source, bool headerOnly) {
    slot.kind = 0;
    slot.model = JxString();
    for (auto& c : slot.switchCounts) c = 0;
    slot.controllerCount = 0;
    slot.object = JxVariant();
    const JxString name(kClipboardFormat);
    int32_t kind = 0;
    JxBuffer data;
    int32_t status;
    if (source == 1) {
        // Our format unregistered in this process, a clipboard held by another
        // program or no item of the format: nothing to paste.
        if (clipboardFormatId(name) == 0) return;
        status = readClipboardData(name, kind, data);
    } else if (source == 2) {
        status = owner_ ? owner_->getClipboardData(name, kind, nullptr) : -502;
    } else {
        return;
    }
    if (status < 0) return;
    slot.kind = uint32_t(kind);
    if (headerOnly) return;
    if (source == 2) {
        // The first call to the owner passed no buffer and fetched only the kind; the data is
        // fetched here, once a full read is wanted.
        int32_t again = 0;
        if (owner_->getClipboardData(name, again, &data) < 0) return;
    }
    JxVariant object;
    if (!readJson(data, object) || object.type() != JxVariant::kDictionary) return;
    const char* key = slot.kind == kInpt ? "input" : slot.kind == kOutp ? "output" : "block";
    JxVariant& item = object[key];
    // An object without its item still takes the live device below: a paste
    // must never see another unit's id.
    JxVariant noItem;
    JxVariant& parsed = item.type() == JxVariant::kDictionary ? item : noItem;
    slot.model = textOf(parsed["model"]);
    JxVariant& params = parsed["params"];
    if (JxVariantArray* list = params.asArray()) {
        for (uint32_t i = 0; i < list->count(); ++i) {
            JxVariant& e = list->at(i);
            if (e.type() != JxVariant::kDictionary) continue;
            const std::string id = str(textOf(e["id"]));
            if (id == "@input" || id == "@output") slot.ioValue = e["value"].toUInt8();
            JxVariant& assign = e["control_assign"];
            if (assign.type() == JxVariant::kDictionary) {
                const uint8_t c = assign["@controller"].toUInt8();
                // The number is narrowed to 8 bits and written back, so the value that is counted
                // here is the same one the paste will store.
                assign["@controller"] = JxVariant(c);
                if (c != 0) {
                    ++slot.controllerCount;
                    // Controller 5 is footswitch 3 and is counted at index 2, the index that
                    // footswitch 3 gets from the bypass assignment below. Both kinds of use thus
                    // add up per switch.
                    if (c >= 3 && c <= 10) ++slot.switchCounts[c - 3];
                }
            }
        }
    }
    JxVariant& bypass = parsed["bypass_assign"];
    if (bypass.type() == JxVariant::kDictionary) {
        const uint8_t f = bypass["@fs_index"].toUInt8();
        bypass["@fs_index"] = JxVariant(f);
        if (f >= 1 && f <= 9) ++slot.switchCounts[f - 1];
    }
    {
        Lock hold(modelMutex_);
        object["device"] = JxVariant(uint32_t(preset_.deviceId()));
        object["version"] = JxVariant(uint32_t(preset_.deviceVersion()));
    }
    slot.object = object;
}

// Writes the block as JSON to the chosen store, then records its kind, model and counts in the
// matching slot. checkOnly stops before the source is looked at, so it answers only whether the
// block can be copied.
int32_t KasmoEditBufferContext::copyBlockToClipboard(int32_t source, const JxString& block, bool checkOnly) {
    {
        Lock hold(modelMutex_);
        uint16_t id = kNoBlock;
        if (!blockIdForName(block, id)) return kBadKey;
    }
    bool empty = false;
    const uint32_t kind = clipboardKindForBlock(block, &empty);
    if (empty) return kRefused;
    if (kind == 0) return kBadKey;
    if (checkOnly) return 0;
    if (source != 1 && source != 2) return kBadKey;

    JxVariant object;
    JxString model;
    int32_t counts[9] = {};
    int32_t controllers = 0;
    uint32_t io = 0;
    {
        // Object, model and counts are taken under one lock, so they describe the same state of
        // the block.
        Lock hold(modelMutex_);
        const int32_t status = KasmoBlockClipboard(preset_).copyBlockObject(block, object);
        if (status < 0) return status;
        JxVariant v;
        if (kind == kInpt || kind == kOutp) {
            preset_.getParamValue(0, block, kind == kInpt ? "@input" : "@output", v);
            io = v.toUInt32();
        } else {
            preset_.getParamValue(0, block, "@model", v);
            model = textOf(v);
            preset_.countBlockAssignments(block, counts, controllers);
        }
    }
    JxBuffer bytes;
    if (!writeJson(object, bytes)) return -1;
    const JxString name(kClipboardFormat);
    const int32_t status = source == 1 ? writeClipboardData(name, int32_t(kind), bytes)
                                       : (owner_ ? owner_->setClipboardData(name, int32_t(kind), bytes) : -501);
    if (status < 0) return status;
    // Updated only after the write succeeded, so the slot doesn't describe an item the store never
    // received.
    KasmoClipboardSlot& slot = clipboardSlots_[source];
    slot.kind = kind;
    if (kind == kInpt || kind == kOutp) {
        slot.ioValue = io;
    } else {
        slot.model = model;
        for (int i = 0; i < 9; ++i) slot.switchCounts[i] = uint32_t(counts[i]);
        slot.controllerCount = uint32_t(controllers);
    }
    return status;
}

// Checks the kind from the header first, then reads the item fully and works out whether the
// preset would stay within its limits with the target replaced. checkOnly returns before anything
// in the preset changes.
int32_t KasmoEditBufferContext::pasteBlockFromClipboard(int32_t source, const JxString& target, bool checkOnly) {
    KasmoClipboardSlot* slot = clipboardSlot(source);
    if (slot == nullptr) return kBadKey;
    if (source != 0) readClipboardSlot(*slot, source, true);
    const uint32_t targetKind = clipboardKindForBlock(target, nullptr);
    // Kinds must match, except that a kLoop item may also go into a kFlex place. A kind of 0 is
    // refused even when the target's kind is 0 too.
    if (!(slot->kind == targetKind || (slot->kind == kLoop && targetKind == kFlex)) || slot->kind == 0)
        return kBadKey;

    int32_t result = 0;
    JxString fsKey = join(join("dsp0", target), "@fs_index");
    {
        Lock hold(modelMutex_);
        uint16_t id = kNoBlock;
        if (!blockIdForName(target, id)) return kBadKey;
        JxVariant type, fs;
        preset_.getParamValue(0, target, "@type", type);
        // The target is about to be replaced, so it is not counted if it is of type 4 itself. With
        // one such block in the preset, pasting another over it gives 1 - 1 = 0 and is allowed;
        // elsewhere it is refused.
        int32_t loopers = int32_t(resourceUsage_.type4Blocks) - (type.toInt32() == 4 ? 1 : 0);
        if (source != 0) readClipboardSlot(*slot, source, false);
        JxEdLibModelDefs* defs = owner_ ? owner_->modelDefs() : nullptr;
        if (defs == nullptr || defs->findModel(slot->model) == nullptr) {
            result = kBadKey;
        } else if (slot->kind == kLoop && loopers >= 1) {
            result = kOverLimit;
        }
        // The target's own footswitch matters here: a kLoop item can't share one, and a count of 2
        // or more means something besides the target uses it.
        if (result == 0 && slot->kind == kLoop && preset_.getParamValue(-1, "footswitch", fsKey, fs)) {
            int8_t n = 0;
            if (checkSwitchNumber(int8_t(fs.toUInt8()), n) && resourceUsage_.switchAssignments[n - 1] >= 2)
                result = kOverLimit;
        }
        int32_t own[9] = {};
        int32_t ownControllers = 0;
        preset_.countBlockAssignments(target, own, ownControllers);
        // What the target holds now is given back before the limit is tested: 2 incoming with 5 in
        // use, 3 of them by the target, makes 4. The sum is done in 64 bits because unsigned
        // counters could wrap below zero.
        for (int f = 0; f < 9; ++f)
            if (int64_t(slot->switchCounts[f]) + resourceUsage_.switchAssignments[f] - own[f] >
                int64_t(kMaxSwitchAssignments))
                result = kOverLimit;
        if (int64_t(resourceUsage_.controllerAssignments) + slot->controllerCount - ownControllers >
            int64_t(kMaxControllerAssignments))
            result = kOverLimit;
        // Swaps the target's load for that of the pasted model: 70 in use, less 20, plus 45 is 95,
        // which exceeds 90 and is refused.
        if (result >= 0 && resourceUsage_.dspLoad - preset_.getBlockDspLoad(target) +
                                   preset_.getModelDspLoad(slot->model) > 90.0f)
            result = kDspBudgetExceeded;
    }
    if (result < 0) return result;
    if (checkOnly) return 0;
    if (source == 0) return kBadKey;

    if (!offline_ && !isOnline()) return kNotOnline;
    bool needsSwitch = false;
    {
        Lock hold(modelMutex_);
        const int32_t status = KasmoBlockClipboard(preset_).pasteBlockObject(slot->object, target, needsSwitch, false);
        if (status < 0) return status;
        // A paste can change several assignments at once, so the totals are recounted and not
        // adjusted.
        preset_.getResourceUsage(resourceUsage_);
    }
    // The unit's stomp setting is asked before the preset goes, as ever; a
    // block that came without its switch then takes the first free one.
    auto stompSetting = std::make_shared<JxVariant>();
    if (!offline_)
        (void)queueRequest([stompSetting](KasmoEditorService& e) { return e.getSetting(kStompSetting, *stompSetting); });
    postFlag("EditBuffer_KasmoSignalFlowWillChange", "onDevice", false);
    std::function<void()> taken;
    if (needsSwitch && !offline_) {
        taken = [this, stompSetting, fsKey] {
            // A result of 0 means that the setting is off or no switch is free; the block then
            // stays without one. Otherwise the switch is set through setFootswitchValue, with its
            // usual limit checks.
            const uint8_t stomp = firstFreeStompSwitch(*stompSetting);
            if (stomp != 0) (void)setFootswitchValue(fsKey, JxVariant(stomp), false);
        };
    }
    result = queuePresetToDevice(std::move(taken));
    postDidChange("EditBuffer_KasmoSignalFlowDidChange", false, result);
    return result;
}

// Common path for input and output. Both are fixed places, so the kind must match exactly, and the
// data is parsed only if it does. An ioValue of 0 is refused as well.
int32_t KasmoEditBufferContext::pasteFixedFromClipboard(int32_t source, bool checkOnly, bool input) {
    KasmoClipboardSlot* slot = clipboardSlot(source);
    if (slot == nullptr) return kBadKey;
    const uint32_t kind = input ? kInpt : kOutp;
    if (source != 0) {
        readClipboardSlot(*slot, source, true);
        if (slot->kind == kind) readClipboardSlot(*slot, source, false);
    }
    if (slot->kind != kind || slot->ioValue == 0) return kBadKey;
    if (checkOnly) return 0;
    if (source == 0) return kRefused;
    int32_t result;
    {
        Lock hold(modelMutex_);
        KasmoBlockClipboard clip(preset_);
        result = input ? clip.pasteInputObject(slot->object) : clip.pasteOutputObject(slot->object);
        // Recounted only after a successful paste, within the same lock, so the totals and the
        // preset change together.
        if (result >= 0) preset_.getResourceUsage(resourceUsage_);
    }
    if (result < 0) return result;
    postFlag("EditBuffer_KasmoSignalFlowWillChange", "onDevice", false);
    // Sent from either source: the unit would otherwise hold another preset.
    result = queuePresetToDevice();
    postDidChange("EditBuffer_KasmoSignalFlowDidChange", false, result);
    return result;
}

int32_t KasmoEditBufferContext::pasteInputFromClipboard(int32_t source, bool checkOnly) {
    return pasteFixedFromClipboard(source, checkOnly, true);
}

int32_t KasmoEditBufferContext::pasteOutputFromClipboard(int32_t source, bool checkOnly) {
    return pasteFixedFromClipboard(source, checkOnly, false);
}

// Returns the lowest switch from 1 to 8 with neither a block nor a parameter on it, or 0. The
// array is indexed by switch number, so element 0 is unused. Switch 9 is not considered.
uint8_t KasmoEditBufferContext::firstFreeStompSwitch(const JxVariant& setting) {
    if (!setting.toBool()) return 0;
    bool used[9] = {};
    Lock hold(modelMutex_);
    JxArray<JxString> keys;
    preset_.getFootswitchAssignmentKeys(keys);
    for (uint32_t i = 0; i < keys.count(); ++i) {
        JxVariant v;
        if (!preset_.getParamValue(-1, "footswitch", keys.at(i), v)) continue;
        const uint32_t f = v.toUInt8();
        if (f >= 1 && f <= 8) used[f] = true;
    }
    preset_.getControllerAssignmentKeys(JxString(), keys);
    for (uint32_t i = 0; i < keys.count(); ++i) {
        JxVariant v;
        if (!preset_.getParamValue(-1, "controller", join(keys.at(i), "@controller"), v)) continue;
        const uint32_t c = v.toUInt8();
        // Controller 3 marks switch 1 and controller 10 marks switch 8, so a switch used only by a
        // parameter is passed over too.
        if (c >= 3 && c <= 10) used[c - 2] = true;
    }
    for (uint8_t f = 1; f <= 8; ++f)
        if (!used[f]) return f;
    return 0;
}
