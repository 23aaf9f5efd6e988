#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace controlpanel {

// One unit as the device list sees it.
struct ListedUnit {
    uint32_t productId;
    std::string name;
    std::string deviceNumberText;
};

// The device list's item texts: a unit's name, but both units by their
// device numbers once a product id occurs twice.
std::vector<std::string> deviceListTexts(std::span<const ListedUnit> units);
// The item to select: the first unit with the preselected id, else the best
// place in the preference list (earlier item on a tie), else 0; -1 when empty.
int preselectUnit(std::span<const ListedUnit> units, uint16_t preselectedId);

// The applet's version, as the dialog title and the instance search both use it.
struct AppletVersion {
    int major, minor, third;
    char suffix;  // 0 or 'a'.. ('a' = 1)
};
AppletVersion appletVersion();
std::string versionText(const AppletVersion& v);
// "Kasmo Control Panel - <version>".
std::string dialogTitle();

// The product id carried by the start parameter: its leading decimal
// digits; 0 when absent or not a 16-bit product id.
uint16_t parseStartParameter(std::u16string_view text);
uint16_t parseStartParameter(std::string_view text);

// The coarse Windows version code (1..16).
enum class OsPlatform { win32s, win9x, nt, other };
int windowsVersionCode(OsPlatform platform, uint32_t major, uint32_t minor, uint32_t build,
                       int64_t csdVersion /* -1: unreadable */);

// The page-switch command Ctrl+Tab (40001) or Ctrl+Shift+Tab (40003) stands
// for; 0 for any other key.
inline constexpr int32_t kNextPageCommand = 40001, kPreviousPageCommand = 40003;
int32_t tabKeyCommand(bool isTab, bool ctrl, bool shift);
// The page after a page-switch command among pageCount pages, staying put at the ends.
int nextPage(int current, int pageCount, int32_t command);

}  // namespace controlpanel
