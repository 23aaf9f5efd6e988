#pragma once

#include <cstdint>

#include "corelib/text/JxString.h"

// A group of the edit buffer's preset named by kind and number instead of by
// its key: the signal flow's items (input, output, the blocks) and
// the preset's tables (global settings, controller and footswitch
// assignments, the four snapshots). A plain value; any thread.
// Blocks are named by their number, which is not their place in the chain.
class JxBlockRef {
public:
    enum class Kind : uint8_t { None, Input, Output, Block, Global, Controller, Footswitch, Snapshot };
    // Block numbers stay below the unit's 14-bit block ids.
    static constexpr int32_t kBlockNumbers = 0x3FFF;
    static constexpr int32_t kSnapshots = 4;

    JxBlockRef() = default;
    static JxBlockRef input() { return JxBlockRef(Kind::Input, 0); }
    static JxBlockRef output() { return JxBlockRef(Kind::Output, 0); }
    // None when number is negative or not below kBlockNumbers.
    static JxBlockRef block(int32_t number);
    static JxBlockRef global() { return JxBlockRef(Kind::Global, 0); }
    static JxBlockRef controller() { return JxBlockRef(Kind::Controller, 0); }
    static JxBlockRef footswitch() { return JxBlockRef(Kind::Footswitch, 0); }
    // None when index is not 0 to 3.
    static JxBlockRef snapshot(int32_t index);
    // The reference of a group key ("block3", "input", "snapshot2", ...);
    // None for any other text, so an unknown group never reaches the unit.
    static JxBlockRef fromGroup(const JxString& group);

    Kind kind() const { return kind_; }
    // The number of a block or of a snapshot; 0 for the others.
    int32_t index() const { return index_; }
    bool isValid() const { return kind_ != Kind::None; }
    // Input, output and the blocks: the items of the signal flow.
    bool isFlowItem() const { return kind_ == Kind::Input || kind_ == Kind::Output || kind_ == Kind::Block; }
    // The preset's level of the group: 0 for the signal flow's items, -1 for the tables.
    int32_t dsp() const { return isFlowItem() ? 0 : -1; }
    // The group's key in the preset; empty for None.
    JxString groupName() const;

    bool operator==(const JxBlockRef& other) const { return kind_ == other.kind_ && index_ == other.index_; }
    bool operator!=(const JxBlockRef& other) const { return !(*this == other); }

private:
    JxBlockRef(Kind kind, int32_t index) : kind_(kind), index_(index) {}

    Kind kind_ = Kind::None;
    int32_t index_ = 0;
};
