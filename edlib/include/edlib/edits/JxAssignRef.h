#pragma once

#include "edlib/edits/JxBlockRef.h"
#include "edlib/edits/JxParamRef.h"

// An entry of the preset's assignment tables: a block's bypass on a
// footswitch, or a block parameter on a controller. The tables key their
// entries by paths under the tone's signal flow ("dsp0.block3.@fs_index",
// "dsp0.block3.Gain.@min"); the unit and saved undo histories hold these
// texts, so they never change. A plain value; any thread.
class JxAssignRef {
public:
    JxAssignRef() = default;
    // None unless block is an item of the signal flow and param is a
    // parameter's id (not empty, no dot: the dots separate the path's parts).
    static JxAssignRef footswitch(const JxBlockRef& block);
    static JxAssignRef controller(const JxBlockRef& block, const JxParamRef& param);

    bool isValid() const { return table_.isValid(); }
    // JxBlockRef::footswitch() or JxBlockRef::controller(); None for None.
    const JxBlockRef& table() const { return table_; }
    const JxBlockRef& block() const { return block_; }
    // Empty for a footswitch entry.
    const JxParamRef& param() const { return param_; }

    // The switch the entry is on: "@fs_index" of a footswitch entry,
    // "@controller" of a controller's (0 for none). Empty for None.
    JxParamRef index() const {
        return attribute(table_.kind() == JxBlockRef::Kind::Footswitch ? "@fs_index" : "@controller");
    }
    // Another attribute of the entry ("@min", "@fs_label", ...); empty for None.
    JxParamRef attribute(const char* name) const;
    // The key of a whole table: its entries as one dictionary, block by
    // block (and parameter by parameter for the controllers).
    static JxParamRef wholeTable();

    bool operator==(const JxAssignRef& other) const {
        return table_ == other.table_ && block_ == other.block_ && param_ == other.param_;
    }

private:
    JxAssignRef(const JxBlockRef& table, const JxBlockRef& block, const JxParamRef& param)
        : table_(table), block_(block), param_(param) {}

    JxBlockRef table_;
    JxBlockRef block_;
    JxParamRef param_;
};
