/*
 * Packs version texts into one 32-bit number, so that releases can be compared as integers, and
 * sorts a release list by it. packReleaseVersion tries several spellings in turn and takes the
 * first that fits. packAndSortReleases stores its result in each entry under jxversion and
 * reorders the list, highest version first.
 */
#include "app/KaReleaseVersion.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace {

uint8_t letterByte(int c) {
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    return c >= 'a' && c <= 'z' ? uint8_t(c) : 0;
}

bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

uint32_t pack(int major, int minor, int sub, int build, int letter) {
    return uint32_t(uint8_t(major)) << 24 | uint32_t(uint8_t(minor)) << 20 |
           uint32_t(uint8_t(sub)) << 16 | uint32_t(uint8_t(build)) << 8 | letterByte(letter);
}

}  // namespace

uint32_t packReleaseVersion(const char* text) {
    if (!text) text = "";
    int a = 0, b = 0, c = 0, d = 0;
    char ch = 0;
    if (std::sscanf(text, "%d.%d.%d.%d", &a, &b, &c, &d) == 4) {
        const int second = b % 256;
        return pack(a, second / 10, second % 10, c, d != 0 ? 'a' - 1 + d : 0);
    }
    // Each try starts from zero because a failed sscanf leaves behind the fields it did match.
    a = b = c = d = 0;
    ch = 0;
    int n = std::sscanf(text, "%d.%1d.%1d%c", &a, &b, &c, &ch);
    if (n >= 3) return pack(a, b, c, 0, n == 4 ? ch : 0);
    a = b = 0;
    ch = 0;
    n = std::sscanf(text, "%d.%1d%c", &a, &b, &ch);
    if (n == 3 && isLetter(ch)) return pack(a, b, 0, 0, ch);
    a = b = c = 0;
    ch = 0;
    n = std::sscanf(text, "%d.%1d%1d%c", &a, &b, &c, &ch);
    if (n == 4 && isLetter(ch)) return pack(a, b, c, 0, ch);
    a = b = c = d = 0;
    ch = 0;
    // Last shape, taken as far as it matches: 3.71.5 gives 0x03710500 and an empty text 0.
    std::sscanf(text, "%d.%1d%1d.%d%c", &a, &b, &c, &d, &ch);
    return pack(a, b, c, d, ch);
}

void packAndSortReleases(JxVariant& releases) {
    if (releases.type() != JxVariant::kArray) return;
    const uint32_t n = releases.count();
    struct Key {
        uint32_t version;
        int64_t date;
        uint32_t index;
    };
    std::vector<Key> keys;
    keys.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        JxVariant& r = releases.at(i);
        const uint32_t packed = packReleaseVersion(r["version"].toString().cString());
        r["jxversion"] = packed;
        keys.push_back({packed, r["release_date_unix"].toInt64(), i});
    }
    // Equal versions go by later date; full ties keep their order.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
        if (x.version != y.version) return x.version > y.version;
        return x.date > y.date;
    });
    // Moved, not copied: a long list is deep.
    std::vector<JxVariant> entries;
    entries.reserve(n);
    for (uint32_t i = 0; i < n; ++i) entries.push_back(std::move(releases.at(i)));
    for (uint32_t i = 0; i < n; ++i) releases.at(i) = std::move(entries[keys[i].index]);
}
