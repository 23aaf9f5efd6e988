#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "devicepreset/JxKasmoPreset.h"

// Copy and paste of one signal-flow item (a block "block0".."block9", or the
// fixed "input" and "output") as a self-contained block object, and the
// restore of a saved dsp0 section. Works on one preset it borrows and takes
// no lock: the caller (the edit buffer) holds its lock on the preset. The
// object and the saved state are the caller's values and are only read.
//
// Block object: {"device", "version", one of "block"/"input"/"output": item,
// "bypass_assign"?}; item: {"model"?, "type"?, "params": [entry]}; entry:
// {"id", "value", "control_assign"?, "snapshot0".."snapshot3"?: {"value",
// "fs_enabled"?}}. Keys the caller adds are ignored.
class KasmoBlockClipboard {
public:
    static constexpr int32_t kBadArgument = -4;

    // Paste: the person's paste; a snapshot that is not yet valid is made
    // valid and takes every block's current on/off state. Restore: an undo
    // state copied from this same preset goes back; only the item's own
    // snapshot values are written, every snapshot's validity and the other
    // blocks' states stay as they are.
    enum class Use { Paste, Restore };

    explicit KasmoBlockClipboard(JxKasmoPreset& preset, Use use = Use::Paste) : p_(preset), use_(use) {}

    // object becomes the item's block object. -4 (object null) when name is
    // not a block (begins with "block"), "input" or "output".
    int32_t copyBlockObject(const JxString& name, JxVariant& object) const;
    // Puts the object's block into block `name`: model, type, parameters with
    // their assignments and snapshot values; the position stays. A bypass
    // switch of 1..9 is applied only with applyBypassAssign; noFootswitch
    // tells that the block had none and the object brings one (or none).
    // -4, preset unchanged, when the object carries no model.
    int32_t pasteBlockObject(const JxVariant& object, const JxString& name, bool& noFootswitch,
                             bool applyBypassAssign);
    // The object's "input" ("output") parameters onto the fixed item; routes
    // of an object from the other unit variant are converted. -4, preset
    // unchanged, when the object has no such item.
    int32_t pasteInputObject(const JxVariant& object);
    int32_t pasteOutputObject(const JxVariant& object);
    // item["params"] becomes the entries of the item's dsp0 group.
    void blockParamsToObject(const JxString& name, JxVariant& item) const;
    // Applies the entries; an entry the model refuses is skipped whole.
    void blockParamsFromObject(const JxString& name, const JxVariant& params);
    // Puts back a saved dsp0 section {group: {key: value}}: assignments the
    // state cannot carry and blocks it does not hold go first.
    void restoreDspState(const JxVariant& state);

private:
    int32_t pasteFixedObject(const JxVariant& object, const char* kind, const char* routeKey);

    JxKasmoPreset& p_;
    Use use_;
};
