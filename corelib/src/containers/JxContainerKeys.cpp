// Key order and hashing of the text and variant keys of the containers.
#include <cstring>

#include "corelib/containers/JxBinaryTree.h"
#include "corelib/containers/JxHashTable.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

int JxKeyOrder<JxVariant>::compare(const JxVariant& a, const JxVariant& b) { return a.compare(b); }

int JxKeyOrder<JxString>::compare(const JxString& a, const JxString& b) {
    if (a == b) return 0;
    int c = a.compare(b, 0, 0, false);
    if (c != 0) return c;
    // Texts that differ in bytes are different keys even where the character
    // comparison cannot tell them apart.
    return std::strcmp(a.cString(), b.cString()) < 0 ? -1 : 1;
}

uint32_t JxHashTraits<JxVariant>::hash(const JxVariant& key) { return key.hash(); }
bool JxHashTraits<JxVariant>::equal(const JxVariant& a, const JxVariant& b) {
    return a.compare(b) == 0;
}

uint32_t JxHashTraits<JxString>::hash(const JxString& key) {
    return jxFnv1a(key.cString(), key.byteLength());
}
bool JxHashTraits<JxString>::equal(const JxString& a, const JxString& b) { return a == b; }

JxTextProbe::JxTextProbe(const char* t)
    : text(t ? t : ""), length(std::strlen(text)), hash(jxFnv1a(text, length)) {}

bool JxTextProbe::matches(const JxString& key) const {
    return key.byteLength() == length && std::memcmp(key.cString(), text, length) == 0;
}
