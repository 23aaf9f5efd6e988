// Arbitrary bytes as the preferences file: load, get, set, save and load
// again; the values stay an object and what was saved must come back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/JxPreferences.h"
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    // One private data folder for the whole run, removed at exit.
    static char home[] = "/tmp/prefs-fuzz-XXXXXX";
    static const bool ready = [] {
        if (!mkdtemp(home) || setenv("XDG_DATA_HOME", home, 1) != 0) return false;
        std::atexit([] { std::error_code ec; std::filesystem::remove_all(home, ec); });
        return true;
    }();
    if (!ready) std::abort();
    JxPreferences prefs("Kasmo Edit", "");
    {
        std::ofstream out(prefs.path().cString(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    prefs.load();
    if (!prefs.values().asDictionary()) std::abort();
    const uint32_t width = prefs.get("UIWidth", JxVariant(uint32_t(870))).toUInt32();
    prefs.set("UIWidth", JxVariant(width + 1));
    prefs.set("ShowBlockLabels", JxVariant(true));
    if (!prefs.save()) return 0;   // values with no JSON form
    JxPreferences again("Kasmo Edit", "");
    if (!again.load()) std::abort();
    if (again.get("UIWidth", JxVariant(uint32_t(0))).toUInt32() != width + 1) std::abort();
    if (!again.get("ShowBlockLabels", JxVariant(false)).toBool()) std::abort();
    return 0;
}
