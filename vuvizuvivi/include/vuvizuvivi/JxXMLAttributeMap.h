#pragma once
// Attribute map of the XML objects: name to value, ordered by JxStringEx::compare.
#include <map>

#include "driverlib/JxStringEx.h"

namespace jxdrv {

struct JxStringExLess {
    bool operator()(const JxStringEx& a, const JxStringEx& b) const { return a.compare(b) < 0; }
};

using JxXMLAttributeMap = std::map<JxStringEx, JxStringEx, JxStringExLess>;

} // namespace jxdrv
