/*
 * Reads, writes, removes and lists values inside nested arrays and dictionaries, addressed by
 * dotted paths such as "bank.2". Each call splits off the first component, steps into the matching
 * element and recurses with the rest until the path is used up. A component that reads as a number
 * indexes an array, but on a dictionary it is an ordinary text key. Writes can create containers
 * on the way, and a failed write takes back what it created.
 */
#include "edlib/presets/JxNestedValue.h"

#include <cstdint>

namespace {

// Splits at the first '.'; false when the first component is empty or the
// path ends in '.' (an empty last component).
bool splitPath(const JxString& path, JxString& head, JxString& tail) {
    // With "a" the head is as long as the whole path, so the empty tail is fine. With "a." the
    // path is one byte longer than the head, and the path is rejected.
    if (!splitAtFirstDot(path, head, tail)) return false;
    return !tail.isEmpty() || path.byteLength() == head.byteLength();
}

bool isDecimal(const JxString& text) {
    uint64_t unused;
    return nestedPathIndex(text, unused);
}

// The first component of text, "" when it starts with '.' or is empty.
JxString firstComponent(const JxString& text) {
    JxString head, tail;
    splitAtFirstDot(text, head, tail);
    return head;
}

// The component about to be looked up decides the kind of container: "2" makes an array, "gain" a
// dictionary.
void makeContainerFor(JxVariant& v, const JxString& component) {
    if (isDecimal(component)) v.makeArray();
    else v.makeDictionary();
}

void trimTrailingNulls(JxVariantArray& array) {
    while (array.count() > 0 && array.at(array.count() - 1).isNull()) array.removeAt(array.count() - 1);
}

// The container must already be an array. An index below the count overwrites or recurses; a
// higher one needs create and must not exceed kNestedMaxCreatedIndex, which bounds the padding a
// single path can cause.
bool setInArray(JxVariant& container, uint64_t n, const JxString& tail, const JxVariant& value,
                bool create) {
    JxVariantArray& array = *container.asArray();
    if (n < array.count()) {
        const auto i = static_cast<uint32_t>(n);
        if (!tail.isEmpty()) return setNestedValue(array.at(i), tail, value, create);
        array.at(i) = value;
        return true;
    }
    if (!create || n > kNestedMaxCreatedIndex) return false;
    JxString next;
    if (!tail.isEmpty()) {
        next = firstComponent(tail);
        // Checked before the array grows, because an empty component could not name the child
        // container.
        if (next.isEmpty()) return false;
    }
    // Gaps are filled with nulls: with two elements and n = 5, nulls go to 2, 3 and 4 and the
    // value to 5. If any step fails, the array is cut back to oldCount.
    const uint32_t oldCount = array.count();
    bool ok = true;
    while (ok && array.count() < n) ok = array.append(JxVariant());
    if (ok) {
        if (tail.isEmpty()) {
            ok = array.append(value);
        } else {
            JxVariant child;
            makeContainerFor(child, next);
            ok = array.append(child) &&
                 setNestedValue(array.at(array.count() - 1), tail, value, create);
        }
    }
    if (!ok) {
        while (array.count() > oldCount) array.removeAt(array.count() - 1);
    }
    return ok;
}

// The container must already be a dictionary. An existing entry is overwritten or entered, and a
// missing one is added only with create.
bool setInDictionary(JxVariant& container, const JxString& head, const JxString& tail,
                     const JxVariant& value, bool create) {
    JxVariantDictionary& dict = *container.asDictionary();
    const JxVariant key(head);
    auto it = dict.find(key);
    if (!it.atEnd()) {
        if (!tail.isEmpty()) return setNestedValue(it.value(), tail, value, create);
        it.value() = value;
        return true;
    }
    if (!create) return false;
    if (tail.isEmpty()) {
        dict.getOrCreate(key, value);
        return true;
    }
    const JxString next = firstComponent(tail);
    if (next.isEmpty()) return false;
    JxVariant child;
    makeContainerFor(child, next);
    JxVariant& slot = dict.getOrCreate(key, child);
    if (setNestedValue(slot, tail, value, create)) return true;
    // The entry was added by this call, so it is erased again when the rest of the path cannot be
    // set. Otherwise a failed write would leave an empty container behind.
    auto created = dict.find(key);
    dict.erase(created);
    return false;
}

}  // namespace

// Accepts an optional sign and decimal digits up to the end of the text; index is left alone when
// it returns false. "+7" gives 7 and "-0" gives 0, while "-3" gives UINT64_MAX, which the range
// checks of the callers then treat as beyond the array.
bool nestedPathIndex(const JxString& text, uint64_t& index) {
    const char* p = text.cString();
    if (!p) return false;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Saturates instead of wrapping: 18446744073709551616 becomes UINT64_MAX, and further
        // digits keep it there. A wrapped value could land on a valid small index.
        v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
    }
    if (*p != 0) return false;
    index = (negative && v != 0) ? UINT64_MAX : v;
    return true;
}

// out is written only when the whole path resolves, so a failed read leaves it unchanged.
bool getNestedValue(const JxVariant& container, const JxString& path, JxVariant& out) {
    JxString head, tail;
    if (!splitPath(path, head, tail)) return false;
    const JxVariant* element = nullptr;
    uint64_t n = 0;
    if (nestedPathIndex(head, n) && container.type() == JxVariant::kArray) {
        const JxVariantArray* array = container.asArray();
        // The 64-bit index is compared with the count before it is narrowed, so the cast below
        // cannot lose bits.
        if (!array || n >= array->count()) return false;
        element = &array->at(static_cast<uint32_t>(n));
    } else if (const JxVariantDictionary* dict = container.asDictionary()) {
        auto it = dict->find(JxVariant(head));
        if (it.atEnd()) return false;
        element = &it.value();
    } else {
        return false;
    }
    if (!tail.isEmpty()) return getNestedValue(*element, tail, out);
    out = *element;
    return true;
}

// A null container first becomes the kind its head calls for. Setting "bank.2" on null with create
// makes a dictionary, then an array under "bank" holding null, null and the value. A scalar in the
// way is not replaced, and the call returns false.
bool setNestedValue(JxVariant& container, const JxString& path, const JxVariant& value,
                    bool create) {
    JxString head, tail;
    if (!splitPath(path, head, tail)) return false;
    const bool wasNull = container.isNull();
    if (wasNull) makeContainerFor(container, head);
    uint64_t n = 0;
    bool ok = false;
    if (nestedPathIndex(head, n) && container.asArray()) {
        ok = setInArray(container, n, tail, value, create);
    } else if (container.asDictionary()) {
        ok = setInDictionary(container, head, tail, value, create);
    }
    // The conversion above happened before anyone knew whether the write would work, so a failure
    // turns the container back to null.
    if (!ok && wasNull) container = JxVariant();
    return ok;
}

// Array elements are set to null instead of being taken out, so later elements keep their index,
// and nulls at the end are then trimmed. Removing "1" from [1,2,3] gives [1,null,3]; removing "2"
// after that leaves [1].
bool removeNestedValue(JxVariant& container, const JxString& path) {
    JxString head, tail;
    if (!splitPath(path, head, tail)) return false;
    uint64_t n = 0;
    if (nestedPathIndex(head, n) && container.asArray()) {
        JxVariantArray& array = *container.asArray();
        if (n >= array.count()) return false;
        const auto i = static_cast<uint32_t>(n);
        bool removed;
        if (!tail.isEmpty()) {
            removed = removeNestedValue(array.at(i), tail);
            // A child emptied by the removal goes too, as null in an array and by erasing its
            // entry in a dictionary. This repeats at each level on the way back up.
            if (removed && array.at(i).count() == 0) array.at(i) = JxVariant();
        } else {
            array.at(i) = JxVariant();
            removed = true;
        }
        trimTrailingNulls(array);
        return removed;
    }
    if (JxVariantDictionary* dict = container.asDictionary()) {
        auto it = dict->find(JxVariant(head));
        if (it.atEnd()) return false;
        if (tail.isEmpty()) {
            dict->erase(it);
            return true;
        }
        if (!removeNestedValue(it.value(), tail)) return false;
        if (it.value().count() == 0) dict->erase(it);
        return true;
    }
    return false;
}

// Appends the paths of the leaves depth first: prefix "eq" over a dictionary whose "bands" is
// [1,2] gives "eq.bands.0" and "eq.bands.1". Null elements are listed as leaves, while empty
// containers add nothing. out is not cleared, since the recursion keeps adding to it.
void listNestedKeys(const JxString& prefix, const JxVariant& value, JxVariantArray& out) {
    auto visit = [&out](const JxString& path, const JxVariant& element) {
        const int32_t t = element.type();
        if (t == JxVariant::kArray || t == JxVariant::kDictionary) listNestedKeys(path, element, out);
        else out.append(JxVariant(path));
    };
    if (const JxVariantArray* array = value.asArray()) {
        for (uint32_t i = 0; i < array->count(); ++i) {
            visit(JxString::formatted("%s.%d", prefix.cString() ? prefix.cString() : "", int(i)),
                  array->at(i));
        }
    } else if (const JxVariantDictionary* dict = value.asDictionary()) {
        for (auto it = dict->begin(); !it.atEnd(); it.next()) {
            // A path is text, so an entry with another kind of key cannot be expressed in it and
            // is passed over.
            if (it.key().type() != JxVariant::kString) continue;
            JxString path = prefix;
            path += ".";
            path += it.key().toString();
            visit(path, it.value());
        }
    }
}
