/*
 * Writes a variant as indented JSON text. writeJson refuses a root with no JSON form, lets
 * TextWriter build the whole text in a string and only then appends it to the buffer, so a
 * half-written tree never gets there. TextWriter recurses through value, array and object; the two
 * container methods leave out children with no JSON form before they call value, and both rely on
 * newLine to place their brackets. Scalars go through the append helpers.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "JxJsonInternal.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/serialization/JxJson.h"

namespace {

// Arrays longer than this on one line are written one element per line.
constexpr size_t kRightMargin = 74;

// The value points into the dictionary being written, which must not change while its members are
// in use.
struct Member {
    JxString name;
    const JxVariant* value;
};

// Names compare as unsigned bytes, and a name that is the start of another comes first: "ab"
// before "abc".
bool nameLess(const Member& a, const Member& b) {
    const uint32_t la = a.name.byteLength();
    const uint32_t lb = b.name.byteLength();
    const int c = std::memcmp(a.name.cString(), b.name.cString(), std::min(la, lb));
    return c < 0 || (c == 0 && la < lb);
}

bool nameEqual(const Member& a, const Member& b) {
    return a.name.byteLength() == b.name.byteLength() &&
           std::memcmp(a.name.cString(), b.name.cString(), a.name.byteLength()) == 0;
}

// True for an array or object that has at least one member in JSON.
bool isNonEmptyContainer(const JxVariant& v) {
    // Looks one level down only: [[]] counts as non-empty, since its inner array is itself
    // written.
    if (const JxVariantArray* arr = v.asArray()) {
        for (uint32_t i = 0; i < arr->count(); ++i) {
            if (jsonRepresentable(arr->at(i))) return true;
        }
    } else if (const JxVariantDictionary* dict = v.asDictionary()) {
        for (auto it = dict->begin(); !it.atEnd(); it.next()) {
            if (jsonRepresentable(it.value())) return true;
        }
    }
    return false;
}

template <class T>
void appendInteger(std::string& out, T v) {
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
    // cannot run out of room here.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// 6 significant digits, the point always present; trailing zeros of the
// fraction are cut to one ("0.50", "1.0"); exponent forms stay as printed.
void appendReal(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";  // JSON has no infinities or NaN
        return;
    }
    char buf[32];
    // The # flag makes printf keep the point and the trailing zeros, which the steps below count
    // on: 0.5 prints as "0.500000" and 100000 as "100000.".
    int len = std::snprintf(buf, sizeof buf, "%#.6g", v);
    if (len <= 0) return;
    char* last = buf + len - 1;
    if (*last == '0') {
        char* ch = last;
        while (ch > buf && *ch == '0') --ch;
        char* lastNonZero = ch;
        while (ch >= buf && *ch >= '0' && *ch <= '9') --ch;
        // The cut falls two places after the last nonzero character, so "0.500000" ends after
        // "0.50". In "1.00000" that character is the point itself, which gives "1.0". In
        // "1.00000e+20" the walk back over digits stops at the plus sign, so nothing is cut from
        // the exponent.
        if (ch >= buf && *ch == '.') lastNonZero[2] = '\0';
    } else if (*last == '.') {
        // "100000." is no JSON number: keep one zero after the point.
        *++last = '0';
        last[1] = '\0';
    }
    out += buf;
}

// Copies unescaped stretches in one piece and breaks them only at a quote, a backslash or a byte
// below 0x20. Bytes from 0x80 up pass through unchanged.
void appendQuoted(std::string& out, const char* s, size_t n) {
    out += '"';
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s + run, i - run);
        // The next stretch starts after the escaped byte: for a"b, "a" is copied at i = 1, run
        // becomes 2, and the final append adds "b".
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static const char kHex[] = "0123456789ABCDEF";
            const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(esc, sizeof esc);
        }
        }
    }
    out.append(s + run, n - run);
    out += '"';
}

// Appends to the caller's string, whose last character also serves as state: newLine reads it to
// learn whether the line is already open for a value.
class TextWriter {
public:
    explicit TextWriter(std::string& out) : out_(out) {}

    // v must be representable.
    void value(const JxVariant& v) {
        switch (v.type()) {
        case JxVariant::kInt8:
        case JxVariant::kInt16:
        case JxVariant::kInt32:
        case JxVariant::kInt64:
            appendInteger(out_, v.toInt64());
            break;
        case JxVariant::kUInt8:
        case JxVariant::kUInt16:
        case JxVariant::kUInt32:
        case JxVariant::kUInt64:
            appendInteger(out_, v.toUInt64());
            break;
        case JxVariant::kFloat:
            appendReal(out_, variantToFloat(v, 0.0f));
            break;
        case JxVariant::kString:
            if (v.isNull()) {
                out_ += "null";
            } else {
                const JxString s = v.toString();
                appendQuoted(out_, s.cString(), s.byteLength());
            }
            break;
        case JxVariant::kBool:
            out_ += v.toBool() ? "true" : "false";
            break;
        case JxVariant::kArray:
            array(v);
            break;
        case JxVariant::kDictionary:
            object(v);
            break;
        default:
            out_ += "null";
            break;
        }
    }

private:
    // Starts a value on a new line at the current depth, unless the line
    // already waits for one (after " : " or an indentation).
    void newLine() {
        if (!out_.empty()) {
            const char last = out_.back();
            // A container that is an array element calls newLine a second time; the indentation
            // already written ends in a space, so its bracket stays on that line.
            if (last == ' ') return;
            if (last != '\n') out_ += '\n';
        }
        out_.append(depth_, ' ');
    }

    // Surveys the elements first, as the layout and the commas depend on how many will be written.
    // It then tries a single line where that may fit, and otherwise puts each element on its own
    // line.
    void array(const JxVariant& v) {
        const JxVariantArray* arr = v.asArray();
        const uint32_t n = arr ? arr->count() : 0;
        size_t kept = 0;
        bool multiLine = false;
        for (uint32_t i = 0; i < n; ++i) {
            const JxVariant& e = arr->at(i);
            if (!jsonRepresentable(e)) continue;
            ++kept;
            if (!multiLine && isNonEmptyContainer(e)) multiLine = true;
        }
        if (kept == 0) {
            out_ += "[]";
            return;
        }
        // An element takes at least one character and its separator two, so 25 elements (75)
        // cannot fit and the attempt is spared; 24 (72) are still tried.
        if (kept * 3 >= kRightMargin) multiLine = true;
        if (!multiLine) {
            // Elements here are scalars or empty containers: one line each.
            const size_t start = out_.size();
            out_ += "[ ";
            bool first = true;
            // Stops once the margin is reached, so a few long strings do not get written in full
            // just to be thrown away.
            for (uint32_t i = 0; i < n && out_.size() - start < kRightMargin; ++i) {
                const JxVariant& e = arr->at(i);
                if (!jsonRepresentable(e)) continue;
                if (!first) out_ += ", ";
                first = false;
                value(e);
            }
            out_ += " ]";
            if (out_.size() - start < kRightMargin) return;
            // Takes back the failed attempt, which also restores the last character that newLine
            // looks at.
            out_.resize(start);
        }
        newLine();
        out_ += '[';
        ++depth_;
        size_t written = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const JxVariant& e = arr->at(i);
            if (!jsonRepresentable(e)) continue;
            newLine();
            value(e);
            // Counting against kept rather than n avoids a trailing comma when the last elements
            // are left out.
            if (++written < kept) out_ += ',';
        }
        --depth_;
        newLine();
        out_ += ']';
    }

    // Collects the members before writing anything, so that a dictionary with nothing to write
    // becomes "{}" and the rest can be put in name order.
    void object(const JxVariant& v) {
        const JxVariantDictionary* dict = v.asDictionary();
        std::vector<Member> members;
        if (dict) {
            for (auto it = dict->begin(); !it.atEnd(); it.next()) {
                if (jsonRepresentable(it.value())) {
                    members.push_back({jsonMemberName(it.key()), &it.value()});
                }
            }
        }
        if (members.empty()) {
            out_ += "{}";
            return;
        }
        // Names in byte order; of entries with the same name the last wins.
        bool strictlyAscending = true;
        // Strictly ascending names are both sorted and free of duplicates, so the sort and the
        // merge can be skipped.
        for (size_t i = 1; i < members.size() && strictlyAscending; ++i) {
            strictlyAscending = nameLess(members[i - 1], members[i]);
        }
        if (!strictlyAscending) {
            // The sort must be stable: equal names stay in dictionary order, and the merge below
            // keeps the last of each run. Names b, a, a sort to a, a, b; the first a is skipped,
            // the second moves to slot 0 and b to slot 1.
            std::stable_sort(members.begin(), members.end(), nameLess);
            size_t out = 0;
            for (size_t i = 0; i < members.size(); ++i) {
                if (i + 1 < members.size() && nameEqual(members[i], members[i + 1])) continue;
                if (out != i) members[out] = members[i];
                ++out;
            }
            members.resize(out);
        }

        newLine();
        out_ += '{';
        ++depth_;
        for (size_t i = 0; i < members.size(); ++i) {
            newLine();
            appendQuoted(out_, members[i].name.cString(), members[i].name.byteLength());
            out_ += " : ";
            value(*members[i].value);
            if (i + 1 < members.size()) out_ += ',';
        }
        --depth_;
        newLine();
        out_ += '}';
    }

    std::string& out_;
    // Number of containers open across lines, each worth one space of indentation.
    size_t depth_ = 0;
};

}  // namespace

bool writeJson(const JxVariant& value, JxBuffer& out) {
    // The reset comes before the check, so a refused value finds the buffer already reset.
    if (!out.reset()) return false;
    if (!jsonRepresentable(value)) return false;
    std::string text;
    try {
        TextWriter(text).value(value);
    } catch (const std::bad_alloc&) {
        return false;
    }
    text += '\n';
    // The length is tested before the cast, which would otherwise cut it to 32 bits.
    if (text.size() > UINT32_MAX || !out.append(text.data(), static_cast<uint32_t>(text.size()))) {
        out.reset();
        return false;
    }
    return true;
}
