#pragma once

// The editor's view of the preset's footswitch and controller assignments:
// one list of records read through the editor librarian, kept in step with
// the edit buffer's notifications by the application, with look-ups, names,
// dry-run tests, writes and the bypass switch menu the screens share.
//
// UI thread only. Writes go to the librarian and never touch the list: it
// changes when the unit's change comes back through applyFootswitchSetting
// or applyControllerSetting. Records are owned by the list; a removed record
// stays readable (kept as the last removed one of its kind) until the next
// removal of that kind, so a screen handed its address in the same turn can
// still read it and must check membership (list().indexOf) before relying
// on it later.

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "editor/models/KaModelCatalog.h"
#include "edlib/edits/JxAssignRef.h"
#include "xg/core/XGTypes.h"

class IJxEditorEdits;
class IJxUnitState;
class XGPopupMenuWidget;

// One parameter a block offers for assignment.
struct KaParamAssignInfo {
    JxString displayName;
    JxString paramId;
    JxString blockKey;
};

class KaAssignData {
public:
    // Kinds: a block's bypass on a footswitch, or a block parameter on a controller.
    enum : int32_t { kFootswitch = 0, kController = 1 };

    // Statuses of our own; every other negative status is the librarian's.
    static constexpr int32_t kBadArgument = -4;
    static constexpr int32_t kBadRecord = -5;

    // The value an item of the switch menu carries above its index.
    static constexpr uint32_t kMenuValueTag = 0xFFFF0000u;

    // One row of a name table: the last row has null names and index 0xFF.
    struct SwitchName {
        const char* longName;
        const char* shortName;
        uint32_t index;
    };
    static const SwitchName kFootswitchNames[];
    static const SwitchName kControllerNames[];

    class AssignObj {
    public:
        // Kind 0 always has the parameter "@enabled".
        AssignObj(int32_t kind, uint8_t index, const JxString& block, const JxString& param);
        virtual ~AssignObj() = default;

        // The physical footswitch (1 to 8) whose switch attributes it shares, else 0.
        uint8_t switchNumber() const;
        // The record's entry in its table; None for other kinds and for a
        // block or parameter the table cannot name.
        JxAssignRef ref() const;
        // Only the attributes kept as read: min, max, position, wait,
        // momentary and custom colour; null for the others.
        JxVariant attributeValue(const JxString& attribute) const;
        // The index's name from the kind's table; "" when it has none.
        JxString switchName(bool shortName) const;
        JxString modelName() const;
        // "Bypass" for "@enabled", else the catalogue's name of the parameter.
        JxString paramName() const;
        JxString groupName() const;
        // Opaque white without a model.
        XGColor modelColor() const;

        int32_t kind;
        uint8_t index;
        JxString block;
        JxString param;
        const KaModelCatalog::ModelObj* model = nullptr;   // not owned
        JxVariant min, max;
        bool momentary = false;
        uint8_t customColor = 0;
        bool hasCustomLabel = false;
        bool primary = false;
        uint32_t ledColor = 0;
        JxString label;       // the scribble-strip label, or the custom one
        JxString fullLabel;
        uint32_t wait = 0, position = 0;
    };

    // What each item of the switch menu carries (owned by the item).
    struct SwitchMenuItem {
        int32_t reserved = 0;
        uint8_t index = 0;
        JxString block;
        JxString param;
        const AssignObj* current = nullptr;
    };

    // All borrowed (the librarian's roles: its edits and the preset as read);
    // reads the preset at once.
    KaAssignData(IJxEditorEdits* edits, IJxUnitState* state, KaModelCatalog* catalog);
    virtual ~KaAssignData();
    KaAssignData(const KaAssignData&) = delete;
    KaAssignData& operator=(const KaAssignData&) = delete;

    // ---- reading the preset ----
    void reload();
    // One changed value of the group "footswitch" / "controller". False for
    // a key that names no block (and attribute / parameter).
    bool applyFootswitchSetting(const JxString& key, const JxVariant& value, AssignObj** outRecord,
                                JxString* outAttribute);
    bool applyControllerSetting(const JxString& key, const JxVariant& value, AssignObj** outRecord,
                                JxString* outAttribute);

    // ---- look-ups (in list order) ----
    AssignObj* find(int32_t kind, const JxString& block, const JxString& param) const;
    void findBySwitch(int32_t kind, uint8_t index, JxArray<const AssignObj*>& out) const;
    // Every record of the block when param is empty.
    void findByParam(const JxString& block, const JxString& param, JxArray<const AssignObj*>& out) const;
    bool isAssignable(const JxString& block, const JxString& param);
    void assignableParams(const KaModelCatalog::ModelObj* model, const JxString& block,
                          JxArray<KaParamAssignInfo>& out);

    // ---- writes: the librarian's status, or -4 / -5 without a call ----
    int32_t assign(int32_t kind, uint8_t index, const JxString& block, const JxString& param, bool dryRun);
    int32_t reassign(const AssignObj* record, uint8_t index, bool dryRun);
    int32_t unassign(const AssignObj* record, bool dryRun);
    // The first negative status met, 0 when none; every record is tried.
    int32_t unassignSwitches(uint8_t footswitchIndex, uint8_t controllerIndex);

    // ---- the bypass switch menu ----
    // Empties the menu, fills it when data is given, and sets its visible rows.
    static void buildSwitchMenu(KaAssignData* data, XGPopupMenuWidget* menu, const JxString& block,
                                const JxString& param);
    static void fillSwitchMenu(XGPopupMenuWidget* menu, KaAssignData* data, const JxString& block,
                               const JxString& param);
    // Frees the items' records (submenus too) and removes the items.
    static void clearSwitchMenu(XGPopupMenuWidget* menu);

    const JxArray<AssignObj*>& list() const { return list_; }
    const AssignObj* lastRemoved(int32_t kind) const {
        return kind == kFootswitch ? removedFootswitch_ : kind == kController ? removedController_ : nullptr;
    }

    // The part before the first dot; the remainder is left in *rest.
    static JxString splitPathHead(const JxString& path, JxString* rest);
    // "<skipped>.<block>.<attribute>" and "<skipped>.<block>.<param>.<attribute>".
    static void parseBlockPath(const JxString& key, JxString* block, JxString* attribute);
    static void parseParamPath(const JxString& key, JxString* block, JxString* param, JxString* attribute);

private:
    AssignObj* addFootswitchAssign(uint8_t index, const JxString& block);
    AssignObj* addControllerAssign(uint8_t index, const JxString& block, const JxString& param);
    AssignObj* addRecord(AssignObj* record);
    void readAssignAttributes(AssignObj* record);
    void readFootswitchAttributes(AssignObj* record);
    void refreshSharedSwitch(uint8_t number, const AssignObj* excluded);
    void setSwitchIndex(AssignObj* record, uint8_t index);
    void removeAssign(AssignObj* record);
    void applyAttribute(AssignObj* record, const JxString& attribute, const JxVariant& value);
    void clearList();
    // Null when the read fails or names nothing.
    JxVariant read(const JxBlockRef& group, const JxParamRef& param);
    JxVariant read(const AssignObj* record, const char* attribute);
    // The entry's switch index.
    int32_t write(const JxAssignRef& ref, const JxVariant& index, bool dryRun);

    IJxEditorEdits* edits_;
    IJxUnitState* state_;
    KaModelCatalog* catalog_;
    JxArray<AssignObj*> list_{8};
    AssignObj* removedFootswitch_ = nullptr;
    AssignObj* removedController_ = nullptr;
};
