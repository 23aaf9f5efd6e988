#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"

class JxEdLibParamGroup;
class JxKasmoPreset;

// The attributes a block is written from, found in one walk over its group
// as findParamValue finds each (a text key of the same bytes); null where
// the group has none.
struct FlowBlockValues {
    const JxVariant* model = nullptr;
    const JxVariant* position = nullptr;
    const JxVariant* enabled = nullptr;
    const JxVariant* type = nullptr;
    const JxVariant* uuid = nullptr;
    const JxVariant* noSnapshotBypass = nullptr;

    FlowBlockValues() = default;
    explicit FlowBlockValues(const JxEdLibParamGroup& g);
};

// The groups "block0" to "block9" that hold anything, with their values:
// found once for the flow and the snapshots of a form. Valid while the
// preset's groups and their values stay as they are.
struct FormBlocks {
    const JxEdLibParamGroup* group[10] = {};   // null when missing or empty
    FlowBlockValues values[10];

    explicit FormBlocks(JxKasmoPreset& preset);
};
