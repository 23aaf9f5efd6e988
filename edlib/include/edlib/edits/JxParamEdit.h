#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "edlib/edits/JxBlockRef.h"
#include "edlib/edits/JxParamRef.h"

// Where an edit stands in a gesture: a lone change, or the first, a middle
// or the last value of a drag. The steps before the last announce their
// values as adjusting, and one undo entry covers the whole drag.
// The numbers are the gesture bits of the flags word, which undo records
// keep in saved histories: they never change.
enum class JxEditPhase : uint8_t { Single = 0, Begin = 1, End = 2, Continue = 3 };

// Who asks for an edit: the program (no undo entry), the user (an undo entry
// opened by Single or Begin, closed by Single or End), or an undo or redo
// replaying a record (no new entry; the views redraw its value as they do the
// unit's own changes).
enum class JxEditOrigin : uint8_t { Program, User, Replay };

// One parameter edit of the edit buffer, from a view to the unit. A plain value.
struct JxParamEdit {
    // The design's flags word of an edit: the user and replay bits, and the
    // phase (JxEditPhase's number) in its low four bits.
    static constexpr uint32_t kFromUIFlag = 0x80000000u;
    static constexpr uint32_t kReplayFlag = 0x40000000u;
    static constexpr uint32_t kPhaseMask = 0xFu;

    JxBlockRef block;
    JxParamRef param;
    JxVariant value;
    JxEditPhase phase = JxEditPhase::Single;
    JxEditOrigin origin = JxEditOrigin::Program;

    // A lone change the user made (one undo entry), or the program made (none).
    static JxParamEdit byUser(const JxBlockRef& block, const JxParamRef& param, const JxVariant& value) {
        return JxParamEdit{block, param, value, JxEditPhase::Single, JxEditOrigin::User};
    }
    static JxParamEdit byProgram(const JxBlockRef& block, const JxParamRef& param, const JxVariant& value) {
        return JxParamEdit{block, param, value, JxEditPhase::Single, JxEditOrigin::Program};
    }

    // More values of the same gesture follow.
    bool isAdjusting() const { return phase == JxEditPhase::Begin || phase == JxEditPhase::Continue; }
    // The edit opens, or closes, the user's undo entry.
    bool opensUndoRecord() const {
        return origin == JxEditOrigin::User && (phase == JxEditPhase::Single || phase == JxEditPhase::Begin);
    }
    bool closesUndoRecord() const {
        return origin == JxEditOrigin::User && (phase == JxEditPhase::Single || phase == JxEditPhase::End);
    }

    // The edit a design call names (group key, parameter id, flags word); a
    // group no reference names gives an invalid block.
    static JxParamEdit fromFlags(const JxVariant& group, const JxVariant& paramID, const JxVariant& value,
                                 uint32_t flags);
    // The flags word of the design's calls for this edit.
    uint32_t flags() const;
    // The flags word's bits of an origin alone.
    static uint32_t originFlags(JxEditOrigin origin);
};
