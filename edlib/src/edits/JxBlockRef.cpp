/*
 * Converts between the group names used in a preset and typed block references. fromGroup() and
 * groupName() must list the same names, so that a reference survives the trip through text; an
 * unknown or null name gives a default reference, and the None kind gives an empty name.
 */
#include "edlib/edits/JxBlockRef.h"

#include <cstring>
#include <string>

namespace {

// The decimal number that is the rest of text after prefix, written as the
// preset writes it (no sign, no leading zero) and below limit; -1 otherwise.
int32_t numberAfter(const char* text, const char* prefix, int32_t limit) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) return -1;
    const char* rest = text + n;
    // Refusing a leading zero leaves one spelling per number: "block0" is accepted, but "block07"
    // is not, as groupName() would write it back as "block7".
    if (rest[0] < '0' || rest[0] > '9' || (rest[0] == '0' && rest[1] != '\0')) return -1;
    int32_t value = 0;
    for (const char* d = rest; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9') return -1;
        value = value * 10 + (*d - '0');
        // Checked after each digit, so a long row of digits is refused before value can overflow.
        if (value >= limit) return -1;
    }
    return value;
}

}  // namespace

JxBlockRef JxBlockRef::block(int32_t number) {
    // Out-of-range numbers give the default reference, so groupName() never writes a block name
    // that fromGroup() would refuse.
    return number >= 0 && number < kBlockNumbers ? JxBlockRef(Kind::Block, number) : JxBlockRef();
}

JxBlockRef JxBlockRef::snapshot(int32_t index) {
    return index >= 0 && index < kSnapshots ? JxBlockRef(Kind::Snapshot, index) : JxBlockRef();
}

JxBlockRef JxBlockRef::fromGroup(const JxString& group) {
    const char* g = group.cString();
    if (g == nullptr) return JxBlockRef();
    if (std::strcmp(g, "input") == 0) return input();
    if (std::strcmp(g, "output") == 0) return output();
    if (std::strcmp(g, "global") == 0) return global();
    if (std::strcmp(g, "controller") == 0) return controller();
    if (std::strcmp(g, "footswitch") == 0) return footswitch();
    // -1 means no match, so the test must be >= 0 for number 0 to count.
    if (const int32_t number = numberAfter(g, "block", kBlockNumbers); number >= 0) return block(number);
    if (const int32_t n = numberAfter(g, "snapshot", kSnapshots); n >= 0) return snapshot(n);
    return JxBlockRef();
}

JxString JxBlockRef::groupName() const {
    switch (kind_) {
    case Kind::Input: return JxString("input");
    case Kind::Output: return JxString("output");
    case Kind::Block: return JxString(("block" + std::to_string(index_)).c_str());
    case Kind::Global: return JxString("global");
    case Kind::Controller: return JxString("controller");
    case Kind::Footswitch: return JxString("footswitch");
    case Kind::Snapshot: return JxString(("snapshot" + std::to_string(index_)).c_str());
    case Kind::None: break;
    }
    return JxString("");
}
