// Substrings, truncation, trimming and character edits of JxStringEx.
#include "driverlib/JxStringEx.h"

#include <cstring>
#include <string>
#include <vector>

#include "driverlib/CaseFolding.h"
#include "driverlib/Utf8.h"
#include "StringUnits.h"

namespace jxdrv {

namespace {
// The reverse of detail::decodeUnits for the edits below, which work on whole characters and then
// store the bytes again.
std::string encode(const std::vector<uint16_t>& units)
{
    std::string out;
    char enc[4];
    for (uint16_t u : units)
        out.append(enc, size_t(utf8EncodeChar(u, enc) - enc));
    return out;
}

bool inSet(const std::vector<uint16_t>& set, uint16_t c)
{
    for (uint16_t s : set)
        if (s == c)
            return true;
    return false;
}
} // namespace

JxStringEx JxStringEx::left(uint32_t n) const
{
    return mid(0, n);
}

// Clamping n to the length keeps the subtraction from wrapping: right(10) of a 4-character string
// starts at 0 and returns all of it.
JxStringEx JxStringEx::right(uint32_t n) const
{
    uint32_t len = length();
    return mid(len - std::min(n, len));
}

JxStringEx JxStringEx::mid(uint32_t from) const
{
    uint32_t len = length();
    if (from >= len)
        return JxStringEx();
    return mid(from, len - from);
}

// Positions are characters, turned into byte pointers by utf8CharAt. An excessive count is cut to
// what remains, and a start at or past the end gives an empty string. With "héllo", mid(1, 2)
// copies the 3 bytes of "él".
JxStringEx JxStringEx::mid(uint32_t from, uint32_t count) const
{
    JxStringEx out;
    uint32_t len = length();
    if (from >= len || count == 0)
        return out;
    const char* begin = utf8CharAt(data_, from);
    const char* end = utf8CharAt(data_, from + std::min(count, len - from));
    if (begin && end)
        out.setBytes(begin, uint32_t(end - begin));
    return out;
}

// Cuts to n characters by writing a NUL into the existing buffer. The answer is false when there
// was nothing to cut.
bool JxStringEx::truncate(uint32_t n)
{
    if (n >= length())
        return false;
    char* at = const_cast<char*>(utf8CharAt(data_, n));
    if (!at)
        return false;
    *at = 0;
    dirty_ = true;
    return true;
}

namespace {
// Cuts s at the character found at `at` (after it when keep); the new length or -1.
int32_t truncateAtFound(JxStringEx& s, int32_t at, bool keep)
{
    if (at < 0)
        return -1;
    int32_t cut = keep ? at + 1 : at;
    // A cut at the very end needs no truncation and still counts as success: keeping the 'c' of
    // "abc" returns 3.
    if (uint32_t(cut) < s.length() && !s.truncate(uint32_t(cut)))
        return -1;
    return cut;
}
} // namespace

// Returns the new length in characters, or -1 with the text unchanged if c does not occur.
int32_t JxStringEx::truncateAtFirst(char c, bool keep)
{
    return truncateAtFound(*this, indexOf(c, 0), keep);
}

int32_t JxStringEx::truncateAtLast(char c, bool keep)
{
    return truncateAtFound(*this, lastIndexOf(c, -1), keep);
}

// The three dots count towards maximum: "ABCDEFGH" with 6 is cut to "ABC" and becomes "ABC...".
// Limits of 3 or less are refused because they leave no room for text.
bool JxStringEx::abbreviate(uint32_t maximum)
{
    if (maximum <= 3 || length() < maximum)
        return false;
    truncate(maximum - 3);
    append("...");
    return length() == maximum;
}

uint32_t JxStringEx::trim()
{
    trimLeft("\t\n\r ");
    return trimRight("\t\n\r ");
}

// Removes leading characters found in set and returns the remaining length. The decoded index i
// counts characters, so it has to go through utf8CharAt to become a byte position.
uint32_t JxStringEx::trimLeft(const char* set)
{
    std::vector<uint16_t> chars = detail::decodeUnits(set);
    std::vector<uint16_t> text = detail::decodeUnits(data_);
    size_t i = 0;
    while (i < text.size() && inSet(chars, text[i]))
        ++i;
    if (i > 0) {
        const char* from = utf8CharAt(data_, uint32_t(i));
        // The remainder is copied out first because it lies in the buffer that setBytes rewrites.
        std::string rest(from ? from : "");
        setBytes(rest.data(), uint32_t(rest.size()));
    }
    return length();
}

uint32_t JxStringEx::trimRight(const char* set)
{
    std::vector<uint16_t> chars = detail::decodeUnits(set);
    std::vector<uint16_t> text = detail::decodeUnits(data_);
    size_t n = text.size();
    while (n > 0 && inSet(chars, text[n - 1]))
        --n;
    // Trailing characters can be dropped by a cut in place, so no bytes are moved.
    if (n < text.size())
        truncate(uint32_t(n));
    return length();
}

// Replaces each character found in set, or deletes it when the replacement is 0. The buffer is
// rewritten only after a match, and the result tells whether there was one.
bool JxStringEx::replaceAny(const char* set, char32_t replacement)
{
    std::vector<uint16_t> chars = detail::decodeUnits(set);
    std::vector<uint16_t> text = detail::decodeUnits(data_);
    std::vector<uint16_t> out;
    bool found = false;
    for (uint16_t c : text) {
        if (inSet(chars, c)) {
            found = true;
            if (uint16_t(replacement) != 0)
                out.push_back(uint16_t(replacement));
        } else {
            out.push_back(c);
        }
    }
    if (found) {
        std::string bytes = encode(out);
        setBytes(bytes.data(), uint32_t(bytes.size()));
    }
    return found;
}

// Kinds 0, 1 and 2 select CR, LF and CRLF; other values remove the line ends.
void JxStringEx::convertLineEnds(int kind)
{
    const char* eol = kind == 0 ? "\r" : kind == 1 ? "\n" : kind == 2 ? "\r\n" : "";
    std::string out;
    const char* p = data_;
    while (p && *p) {
        if (*p == '\r' || *p == '\n') {
            // CRLF is taken as one line end, so "a\r\nb\rc" with kind 1 becomes "a\nb\nc" and not
            // a text with an empty line. Reading p[1] stays within the text, as the NUL follows at
            // the latest.
            if (p[0] == '\r' && p[1] == '\n')
                ++p;
            ++p;
            out.append(eol);
        } else {
            out.push_back(*p++);
        }
    }
    if (data_)
        setBytes(out.data(), uint32_t(out.size()));
}

// Folds a decoded copy, leaving this string unchanged. The bytes are encoded anew because a folded
// character may differ in length.
JxStringEx JxStringEx::toLower() const
{
    std::vector<uint16_t> text = detail::decodeUnits(data_);
    for (uint16_t& c : text)
        c = foldCodePoint(c);
    JxStringEx out;
    std::string bytes = encode(text);
    out.setBytes(bytes.data(), uint32_t(bytes.size()));
    return out;
}

} // namespace jxdrv
