/*
 * Edits path text held in JxStringEx: it joins folders and names, cuts off the last component,
 * splits extensions and removes characters, all without touching the disk. The last component is
 * found by searching for kPathSeparator, while endsWithSeparator accepts either separator.
 * joinPath, pathInFolder and siblingPath build their result in a local string and move it out at
 * the end, so the output may be the same object as an input.
 */
#include "driverlib/PathText.h"

#include <cstring>
#include <utility>

#include "driverlib/PathStatus.h"

namespace jxdrv {

namespace {
bool endsWithSeparator(const JxStringEx& path)
{
    uint32_t n = path.length();
    if (n == 0)
        return false;
    uint16_t last = path.charAt(n - 1);
    return last == kPathSeparator || last == kPathAltSeparator;
}
} // namespace

uint32_t pathRootLength(const char* path)
{
    return (path && path[0] == kPathSeparator) ? 1 : 0;
}

int32_t checkPathChars(const JxStringEx& path)
{
    // An empty path gets its own status before the search, which would find nothing in it and
    // report kOk.
    if (path.isEmpty())
        return jxpath::kInvalidName;
    return path.indexOfAny("\\*?\"<>|") >= 0 ? jxpath::kRefusedCharacter : jxpath::kOk;
}

void setTrailingSeparator(JxStringEx& path, bool add)
{
    if (add) {
        if (!endsWithSeparator(path))
            path.append(kPathSeparator);
    } else if (endsWithSeparator(path)) {
        // Takes off one separator only, so a path ending in two still ends in one.
        path.truncate(path.length() - 1);
    }
}

void appendPathComponent(JxStringEx& path, const char* name)
{
    // An empty path also receives a separator, so the name is then placed under the root.
    if (path.isEmpty() || !endsWithSeparator(path))
        path.append(kPathSeparator);
    path.append(name);
}

void joinPath(JxStringEx& out, const JxStringEx& folder, const char* name)
{
    JxStringEx joined(folder);
    appendPathComponent(joined, name);
    out = std::move(joined);
}

void fileNameOf(JxStringEx& out, const JxStringEx& path)
{
    int32_t at = path.lastIndexOf(kPathSeparator);
    // The test for a negative index comes first, so length() - 1 is never reached for an empty
    // path, where it would wrap.
    if (at < 0 || uint32_t(at) == path.length() - 1)
        out = path;
    else
        out = path.mid(uint32_t(at) + 1);
}

void pathInFolder(JxStringEx& out, const JxStringEx& source, const JxStringEx& folder)
{
    JxStringEx name;
    fileNameOf(name, source);
    // An empty output is how callers learn that no path could be built.
    if (folder.isEmpty() || name.isEmpty()) {
        out.clear();
        return;
    }
    JxStringEx result(folder);
    if (!endsWithSeparator(result))
        result.append(kPathSeparator);
    result.append(name);
    out = std::move(result);
}

void siblingPath(JxStringEx& out, const JxStringEx& path, const char* newName)
{
    int32_t at = path.lastIndexOf(kPathSeparator);
    // Keeps the separator, so the new name can be appended directly.
    JxStringEx result = at < 0 ? JxStringEx(path) : path.left(uint32_t(at) + 1);
    if (result.isEmpty() || !newName || !*newName) {
        out.clear();
        return;
    }
    result.append(newName);
    out = std::move(result);
}

// Returns 1 after a cut and 0 for an empty path. When nothing is cut it returns what lastIndexOf
// gave, which is -1 if there is no separator.
int32_t cutLastComponent(JxStringEx& path, bool keepSeparator, JxStringEx* outName)
{
    if (path.isEmpty())
        return 0;
    int32_t at = path.lastIndexOf(kPathSeparator);
    if (at < 0 || uint32_t(at) == path.length() - 1)
        return at;
    // The name must be copied out before truncate drops it from the path.
    if (outName)
        *outName = path.mid(uint32_t(at) + 1);
    path.truncate(keepSeparator ? uint32_t(at) + 1 : uint32_t(at));
    return 1;
}

void displayFileName(JxStringEx& out, const JxStringEx& path, bool dropExtension)
{
    int32_t at = path.lastIndexOf(kPathSeparator);
    JxStringEx name = at < 0 ? JxStringEx(path) : path.mid(uint32_t(at) + 1);
    // Decoding follows the cut, so a separator that appears only through an escape cannot move the
    // cut.
    name.percentCode(false, nullptr);
    if (dropExtension) {
        int32_t dot = name.lastIndexOf('.');
        // Only endings of 1 to 3 characters are dropped: "a.txt" gives 5 - 1 - 1 = 3 and becomes
        // "a", while "a.jpeg" gives 4 and stays.
        int32_t after = dot < 0 ? 0 : int32_t(name.length()) - dot - 1;
        if (dot >= 0 && after >= 1 && after <= 3)
            name.truncate(uint32_t(dot));
    }
    int32_t del = name.lastIndexOf(kPathAltSeparator);
    if (del >= 0) {
        if (uint32_t(del) == name.length() - 1)
            name.truncate(uint32_t(del));
        else
            name = name.mid(uint32_t(del) + 1);
    }
    out = std::move(name);
}

bool splitExtension(const JxStringEx& path, JxStringEx& base, JxStringEx& extension,
                    uint32_t maximumExtension)
{
    int32_t dot = path.lastIndexOf('.');
    if (dot < 0 || path.length() - uint32_t(dot) - 1 > maximumExtension) {
        base = path;
        extension.clear();
        return false;
    }
    // Both parts are read before base is written, so base or extension may be the same object as
    // path.
    JxStringEx b = path.left(uint32_t(dot));
    extension = path.mid(uint32_t(dot) + 1);
    base = std::move(b);
    return true;
}

bool stripExtension(JxStringEx& name, const char* extension)
{
    bool first = false;
    int32_t dot = name.lastIndexOf('.');
    // The compared text includes the dot, so the extension must be passed as ".txt", not "txt".
    if (dot >= 0 && extension && name.mid(uint32_t(dot)).equals(extension)) {
        name.truncate(uint32_t(dot));
        first = true;
    }
    dot = name.lastIndexOf('.');
    if (dot < 0)
        return first;
    // A second pass removes a numeric ending of up to three digits: "a.001.txt" with ".txt"
    // becomes "a.001" and then "a".
    JxStringEx tail = name.mid(uint32_t(dot) + 1);
    if (tail.length() > 3)
        return first;
    for (uint32_t i = 0; i < tail.length(); ++i)
        if (tail.charAt(i) < '0' || tail.charAt(i) > '9')
            return first;
    name.truncate(uint32_t(dot));
    return true;
}

void ensureSuffix(JxStringEx& text, const char* suffix)
{
    JxStringEx s(suffix);
    uint32_t n = s.length();
    if (n == 0)
        return;
    // Compares only the end, ignoring case: "a.WAV" with ".wav" starts at 5 - 4 = 1 and matches.
    // The length test keeps that subtraction from wrapping.
    if (text.length() >= n && text.compareNoCase(s, 0, text.length() - n) == 0)
        return;
    text.append(s);
}

bool sanitizeFileName(JxStringEx& name, bool keepSeparators, bool keepDots)
{
    if (name.isEmpty())
        return false;
    JxStringEx set("\"*<>?^|");
    if (!keepSeparators)
        set.append("/:\\");
    if (!keepDots)
        set.append('.');
    // A replacement of 0 deletes the matched characters instead of substituting them.
    return name.replaceAny(set.c_str(), 0);
}

} // namespace jxdrv
