// Comparison and search of JxStringEx; positions are character indexes.
#include "driverlib/JxStringEx.h"

#include <vector>

#include "driverlib/CaseFolding.h"
#include "driverlib/Utf8.h"

namespace jxdrv {

namespace {
// Decodes up to the NUL or the first invalid lead byte.
std::vector<uint16_t> decodeAll(const char* p, bool fold)
{
    std::vector<uint16_t> out;
    if (!p)
        return out;
    while (*p) {
        int len = 0;
        uint16_t c = utf8DecodeChar(p, &len);
        // Stopping is needed because a length of 0 would leave p where it is.
        if (len == 0)
            break;
        // Folding while decoding lets the searches compare values directly, provided text and
        // pattern use the same fold flag.
        out.push_back(fold ? foldCodePoint(c) : c);
        p += len;
    }
    return out;
}

bool matchesAt(const std::vector<uint16_t>& text, size_t at, const std::vector<uint16_t>& pat)
{
    // Callers may pass a start too close to the end; it counts as no match, which the backward
    // search relies on.
    if (at + pat.size() > text.size())
        return false;
    for (size_t i = 0; i < pat.size(); ++i)
        if (text[at + i] != pat[i])
            return false;
    return true;
}
} // namespace

// Shared by the four comparison methods and returns -1, 0 or 1. At most count characters are
// compared, with 0 meaning no limit, so "abc" and "abd" are equal for a count of 2. The offset
// applies to this string, not to other.
int JxStringEx::compareImpl(const char* other, uint32_t count, uint32_t offset, bool fold) const
{
    // An offset beyond the end makes this side empty, which sorts before non-empty text and equals
    // an empty or null other.
    const char* p = (data_ && offset <= length()) ? utf8CharAt(data_, offset) : nullptr;
    bool thisEmpty = !p || *p == 0;
    bool otherEmpty = !other || *other == 0;
    if (thisEmpty)
        return otherEmpty ? 0 : -1;
    if (otherEmpty)
        return 1;
    const char* q = other;
    for (uint32_t i = 0; count == 0 || i < count; ++i) {
        int la = 0, lb = 0;
        uint16_t a = *p ? utf8DecodeChar(p, &la) : 0;
        uint16_t b = *q ? utf8DecodeChar(q, &lb) : 0;
        // Undecodable bytes end a side just as the NUL does, so the loop does not stall on them.
        bool endA = *p == 0 || la == 0;
        bool endB = *q == 0 || lb == 0;
        // If one side ends first, it is the smaller: "ab" sorts before "abc".
        if (endA || endB)
            return endA == endB ? 0 : (endA ? -1 : 1);
        if (fold) {
            a = foldCodePoint(a);
            b = foldCodePoint(b);
        }
        if (a != b)
            return a < b ? -1 : 1;
        p += la;
        q += lb;
    }
    return 0;
}

int JxStringEx::compare(const char* other, uint32_t count, uint32_t offset) const
{
    return compareImpl(other, count, offset, false);
}

int JxStringEx::compare(const JxStringEx& other, uint32_t count, uint32_t offset) const
{
    return compareImpl(other.data_, count, offset, false);
}

int JxStringEx::compareNoCase(const char* other, uint32_t count, uint32_t offset) const
{
    return compareImpl(other, count, offset, true);
}

int JxStringEx::compareNoCase(const JxStringEx& other, uint32_t count, uint32_t offset) const
{
    return compareImpl(other.data_, count, offset, true);
}

// Null and empty text compare as equal.
bool JxStringEx::equals(const char* other) const { return compare(other, 0, 0) == 0; }

// Forward search by character index; an empty pattern is not found, and neither is one longer than
// the text left after from.
int32_t JxStringEx::indexOfImpl(const char* pattern, int32_t from, bool fold) const
{
    std::vector<uint16_t> pat = decodeAll(pattern, fold);
    int32_t len = int32_t(length());
    if (from < 0 || from >= len || pat.empty() || int32_t(pat.size()) > len - from)
        return -1;
    std::vector<uint16_t> text = decodeAll(data_, fold);
    // The bound uses the decoded size rather than length(), because decoding can stop early at
    // invalid bytes.
    for (size_t at = size_t(from); at + pat.size() <= text.size(); ++at)
        if (matchesAt(text, at, pat))
            return int32_t(at);
    return -1;
}

int32_t JxStringEx::indexOf(const char* pattern, int32_t from) const
{
    return indexOfImpl(pattern, from, false);
}

int32_t JxStringEx::indexOfNoCase(const char* pattern, int32_t from) const
{
    return indexOfImpl(pattern, from, true);
}

int32_t JxStringEx::indexOf(char32_t codePoint, int32_t from) const
{
    if (from < 0)
        return -1;
    std::vector<uint16_t> text = decodeAll(data_, false);
    // Values are compared in 16 bits, as that is the width of the decoded text.
    for (size_t i = size_t(from); i < text.size(); ++i)
        if (text[i] == uint16_t(codePoint))
            return int32_t(i);
    return -1;
}

int32_t JxStringEx::indexOf(char c, int32_t from) const
{
    // Going through unsigned char prevents sign extension where char is signed: 0xE9 is searched
    // as U+00E9, not as 0xFFE9.
    return indexOf(char32_t(static_cast<unsigned char>(c)), from);
}

// Searches backwards and returns the start of the last match that begins at or before from; -1 as
// from means the end of the text.
int32_t JxStringEx::lastIndexOf(const char* pattern, int32_t from) const
{
    std::vector<uint16_t> pat = decodeAll(pattern, false);
    int32_t len = int32_t(length());
    if (pat.empty() || int32_t(pat.size()) > len)
        return -1;
    // The last start where the pattern still fits: 5 characters and a pattern of 2 give 3.
    if (from == -1)
        from = len - int32_t(pat.size());
    if (from < 0 || from >= len)
        return -1;
    std::vector<uint16_t> text = decodeAll(data_, false);
    // The index is signed so that the loop can end after position 0.
    for (int32_t at = from; at >= 0; --at)
        if (matchesAt(text, size_t(at), pat))
            return at;
    return -1;
}

// Here -1 stands for the last character. In an empty text that yields -1 again, which the range
// check turns into "not found".
int32_t JxStringEx::lastIndexOf(char32_t codePoint, int32_t from) const
{
    std::vector<uint16_t> text = decodeAll(data_, false);
    if (from == -1)
        from = int32_t(text.size()) - 1;
    if (from < 0 || from >= int32_t(text.size()))
        return -1;
    for (int32_t i = from; i >= 0; --i)
        if (text[size_t(i)] == uint16_t(codePoint))
            return i;
    return -1;
}

int32_t JxStringEx::lastIndexOf(char c, int32_t from) const
{
    return lastIndexOf(char32_t(static_cast<unsigned char>(c)), from);
}

// Finds the first position holding a character of set; the order within set has no influence,
// since the outer loop runs over the text.
int32_t JxStringEx::indexOfAny(const char* set, int32_t from) const
{
    std::vector<uint16_t> chars = decodeAll(set, false);
    if (from < 0 || chars.empty())
        return -1;
    std::vector<uint16_t> text = decodeAll(data_, false);
    for (size_t i = size_t(from); i < text.size(); ++i)
        for (uint16_t c : chars)
            if (text[i] == c)
                return int32_t(i);
    return -1;
}

} // namespace jxdrv
