// printf-style formatting of JxStringEx.
#include "driverlib/JxStringEx.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "driverlib/Utf8.h"

namespace jxdrv {

namespace {
// Drops an incomplete UTF-8 sequence left at the end by a cut.
void dropPartialTail(std::string& s)
{
    size_t i = s.size();
    size_t back = 0;
    while (i > 0 && back < 6 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0)
        return;
    int want = utf8SequenceLength(&s[i - 1]);
    if (want > 1 && size_t(want) != back + 1)
        s.resize(i - 1);
}
} // namespace

void JxStringEx::format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    formatV(fmt, args);
    va_end(args);
}

void JxStringEx::formatV(const char* fmt, va_list args)
{
    if (!fmt) {
        clear();
        return;
    }
    // Formatted into its own buffer: arguments may point into this string.
    size_t limit = std::strlen(fmt) + 1023;
    std::string out(limit + 1, '\0');
    int n = std::vsnprintf(out.data(), limit + 1, fmt, args);
    if (n < 0) {
        clear();
        return;
    }
    out.resize(std::min(size_t(n), limit));
    if (size_t(n) > limit)
        dropPartialTail(out);
    setBytes(out.data(), uint32_t(out.size()));
}

void JxStringEx::formatWide(const wchar_t* fmt, ...)
{
    if (!fmt) {
        clear();
        return;
    }
    size_t limit = std::wcslen(fmt) + 1023;
    std::vector<wchar_t> buf(limit + 2, L'\0');
    va_list args;
    va_start(args, fmt);
    int n = std::vswprintf(buf.data(), limit + 1, fmt, args);
    va_end(args);
    // A cut output answers -1 but keeps what fitted.
    buf[limit] = 0;
    if (n < 0 && buf[0] == 0) {
        clear();
        return;
    }
    std::u16string units;
    for (size_t i = 0; buf[i]; ++i)
        units.push_back(char16_t(buf[i] & 0xFFFF));
    assign(units.c_str());
}

void JxStringEx::formatWith(const JxStringEx& fmt, const JxStringEx& argument)
{
    // Only the string conversions take the argument ("%s", "%ls", "%S"); "%%" is a
    // percent sign and any other conversion is copied as text, since there is no
    // argument of another type to give it.
    std::string f(fmt.c_str());
    std::string a(argument.c_str());
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            out.push_back(f[i]);
        } else if (f.compare(i, 2, "%%") == 0) {
            out.push_back('%');
            ++i;
        } else if (f.compare(i, 2, "%s") == 0 || f.compare(i, 2, "%S") == 0) {
            out += a;
            ++i;
        } else if (f.compare(i, 3, "%ls") == 0) {
            out += a;
            i += 2;
        } else {
            out.push_back('%');
        }
    }
    if (out.size() > f.size() + 1023) {
        out.resize(f.size() + 1023);
        dropPartialTail(out);
    }
    setBytes(out.data(), uint32_t(out.size()));
}

} // namespace jxdrv
