/*
 * Turns a control's display value into text, using value labels, formats bound to ranges, or one
 * plain printf format. load fills this state from a definition and passes the definition's formats
 * through isSafeFormat before they are stored, because text later hands them to snprintf. text
 * chooses the label, range or format and formatInt or formatFloat does the printing; format copies
 * the result into a caller's buffer. Discrete values are printed as int and the others as double,
 * so discrete_ has to match the stored formats.
 */
#include "editor/models/KaWidgetDisplayFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "corelib/containers/JxVariant.h"
#include "editor/models/KaControlValues.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// snprintf returns the length it needs without the terminator, so up to 127 characters fit the
// stack buffer and longer text is printed a second time into a string of the right size.
template <class T>
JxString printfText(const char* format, T value) {
    char small[128];
    const int n = std::snprintf(small, sizeof small, format, value);
    if (n < 0) return JxString();
    if (static_cast<size_t>(n) < sizeof small) return JxString(small);
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, value);
    return JxString(big.c_str());
}
#pragma GCC diagnostic pop

// The format with its first "%+" turned into "%".
std::string withoutFirstPlus(const char* format) {
    std::string s(format);
    // Only a plus directly behind the percent sign is found: "%+d" becomes "%d", while "%-+d"
    // stays as it is.
    const size_t at = s.find("%+");
    if (at != std::string::npos) s.erase(at + 1, 1);
    return s;
}

JxString defaultFormat(bool discrete) { return JxString(discrete ? "%d" : "%.1f"); }

// A format from a resource file reaches printf: one that does not fit is
// replaced, so a wrong file can never make printf read the wrong argument.
JxString checkedFormat(const JxString& key, const JxString& format, bool discrete) {
    if (KaWidgetDisplayFormat::isSafeFormat(format.cString(), discrete)) return format;
    std::fprintf(stderr, "KaWidgetDisplayFormat: control \"%s\": format \"%s\" refused, \"%s\" used\n",
                 key.cString(), format.cString(), defaultFormat(discrete).cString());
    return defaultFormat(discrete);
}

}  // namespace

KaWidgetDisplayFormat::KaWidgetDisplayFormat() = default;
KaWidgetDisplayFormat::KaWidgetDisplayFormat(const KaWidgetDisplayFormat& other) { *this = other; }
KaWidgetDisplayFormat::~KaWidgetDisplayFormat() = default;

// The copy constructor goes through this operator too, so a field added to the class has to be
// copied here to survive either kind of copy.
KaWidgetDisplayFormat& KaWidgetDisplayFormat::operator=(const KaWidgetDisplayFormat& other) {
    if (this == &other) return *this;
    name_ = other.name_;
    discrete_ = other.discrete_;
    format_ = other.format_;
    formatUnits_ = other.formatUnits_;
    multiplier_ = other.multiplier_;
    ranges_.assign(other.ranges_);
    labels_.assign(other.labels_);
    bracketed_ = other.bracketed_;
    canHigherRes_ = other.canHigherRes_;
    higherResActive_ = other.higherResActive_;
    reference_ = other.reference_;
    plain_ = other.plain_;
    return *this;
}

// Accepts at most one conversion, of the kind the caller's argument has: int when discrete, double
// otherwise. "%.2f dB" passes for a continuous control; "%s", "%*d" and "%d %d" fail. Text without
// a conversion passes as well.
bool KaWidgetDisplayFormat::isSafeFormat(const char* format, bool discrete) {
    if (!format) return false;
    int conversions = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            ++p;
            // Two digits cap width and precision at 99, which bounds the padding a format can ask
            // for.
            if (++digits > 2) return false;
        }
        if (*p == '.') {
            ++p;
            digits = 0;
            while (*p >= '0' && *p <= '9') {
                ++p;
                if (++digits > 2) return false;
            }
        }
        // "%lf" means the same as "%f" to printf, but "%ld" would read a long where an int is
        // passed, so the letter is skipped for continuous formats only.
        if (!discrete && *p == 'l') ++p;
        // Must come before strchr, which would find the terminating zero in the list of kinds and
        // let a trailing percent sign through.
        if (!*p) return false;
        const char* kinds = discrete ? "diuxXo" : "fFeEgGaA";
        if (!std::strchr(kinds, *p)) return false;
        if (++conversions > 1) return false;
    }
    return true;
}

JxString KaWidgetDisplayFormat::formatInt(const JxString& format, int32_t n) {
    // Zero is shown without a sign: "%+d" gives "0", not "+0".
    if (n == 0) return printfText(withoutFirstPlus(format.cString()).c_str(), n);
    return printfText(format.cString(), n);
}

JxString KaWidgetDisplayFormat::formatFloat(const JxString& format, float x) {
    const std::string f0 = withoutFirstPlus(format.cString());
    const JxString a = printfText(f0.c_str(), 0.0);
    const JxString b = printfText(f0.c_str(), std::fabs(static_cast<double>(x)));
    if (a == b) return a;
    return printfText(format.cString(), static_cast<double>(x));
}

// Ranges take the place of the plain format and the labels. In a mixed list read by load, labels
// that stand before a range are therefore dropped and those after it stay.
void KaWidgetDisplayFormat::addRange(float lower, float upper, float multiplier, const JxString& format,
                                     const JxString& formatUnits) {
    FormatForRange r;
    r.lowerBound = lower;
    r.upperBound = upper;
    r.unitsMultiplier = multiplier;
    r.format = format;
    r.formatUnits = formatUnits;
    ranges_.append(r);
    format_ = "";
    formatUnits_ = "";
    multiplier_ = 1.0f;
    labels_.removeAll();
}

// Makes the format discrete. With keepRanges, values that have no label still find their text in
// the ranges.
void KaWidgetDisplayFormat::setValueLabels(const JxArray<JxString>& labels, bool keepRanges) {
    discrete_ = true;
    format_ = "";
    formatUnits_ = "";
    multiplier_ = 1.0f;
    if (!keepRanges) ranges_.removeAll();
    labels_.assign(labels);
}

void KaWidgetDisplayFormat::load(const JxString& key, const JxVariant& definition) {
    name_ = key;
    ranges_.removeAll();
    labels_.removeAll();
    discrete_ = kaDefBool(definition, "isDiscrete");
    format_ = "0.2f";
    formatUnits_ = "0.2f";
    multiplier_ = 1.0f;
    canHigherRes_ = kaDefBool(definition, "canDisplayHigherRes");

    const JxVariant& f = definition["format"];
    if (const JxVariantArray* items = f.asArray()) {
        for (uint32_t i = 0; i < items->count(); ++i) {
            const JxVariant& item = items->at(i);
            if (item.type() == JxVariant::kString) {
                labels_.append(item.toString());
            } else if (item.asDictionary()) {
                const JxString rf = checkedFormat(key, kaDefText(item, "format"), discrete_);
                const JxString ru =
                    kaDefHas(item, "formatUnits") ? checkedFormat(key, kaDefText(item, "formatUnits"), discrete_) : rf;
                addRange(kaDefNumber(item, "lowerBound", 0), kaDefNumber(item, "upperBound", 0),
                         kaDefNumber(item, "unitsMultiplier", 1.0f), rf, ru);
            }
        }
        return;
    }
    JxString plain = kaDefText(definition, "format");
    if (plain.isEmpty()) plain = defaultFormat(discrete_);
    format_ = checkedFormat(key, plain, discrete_);
    formatUnits_ = kaDefHas(definition, "formatUnits")
                       ? checkedFormat(key, kaDefText(definition, "formatUnits"), discrete_)
                       : format_;
}

JxString KaWidgetDisplayFormat::text(float displayValue, bool withUnits) const {
    double v = displayValue;
    if (std::fabs(0.0 - v) < 1e-7) v = 0;
    JxString out;
    if (discrete_) {
        const int32_t n = kaRound(v);
        // The value is the label's index. Labels come before ranges, and with labels but no ranges
        // a value outside them gives empty text.
        if (n >= 0 && static_cast<uint32_t>(n) < labels_.count()) {
            out = labels_.at(static_cast<uint32_t>(n));
        } else if (ranges_.count() > 0) {
            for (uint32_t i = 0; i < ranges_.count(); ++i) {
                const FormatForRange& r = ranges_.at(i);
                // The upper bound is excluded, so with ranges 0 to 10 and 10 to 20 the value 10
                // belongs to the second.
                if (kaRound(r.lowerBound) <= n && n < kaRound(r.upperBound)) {
                    out = formatInt(withUnits ? r.formatUnits : r.format, n);
                    break;
                }
            }
        } else if (labels_.count() == 0) {
            out = formatInt(withUnits ? formatUnits_ : format_, n);
        }
    } else {
        int digits = -1;
        // In this mode the reference is printed and the value only chooses the number of decimals:
        // the first at which the two differ by about one unit. A difference of 0.25 gives one
        // decimal (10 * 0.25 = 2.5), 0.05 gives two. The added 0.01 absorbs small float errors; if
        // three decimals don't suffice, the format keeps its own precision.
        if (canHigherRes_ && higherResActive_ && !plain_) {
            const double ref = reference_;
            for (int i = 0, scale = 1; i <= 3; ++i, scale *= 10) {
                // Compared as a double: a difference beyond int64 (or NaN)
                // has no integer to truncate to.
                if (scale * std::fabs(ref - v) + 0.01 >= 1.0) {
                    digits = i;
                    break;
                }
            }
            v = ref;
        }
        JxString s = withUnits ? formatUnits_ : format_;
        float m = withUnits ? multiplier_ : 1.0f;
        const float fv = static_cast<float>(v);
        // There is no break, so the last matching range wins, unlike the first one for discrete
        // values. The multiplier applies only to text with units.
        for (uint32_t i = 0; i < ranges_.count(); ++i) {
            const FormatForRange& r = ranges_.at(i);
            if (r.lowerBound <= fv && fv < r.upperBound) {
                s = withUnits ? r.formatUnits : r.format;
                m = withUnits ? r.unitsMultiplier : 1.0f;
            }
        }
        if (digits >= 0) {
            std::string t(s.cString());
            for (size_t at = t.find('.'); at != std::string::npos; at = t.find('.', at + 1)) {
                // Only a one-digit precision right before "f" is changed: "%.2f" with one decimal
                // becomes "%.1f", "%.12f" stays.
                if (at + 2 < t.size() && t[at + 1] >= '0' && t[at + 1] <= '9' && t[at + 2] == 'f')
                    t[at + 1] = static_cast<char>('0' + digits);
            }
            s = JxString(t.c_str());
        }
        out = formatFloat(s, static_cast<float>(m * v));
    }
    if (bracketed_ && withUnits && !plain_) {
        JxString b("[");
        b += out;
        b += "]";
        return b;
    }
    return out;
}

// The result is terminated whenever there is a buffer; with a null pointer or size 0 nothing is
// written. A cut moves back to the start of the character it would split, so a two-byte character
// in a buffer of size 2 gives an empty string.
void KaWidgetDisplayFormat::format(float displayValue, bool withUnits, char* buffer, size_t size) const {
    if (!buffer || size == 0) return;
    const JxString t = text(displayValue, withUnits);
    size_t n = std::min(static_cast<size_t>(t.byteLength()), size - 1);
    // Never half a UTF-8 sequence at the cut.
    if (n < t.byteLength())
        while (n > 0 && (static_cast<unsigned char>(t.cString()[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, t.cString(), n);
    buffer[n] = '\0';
}
