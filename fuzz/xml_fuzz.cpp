// XML reader: any input is either refused or read into a tree; a tree that
// was read is written and read again, and must come back the same, except
// that a carriage return inside CDATA text reads back as a line feed (XML's
// end-of-line rule; CDATA has no escape for it).
#include <cstdint>
#include <string>

#include "corelib/serialization/JxXmlNode.h"

namespace {

std::string expectedText(const JxXmlNode& n) {
    std::string t = n.text.cString();
    if (n.textIsCData)
        for (char& c : t)
            if (c == '\r')
                c = '\n';
    return t;
}

bool same(const JxXmlNode& a, const JxXmlNode& b) {
    if (a.name != b.name || expectedText(a) != b.text.cString() ||
        (!a.text.isEmpty() && a.textIsCData != b.textIsCData) ||
        a.attributes.count() != b.attributes.count() || a.children.count() != b.children.count())
        return false;
    for (auto it = a.attributes.begin(); !it.atEnd(); it.next()) {
        auto other = b.attributes.find(it.key());
        if (other.atEnd() || other.value() != it.value())
            return false;
    }
    for (uint32_t i = 0; i < a.children.count(); ++i)
        if (b.childAt(i)->parent != &b || !same(*a.childAt(i), *b.childAt(i)))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    JxBuffer input(data, static_cast<uint32_t>(size));
    JxXmlNode* first = nullptr;
    if (!JxXmlNode::parse(input, first))
        return 0;
    JxBuffer written;
    if (!first->writeToBuffer(written))
        __builtin_trap();
    JxXmlNode* second = nullptr;
    if (!JxXmlNode::parse(written, second) || !same(*first, *second))
        __builtin_trap();
    delete first;
    delete second;
    return 0;
}
