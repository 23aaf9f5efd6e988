/*
 * Reads texts from JSON and finds them by dotted keys, and checks printf formats against argument
 * kinds. load hands the file's bytes to loadText, and lookup then walks the parsed tree one key
 * part at a time. jxFormatMatches needs no table: it parses a format by itself and asks
 * conversionKind and argumentFits about each conversion.
 */
#include "app/JxStringTable.h"

#include <cstring>

#include "corelib/containers/JxBuffer.h"
#include "corelib/files/JxFile.h"
#include "corelib/serialization/JxJson.h"

namespace {
constexpr int32_t kStatusBadTable = -425;
}

// A failed read returns its status and keeps the previous table, while text that is not JSON
// clears the table and returns -425.
int32_t JxStringTable::load(const JxString& path) {
    JxBuffer text;
    JxFile file(path);
    const int32_t status = file.readAll(text);
    if (status != 0) return status;
    return loadText(reinterpret_cast<const char*>(text.data()), text.length());
}

int32_t JxStringTable::loadText(const char* data, uint32_t length) {
    JxBuffer text(data, length);
    if (!readJson(text, values_)) {
        values_ = JxVariant();
        return kStatusBadTable;
    }
    return 0;
}

// For "menu.open" the first step enters the dictionary menu with open left over, and the second
// finds the string. A missing part, a string with parts still left, or a path that ends on a
// dictionary leaves result empty. An empty result becomes the default, even where the table itself
// holds an empty string.
JxString JxStringTable::lookup(const char* key, const char* defaultValue) const {
    JxString result;
    JxString rest(key ? key : "");
    const JxVariant* current = &values_;
    for (;;) {
        JxString head, tail;
        splitAtFirstDot(rest, head, tail);
        if (head.isEmpty()) break;
        const JxVariantDictionary* dictionary = current->asDictionary();
        if (!dictionary) break;
        auto it = dictionary->find(JxVariant(head));
        if (it.atEnd()) break;
        const JxVariant& member = it.value();
        if (const JxString* text = member.asString()) {
            if (tail.isEmpty()) result = *text;
            break;
        }
        if (!member.asDictionary()) break;
        current = &member;
        rest = tail;
    }
    if (result.isEmpty() && defaultValue) result = defaultValue;
    return result;
}

namespace {

// The argument kind a conversion takes, from its length modifier and letter.
bool conversionKind(const char* length, char conversion, JxFormatArg& kind) {
    const bool l = std::strcmp(length, "l") == 0;
    const bool ll = std::strcmp(length, "ll") == 0 || std::strcmp(length, "q") == 0 ||
                    std::strcmp(length, "j") == 0;
    const bool z = std::strcmp(length, "z") == 0 || std::strcmp(length, "t") == 0;
    const bool small = std::strcmp(length, "h") == 0 || std::strcmp(length, "hh") == 0;
    const bool none = *length == 0;
    switch (conversion) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
        // char and short arrive as int in a variadic call, so h and hh take the same kind.
        // Signedness is not told apart.
        if (none || small) kind = JxFormatArg::kInt;
        else if (l || z) kind = JxFormatArg::kLong;
        else if (ll) kind = JxFormatArg::kLongLong;
        else return false;
        return true;
    case 'c':
        if (!none) return false;
        kind = JxFormatArg::kInt;
        return true;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        // l changes nothing here, as a float is passed as double either way.
        if (!none && !l) return false;
        kind = JxFormatArg::kDouble;
        return true;
    case 's':
        if (!none) return false;
        kind = JxFormatArg::kString;
        return true;
    case 'p':
        if (!none) return false;
        kind = JxFormatArg::kPointer;
        return true;
    default:
        return false;   // %n, wide characters, long double and anything unknown
    }
}

bool argumentFits(JxFormatArg wanted, JxFormatArg given) {
    if (wanted == given) return true;
    // long and long long are both 64 bits here.
    return (wanted == JxFormatArg::kLong || wanted == JxFormatArg::kLongLong) &&
           (given == JxFormatArg::kLong || given == JxFormatArg::kLongLong);
}

}  // namespace

// Counts conversions against arguments: "%-5d of %s" fits exactly kInt followed by kString. Too
// few and too many arguments both fail.
bool jxFormatMatches(const char* format, const JxFormatArg* kinds, uint32_t count) {
    if (!format) return false;
    uint32_t used = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0'", *p)) ++p;                   // flags
        while (*p >= '0' && *p <= '9') ++p;                              // width
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;                          // precision
        }
        // A star would take an extra argument and a dollar sign would pick one by position, and
        // the one-by-one count here covers neither.
        if (*p == '*' || *p == '$') return false;
        char length[3] = {0, 0, 0};
        for (int n = 0; n < 2 && *p && std::strchr("hlqjzt", *p); ++n) length[n] = *p++;
        if (*p && std::strchr("hlqjztL", *p)) return false;
        // A lone percent sign at the end stops here, before the loop could step past the
        // terminator.
        if (!*p) return false;
        JxFormatArg kind;
        if (!conversionKind(length, *p, kind)) return false;
        if (used >= count || !argumentFits(kind, kinds[used])) return false;
        ++used;
    }
    return used == count;
}
