#include "edlib/edits/JxParamEdit.h"

namespace {

// Group keys and parameter ids travel as text, or as the bytes of a text.
JxString textOf(const JxVariant& v) {
    if (v.type() == JxVariant::kBuffer) return v.bufferToString();
    return v.toString();
}

}  // namespace

JxParamEdit JxParamEdit::fromFlags(const JxVariant& group, const JxVariant& paramID, const JxVariant& value,
                                   uint32_t flags) {
    JxParamEdit edit;
    edit.block = JxBlockRef::fromGroup(textOf(group));
    edit.param = JxParamRef(textOf(paramID));
    edit.value = value;
    switch (flags & 0xF) {
    case 1: edit.phase = JxEditPhase::Begin; break;
    case 2: edit.phase = JxEditPhase::End; break;
    case 3: edit.phase = JxEditPhase::Continue; break;
    default: edit.phase = JxEditPhase::Single; break;
    }
    if (flags & kReplayFlag) edit.origin = JxEditOrigin::Replay;
    else if (flags & kFromUIFlag) edit.origin = JxEditOrigin::User;
    return edit;
}

uint32_t JxParamEdit::flags() const {
    uint32_t out = 0;
    switch (phase) {
    case JxEditPhase::Begin: out = 1; break;
    case JxEditPhase::End: out = 2; break;
    case JxEditPhase::Continue: out = 3; break;
    case JxEditPhase::Single: break;
    }
    return out | originFlags(origin);
}

uint32_t JxParamEdit::originFlags(JxEditOrigin origin) {
    switch (origin) {
    case JxEditOrigin::Replay: return kReplayFlag;
    case JxEditOrigin::User: return kFromUIFlag;
    case JxEditOrigin::Program: break;
    }
    return 0;
}
