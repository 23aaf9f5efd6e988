// Impulse-response blocks against the unit's list of impulse responses.

#include <vector>

#include "PresetKeys.h"
#include "devicepreset/JxKasmoPreset.h"
#include "servicemaps/IKasmoLibrarianService.h"

namespace {

constexpr const char* kIndexKey = "Index";

// Both names are 23 characters long, so a model with a further suffix, such as
// "VQ2_ImpulseResponse2048" followed by more text, also counts.
bool isImpulseResponseModel(const JxString& model) {
    const JxString head = model.left(23);
    return head == "VQ2_ImpulseResponse1024" || head == "VQ2_ImpulseResponse2048";
}

// What resolving one block will change, decided before anything is changed.
struct BlockPlan {
    enum class Action { None, RemoveUuid, SetUuid, SetIndex };
    JxString block;
    Action action = Action::None;
    JxVariant value;       // the new "@uuid" or "Index"
    // Chooses the report list the element goes to; it is independent of the action.
    bool resolved = true;
    JxVariant element;
};

// Describes the block as stored before any change. The caller adds "name" when the unit supplies
// one and overwrites "index" when the block is to be renumbered.
JxVariant reportElement(const JxString& block, const JxVariant& uuid, const JxVariant& position,
                        const JxVariant& index) {
    JxVariant element;
    element.makeDictionary();
    element["uuid"] = uuid;
    element["path"] = JxVariant(int32_t(0));
    element["position"] = position;
    element["block"] = block;
    element["dsp"] = JxVariant(int32_t(0));
    element["index"] = index;
    return element;
}

}  // namespace

// Returns 0, or the unit's negative status, in which case the preset is unchanged and the report
// holds two empty lists.
int32_t JxKasmoPreset::resolveIrReferences(IKasmoLibrarianService& service, JxVariant& report) {
    JxVariant resolved;
    JxVariant unresolved;
    resolved.makeArray();
    unresolved.makeArray();
    report.makeDictionary();
    report["unresolved"] = unresolved;
    report["resolved"] = resolved;

    // Every question goes to the unit first: when the unit cannot answer one
    // of them, nothing is known and the preset must stay exactly as it was.
    std::vector<BlockPlan> plans;
    for (uint32_t i = 0; i < kBlockCount; ++i) {
        const JxString block = blockGroupName(i);
        JxVariant model;
        if (!getParamValue(0, block, kModelKey, model) || !isImpulseResponseModel(model.toString()))
            continue;
        JxVariant uuid;
        JxVariant position;
        JxVariant index;
        getParamValue(0, block, kUuidKey, uuid);
        getParamValue(0, block, kPositionKey, position);
        getParamValue(0, block, kIndexKey, index);

        BlockPlan plan;
        plan.block = block;
        plan.element = reportElement(block, uuid, position, index);
        // "Index" counts from 1 and the unit from 0, so Index 3 asks for entry 2. A missing or
        // zero Index asks nothing and leaves current empty.
        const uint32_t number = index.toUInt32();
        JxString current;
        if (number != 0) {
            JxString name;
            // A missing name only leaves the report without one, whereas a failed uuid query ends
            // the whole run.
            if (service.getImpulseResponseName(static_cast<int32_t>(number - 1), name) >= 0)
                plan.element["name"] = name;
            const int32_t status = service.getImpulseResponseUuid(static_cast<int32_t>(number - 1), current);
            if (status < 0) return status;
        }

        const JxString text = uuid.toString();
        // A stored uuid takes precedence over the index. With Index 3 and the uuid found at entry
        // 5, foundNumber is 6 and Index becomes 6. Not found is -1, which gives 0: the uuid is
        // dropped and the block reported unresolved, with its Index kept.
        if (uuid.type() == JxVariant::kString && !text.isEmpty()) {
            if (text != current) {
                int32_t found = -1;
                const int32_t status = service.findImpulseResponseByUuid(text, found);
                if (status < 0) return status;
                const int32_t foundNumber = found + 1;
                if (foundNumber == 0) {
                    plan.action = BlockPlan::Action::RemoveUuid;
                    plan.resolved = false;
                } else if (foundNumber != index.toInt32()) {
                    plan.action = BlockPlan::Action::SetIndex;
                    plan.value = JxVariant(foundNumber);
                    plan.element["index"] = plan.value;
                }
            }
        } else if (!current.isEmpty()) {
            // No uuid is stored but the index names an entry, so the block adopts that entry's
            // uuid.
            plan.action = BlockPlan::Action::SetUuid;
            plan.value = current;
        } else {
            // Neither uuid nor index leads anywhere; the block still counts as resolved.
            plan.action = BlockPlan::Action::RemoveUuid;
        }
        plans.push_back(plan);
    }

    // The unit is not asked again from here on, so no query can fail halfway through the changes.
    for (const BlockPlan& plan : plans) {
        switch (plan.action) {
        case BlockPlan::Action::RemoveUuid: removeParam(0, plan.block, kUuidKey); break;
        case BlockPlan::Action::SetUuid: setParamValue(0, plan.block, kUuidKey, plan.value, true); break;
        case BlockPlan::Action::SetIndex: setParamValue(0, plan.block, kIndexKey, plan.value, true); break;
        case BlockPlan::Action::None: break;
        }
        if (!(plan.resolved ? resolved : unresolved).append(plan.element)) throw kJxExceptionNoMemory;
    }
    // Stored again now that the lists are filled.
    report["unresolved"] = unresolved;
    report["resolved"] = resolved;
    return 0;
}
