/*
 * Holds the applet's decisions that need no window: how units are labelled, which one is selected
 * first, the version and title texts, the start parameter, the Windows version code and the step
 * between pages. Every function works from its arguments and fixed tables alone and keeps no
 * state. The dialog title is built from the version text, so a second instance can find the first
 * one's window by the same string.
 */
#include "controlpanel/Applet.h"

#include <cstdio>

#include "controlpanel/ProductTable.h"

namespace controlpanel {

std::vector<std::string> deviceListTexts(std::span<const ListedUnit> units) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < units.size(); ++i) {
        bool duplicate = false;
        // Units that share a product id would show the same name, so each of them gets its device
        // number instead. The first one already has its name in texts when the second turns up,
        // hence the rewrite of texts[j].
        for (size_t j = 0; j < i; ++j)
            if (units[j].productId == units[i].productId) {
                texts[j] = units[j].deviceNumberText;
                duplicate = true;
            }
        texts.push_back(duplicate ? units[i].deviceNumberText : units[i].name);
    }
    return texts;
}

int preselectUnit(std::span<const ListedUnit> units, uint16_t preselectedId) {
    if (units.empty()) return -1;
    for (size_t i = 0; i < units.size(); ++i)
        if (preselectedId != 0 && units[i].productId == preselectedId) return static_cast<int>(i);
    const auto preference = preferenceList();
    size_t best = preference.size();
    int chosen = 0;
    // p stops below best, so a later unit wins only with a strictly earlier place in the list, and
    // of two equal units the first stays. If no unit is listed, chosen stays 0, the first unit.
    for (size_t i = 0; i < units.size(); ++i)
        for (size_t p = 0; p < best; ++p)
            if (preference[p] == units[i].productId) {
                best = p;
                chosen = static_cast<int>(i);
                break;
            }
    return chosen;
}

AppletVersion appletVersion() { return {1, 94, 0, 0}; }

std::string versionText(const AppletVersion& v) {
    char text[64];
    // A letter suffix becomes the fourth number, 'a' giving 1 and 'z' 26; anything else gives 0.
    // {1, 94, 0, 0} prints as 1.94.0.0.
    const int fourth = v.suffix >= 'a' && v.suffix <= 'z' ? v.suffix - 'a' + 1 : 0;
    std::snprintf(text, sizeof(text), "%d.%02d.%d.%d", v.major, v.minor, v.third, fourth);
    return text;
}

std::string dialogTitle() { return "Kasmo Control Panel - " + versionText(appletVersion()); }

namespace {
template <typename Char>
uint16_t parseDigits(std::basic_string_view<Char> text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    uint32_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        any = true;
        // Checked after each digit, so value is at most 65535 before the next multiplication and
        // cannot wrap in 32 bits. "70000" gives 0, the same as no number, while "12ab" gives 12.
        if (value > 0xFFFF) return 0;
    }
    return any ? static_cast<uint16_t>(value) : 0;
}
}  // namespace

uint16_t parseStartParameter(std::u16string_view text) { return parseDigits(text); }
uint16_t parseStartParameter(std::string_view text) { return parseDigits(text); }

int windowsVersionCode(OsPlatform platform, uint32_t major, uint32_t minor, uint32_t build, int64_t csdVersion) {
    switch (platform) {
    case OsPlatform::win32s: return 1;
    case OsPlatform::win9x:
        if (major < 4) return 1;
        if (major == 4 && minor <= 9) return 4;
        if (major == 4 && minor == 10) return build < 2222 ? 5 : 6;
        if (major == 4 && minor == 90) return 7;
        return 16;
    case OsPlatform::nt:
        if (major <= 2) return 1;
        if (major == 3) return 2;
        if (major == 4) return 3;
        if (major == 5 && minor == 0) return 8;
        if (major == 5 && (minor == 1 || minor == 2)) {
            if (csdVersion < 0 || csdVersion < 256) return 9;
            return csdVersion < 512 ? 10 : 11;
        }
        if (major == 6 && minor == 0) return 12;
        if (major == 6 && minor == 1) return 13;
        if (major == 6 && (minor == 2 || minor == 3)) return 14;
        if (major == 10) return 15;
        return 16;
    case OsPlatform::other: return 16;
    }
    return 16;
}

int32_t tabKeyCommand(bool isTab, bool ctrl, bool shift) {
    if (!isTab || !ctrl) return 0;
    return shift ? kPreviousPageCommand : kNextPageCommand;
}

// Stops at both ends instead of wrapping: on page 2 of 3 (counted from 0) the next-page command
// returns 2 again.
int nextPage(int current, int pageCount, int32_t command) {
    if (command == kNextPageCommand && current + 1 < pageCount) return current + 1;
    if (command == kPreviousPageCommand && current > 0) return current - 1;
    return current;
}

}  // namespace controlpanel
