// Block model changes: insert, change and remove within the unit's limits
// and the DSP budget.

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "EditBufferKeys.h"
#include "servicemaps/KasmoBlockMaps.h"
#include "servicemaps/KasmoDeviceNames.h"
#include "services/KasmoEditorReplies.h"
#include "services/KasmoEditorService.h"

using namespace editbuffer_keys;

namespace {

// Checks and carries out a change of the model in one block: placing one, swapping it for another
// or removing it. Limits, symbol lookup and the block's existence are checked first, and a dry run
// ends there. A real edit then writes preset_ under modelMutex_, posts the change and queues a
// request for the unit. The request's callback handles the answer, bringing block ids, switch
// record and block values into line. Between the two, pendingModels_ keeps track of edits made
// meanwhile, so the answer does not undo them.
constexpr float kDspBudget = 90.0f;

}  // namespace

int32_t KasmoEditBufferContext::setBlockModel(const JxString& blockName, const JxString& modelId, bool checkOnly) {
    const std::string b = str(blockName);
    if (b == "input" || b == "output") {
        lastResult_ = kBadKey;
        return kBadKey;
    }
    uint16_t blockId = kNoBlock;
    int32_t oldType = -1;
    JxString oldModel;
    uint32_t position = 0;
    const JxString fsKey = join(join("dsp0", blockName), "@fs_index");
    {
        Lock hold(modelMutex_);
        blockIdForName(blockName, blockId);
        JxVariant v;
        // oldType stays -1 when the block holds no type, so the later tests against 4 and 1 fail
        // for an empty block.
        if (preset_.getParamValue(0, blockName, "@type", v) && present(v)) oldType = v.toInt32();
        // Cleared between lookups, so a key that is not found cannot pass on the value read for
        // the key before it.
        v = JxVariant();
        preset_.getParamValue(0, blockName, "@model", v);
        oldModel = textOf(v);
        v = JxVariant();
        preset_.getParamValue(0, blockName, "@position", v);
        position = v.toUInt32();
    }
    const bool removal = str(modelId).empty();
    if (removal) {
        int32_t category = 0;
        if (!blockModelCategory(blockName, &category) || category == 0) return kRefused;
    }
    uint8_t fs = 0;
    {
        Lock hold(modelMutex_);
        JxVariant v;
        if (preset_.getParamValue(-1, "footswitch", fsKey, v)) fs = v.toUInt8();
    }
    // Setting the model the block already holds succeeds at once, without a look at the limits or
    // the connection.
    if (str(modelId) == str(oldModel)) {
        lastResult_ = 0;
        return 0;
    }

    if (removal) {
        if (checkOnly) {
            lastResult_ = 0;
            return 0;
        }
        if (!offline_ && !isOnline()) {
            lastResult_ = kNotOnline;
            return kNotOnline;
        }
        // A toe-switch bypass goes first: the unit keeps it otherwise.
        if (fs == 14 || fs == 15) (void)setFootswitchValue(fsKey, JxVariant(int32_t(0)), false);
        bool hadAssignment;
        {
            Lock hold(modelMutex_);
            // Read before clearGroup, while the block is still as it was; the answer decides on
            // the two notices after the lock is released.
            hadAssignment = preset_.hasBlockAssignment(blockName);
            preset_.clearGroup(0, JxVariant(blockName), false);
            preset_.getResourceUsage(resourceUsage_);
        }
        if (hadAssignment) {
            post("EditBuffer_KasmoAssignmentsWillChange", JxVariant());
            post("EditBuffer_KasmoAssignmentsDidChange", JxVariant());
        }
        postParamChanged(1, 0, blockName, "@model", JxVariant(""), true);
        // The preset has already lost the block by now, so a refusal by the unit means reading the
        // preset back; other failures are only reported. The returned status is that of the
        // queueing, while the unit's own result reaches the callback.
        const int32_t status = queueRequest([blockId](KasmoEditorService& e) { return e.removeBlock(blockId); },
                                            [this, blockName](int32_t result) {
                                                if (result >= 0) return reportUnitEditTaken(blockName, "@model");
                                                reportUnitEditFailed(blockName, "@model", result);
                                                if (refusedByUnit(result)) rereadPresetFromUnit();
                                            });
        lastResult_ = status;
        return status;
    }

    JxEdLibModelDefs* defs = owner_ ? owner_->modelDefs() : nullptr;
    const auto* def = defs ? defs->findModel(modelId) : nullptr;
    if (def == nullptr) {
        lastResult_ = kBadKey;
        return kBadKey;
    }
    const int32_t category = def->getProperty("category").toInt32();
    const int32_t newType = presetBlockTypeForCategory(category, def->findParam("@trails") != nullptr);
    // Stores and returns any result, not just refusals: the passed dry run (0) and the final queue
    // status go through it too.
    auto refuse = [&](int32_t r) {
        lastResult_ = r;
        return r;
    };
    if (newType == -1) return refuse(kBadKey);
    KasmoResourceUsage usage = resourceUsage();
    if (newType == 4) {
        // At most one type 4 block may exist, and the block's own present use does not count
        // against it. With one in the preset, replacing that very block gives 1 - 1 = 0 and
        // passes, while any other block gives 1 and is refused.
        const int32_t n = int32_t(usage.type4Blocks) - (oldType == 4 ? 1 : 0);
        if (n + 1 > 1) return refuse(kOverLimit);
        int8_t sw = 0;
        // A type 4 block may not share its switch: a count of 1 passes, 2 or more is refused.
        // checkSwitchNumber yields a number counted from 1, hence the - 1 for the array.
        if (fs != 0 && checkSwitchNumber(int8_t(fs), sw) && usage.switchAssignments[sw - 1] > 1)
            return refuse(kOverLimit);
    }
    CorvaneSymbolTable* symbols = deviceInfo_.symbols;
    // Offline there may be no table from a device, so the owner's table stands in; online a
    // missing table ends the edit.
    if (symbols == nullptr && offline_ && owner_) symbols = owner_->symbolTable();
    if (symbols == nullptr) return refuse(kBadKey);
    const int32_t modelIndex = symbols->findModelIndex(str(modelId).c_str());
    if (modelIndex < 0) return refuse(kBadKey);
    int32_t deviceBlockType;
    float projected;
    {
        Lock hold(modelMutex_);
        // The unit's block type follows the block the model is placed in, as
        // the form writer gives it: a model category is not a block category.
        deviceBlockType = blockTypeForCategory(newType, modelId);
        // The load after the swap: the present total less this block's share plus the new model's.
        // A total of 70 with 12 for the old model and 30 for the new gives 88 and fits; 35 for the
        // new gives 93, over the budget of 90.
        projected = resourceUsage_.dspLoad - preset_.getBlockDspLoad(blockName) + preset_.getModelDspLoad(modelId);
    }
    if (checkOnly && projected > kDspBudget) return refuse(kDspBudgetExceeded);
    // "OFFLINE" never has block ids: there the preset's own group names the block.
    bool known = blockId != kNoBlock;
    if (offline_) {
        Lock hold(modelMutex_);
        known = preset_.findGroup(0, blockName) != nullptr;
    }
    if (!known) return refuse(kBadKey);
    // A dry run ends before the online check, so it can answer 0 while the unit is not connected.
    if (checkOnly) return refuse(0);

    if (!offline_ && !isOnline()) return refuse(kNotOnline);

    // The preset shows the new model at once; its parameters, the switch
    // record and the assignments follow from the unit's answer.
    {
        Lock hold(modelMutex_);
        JxVariant pos;
        // The position is saved first because clearing the group would lose it; it is written back
        // below so the block keeps its place.
        preset_.getParamValue(0, blockName, "@position", pos);
        preset_.clearGroup(0, JxVariant(blockName), true);
        preset_.setParamValue(0, blockName, "@model", JxVariant(modelId), true);
        preset_.setParamValue(0, blockName, "@type", JxVariant(newType), true);
        preset_.setParamValue(0, blockName, "@position", pos, true);
        if (!offline_) {
            // The model's defaults stand in for the unit's values until it answers,
            // so edits of the new block can be made and queued before then.
            for (uint32_t i = 0; i < def->paramCount(); ++i) {
                const auto* param = def->paramAt(i);
                preset_.setParamValue(0, blockName, param->id(), param->defaultValue(), true);
            }
            // Counts the model changes of this block still unanswered. After two quick changes it
            // is 2: the first answer lowers it to 1 and the entry stays, the second removes it.
            // The edited names are cleared because they belonged to the model just replaced.
            PendingModel& pending = pendingModels_[str(blockName)];
            ++pending.changes;
            pending.edited.clear();
        }
        preset_.getResourceUsage(resourceUsage_);
    }
    postParamChanged(1, 0, blockName, "@model", JxVariant(modelId), true);
    // A block that held no model is inserted at its position; one that held a model is changed in
    // place under its block id.
    const bool insert = str(oldModel).empty();
    // Shared by the request, which fills it, and the callback, which reads it; both may run after
    // this method has returned, so a local object would be gone.
    auto info = std::make_shared<KasmoBlockInfo>();
    const int32_t status = queueRequest(
        [insert, position, deviceBlockType, modelIndex, info, blockId](KasmoEditorService& e) {
            return insert ? e.insertBlock(int32_t(position), deviceBlockType, modelIndex, *info, blockId)
                          : e.changeBlockModel(blockId, 0, modelIndex, *info);
        },
        [this, info, blockName, modelId, blockId, fs, newType, oldType](int32_t result) {
            std::set<std::string> edited;
            if (!offline_) {
                Lock hold(modelMutex_);
                auto it = pendingModels_.find(str(blockName));
                if (it != pendingModels_.end()) {
                    // Copied before the entry can be erased, and done ahead of the result check so
                    // that a failed change is counted off as well.
                    edited = it->second.edited;
                    if (--it->second.changes <= 0) pendingModels_.erase(it);
                }
            }
            if (result < 0) {
                reportUnitEditFailed(blockName, "@model", result);
                if (refusedByUnit(result)) rereadPresetFromUnit();
                return;
            }
            reportUnitEditTaken(blockName, "@model");
            // Offline no unit assigns an id, so the old one is put in and the renumbering below
            // finds nothing to do.
            if (offline_) info->blockId = int16_t(blockId);
            KasmoSwitchAssignments sw;
            sw.clear();
            // Switch numbers count from 1 and records from 0, so switch 3 reads record 2. Without
            // a switch, sw stays cleared. The read comes before the model lock is taken.
            if (fs != 0) (void)readSwitchRecord(uint8_t(fs - 1), sw);
            {
                Lock hold(modelMutex_);
                const uint16_t newId = uint16_t(info->blockId);
                // The unit may give the block a new id; entries with the old one are moved over,
                // or later requests would address the wrong block.
                if (newId != blockId)
                    for (auto& [name, id] : blockIds_)
                        if (id == blockId) id = newId;
                JxVariant now;
                preset_.getParamValue(0, blockName, "@model", now);
                // A later edit gave the block another model: its own answer fills it in.
                if (str(textOf(now)) != str(modelId)) return;
                if (sw.present) {
                    const int32_t e = findEntry(sw, 1, blockId, 0, 0);
                    if (e >= 0) writeSwitchRecord("footswitch", join("dsp0", blockName), sw, e);
                }
                if (info->kind != 0) {
                    // Values edited while the unit had not answered went to it after this
                    // request: the preset keeps them over the answer's.
                    std::vector<std::pair<std::string, JxVariant>> kept;
                    // Collected before applyBlockInfo writes the unit's values over them, then put
                    // back after it.
                    for (const std::string& param : edited) {
                        JxVariant v;
                        if (preset_.getParamValue(0, blockName, param.c_str(), v)) kept.emplace_back(param, v);
                    }
                    applyBlockInfo(newType, blockName, *info);
                    for (const auto& [param, v] : kept) {
                        preset_.setParamValue(0, blockName, param.c_str(), v, true);
                        if (param == "@enabled" && !snapshotModeOne_)
                            preset_.setSnapshotBlockEnabled(blockName, v.toBool());
                    }
                }
                preset_.getResourceUsage(resourceUsage_);
            }
            refreshAssignmentsAfterQueuedEdits(false);
            // The views read the block's parameters again.
            if (!offline_) postParamChanged(1, 0, blockName, "@model", JxVariant(modelId), true);
            if (oldType == 1) refreshLinkedBlocks();
        });
    // Hands back the queue's status and records it in lastResult_.
    return refuse(status);
}
