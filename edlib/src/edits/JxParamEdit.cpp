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
    // A gesture number no phase has is a lone change.
    const uint32_t gesture = flags & kPhaseMask;
    if (gesture <= uint32_t(JxEditPhase::Continue)) edit.phase = JxEditPhase(gesture);
    if (flags & kReplayFlag) edit.origin = JxEditOrigin::Replay;
    else if (flags & kFromUIFlag) edit.origin = JxEditOrigin::User;
    return edit;
}

uint32_t JxParamEdit::flags() const {
    return uint32_t(phase) | originFlags(origin);
}

uint32_t JxParamEdit::originFlags(JxEditOrigin origin) {
    switch (origin) {
    case JxEditOrigin::Replay: return kReplayFlag;
    case JxEditOrigin::User: return kFromUIFlag;
    case JxEditOrigin::Program: break;
    }
    return 0;
}
