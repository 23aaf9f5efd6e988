/*
 * Builds the dotted paths under which a block's footswitch and controller assignments are stored,
 * giving a default reference for input that cannot form one.
 */
#include "edlib/edits/JxAssignRef.h"

#include <cstring>
#include <string>

namespace {

// The tone's one signal flow: the head of every path in the tables.
constexpr const char* kSignalFlow = "dsp0";

}  // namespace

JxAssignRef JxAssignRef::footswitch(const JxBlockRef& block) {
    if (!block.isFlowItem()) return JxAssignRef();
    return JxAssignRef(JxBlockRef::footswitch(), block, JxParamRef());
}

JxAssignRef JxAssignRef::controller(const JxBlockRef& block, const JxParamRef& param) {
    const char* id = param.id().cString();
    // A dot in the id would add a level to the path.
    if (!block.isFlowItem() || id == nullptr || id[0] == '\0' || std::strchr(id, '.') != nullptr) return JxAssignRef();
    return JxAssignRef(JxBlockRef::controller(), block, param);
}

JxParamRef JxAssignRef::attribute(const char* name) const {
    if (!isValid() || name == nullptr) return JxParamRef();
    // Block "block2", parameter "Gain" and name "min" give "dsp0.block2.Gain.min"; a footswitch
    // assignment has no parameter, giving "dsp0.block2.min".
    std::string path = kSignalFlow;
    path += '.';
    path += block_.groupName().cString();
    if (!param_.isEmpty()) {
        path += '.';
        path += param_.id().cString();
    }
    path += '.';
    path += name;
    return JxParamRef(JxString(path.c_str()));
}

JxParamRef JxAssignRef::wholeTable() { return JxParamRef(JxString(kSignalFlow)); }
