/*
 * Reads names and version numbers from a module's file, packs a version into 32 bits and prints
 * it, and starts other programs through GLib. A module handle is first turned into a file name,
 * and failure gives an empty string or 0 rather than an error. packVersion and formatVersion share
 * one bit layout and must change together.
 */
#include "app/JxVersion.h"

#include <gio/gio.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/modules/ModuleVersion.h"

namespace {

// These are compared as whole strings, so a block for another language yields nothing.
constexpr const char* kProductNameBlock = "\\StringFileInfo\\040904b0\\ProductName";
constexpr const char* kInternalNameBlock = "\\StringFileInfo\\040904b0\\InternalName";

bool moduleRecord(platform::modules::ModuleHandle module, platform::modules::ModuleVersionRecord& out) {
    std::string file;
    if (platform::modules::getModuleFileName(module, file) != 0) return false;
    return platform::modules::getFileVersionInfo(file.c_str(), &out) == 0;
}

}  // namespace

JxString versionString(platform::modules::ModuleHandle module, int32_t which) {
    if (!module) return JxString();
    if (which == 0) return versionResourceString(module, kProductNameBlock);
    if (which == 1) return versionResourceString(module, kInternalNameBlock);
    return JxString();
}

JxString versionResourceString(platform::modules::ModuleHandle module, const char* subBlock) {
    if (!subBlock) return JxString();
    std::string file;
    if (platform::modules::getModuleFileName(module, file) != 0) return JxString();
    platform::modules::ModuleVersionStrings strings;
    if (platform::modules::getFileVersionStrings(file.c_str(), &strings) != 0) return JxString();
    const char* value = nullptr;
    if (std::strcmp(subBlock, kProductNameBlock) == 0) value = strings.productName;
    else if (std::strcmp(subBlock, kInternalNameBlock) == 0) value = strings.internalName;
    if (!value) return JxString();
    const size_t bytes = strnlen(value, sizeof strings.productName);
    if (bytes == 0) return JxString();
    JxString text;
    if (!text.assignBytes(value, static_cast<int32_t>(bytes))) return JxString();
    // The limit counts UTF-16 units, not bytes, so a character outside the basic plane counts
    // twice. A text over 255 units is refused whole, not cut.
    uint16_t* wide = text.toUtf16();
    size_t units = 0;
    if (wide) while (wide[units]) ++units;
    delete[] wide;
    if (units == 0 || units > 255) return JxString();
    return text;
}

// Version 8, 25, 3, 28 becomes 0x08250362: the major in the top byte, 2 and 5 as decimal digits in
// four bits each, then the build, then 28 % 26 = 2 as the letter b. A revision of 0 or 26 gives no
// letter.
uint32_t packVersion(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision) {
    const uint32_t m = minor % 256;
    const uint32_t r = (revision % 256) % 26;
    const uint32_t letter = r ? 0x60 + r : 0;
    return (major & 0xFF) << 24 | ((m / 10) & 0xF) << 20 | (m % 10) << 16 | (build % 256) << 8 | letter;
}

uint32_t versionNumber(platform::modules::ModuleHandle module) {
    platform::modules::ModuleVersionRecord record;
    if (!moduleRecord(module, record)) return 0;
    return packVersion(record.productVersion[0], record.productVersion[1], record.productVersion[2],
                       record.productVersion[3]);
}

// 0x08250362 prints as 8.25.3b, and a minor of 5 keeps its leading zero, as in 8.05. With a letter
// the build is shown even when it is 0.
JxString formatVersion(uint32_t packed) {
    const int major = static_cast<int>(packed >> 24);
    const int tens = static_cast<int>((packed >> 20) & 0xF);
    const int units = static_cast<int>((packed >> 16) & 0xF);
    const int build = static_cast<int>((packed >> 8) & 0xFF);
    const int letter = static_cast<int>(packed & 0xFF);
    if (letter) return JxString::formatted("%d.%d%d.%d%c", major, tens, units, build, letter);
    if (build) return JxString::formatted("%d.%d%d.%d", major, tens, units, build);
    return JxString::formatted("%d.%d%d", major, tens, units);
}

bool openWithShell(const JxString& path) {
    if (path.isEmpty()) return false;
    GError* error = nullptr;
    gchar* uri = nullptr;
    const char* text = path.cString();
    // Only an absolute path is turned into a URI; other text is handed on as it is and must
    // already be one.
    if (text[0] == '/') {
        uri = g_filename_to_uri(text, nullptr, &error);
        if (!uri) {
            g_clear_error(&error);
            return false;
        }
        text = uri;
    }
    const gboolean ok = g_app_info_launch_default_for_uri(text, nullptr, &error);
    g_clear_error(&error);
    g_free(uri);
    return ok != FALSE;
}

bool runProgram(const JxString& commandLine) {
    gint argc = 0;
    gchar** argv = nullptr;
    // The line is split by shell quoting rules without running a shell, so variables and pipes
    // have no effect. A true result says that the program started, not that it succeeded.
    if (commandLine.isEmpty() || !g_shell_parse_argv(commandLine.cString(), &argc, &argv, nullptr))
        return false;
    // Without DO_NOT_REAP_CHILD GLib starts the program from an intermediate
    // child, so nothing is left to reap here.
    GError* error = nullptr;
    const gboolean ok = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                      nullptr, &error);
    g_clear_error(&error);
    g_strfreev(argv);
    return ok != FALSE;
}
