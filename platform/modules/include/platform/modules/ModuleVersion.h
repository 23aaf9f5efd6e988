#pragma once

#include <cstdint>

// Version records of our own modules. Linux libraries and programs carry no
// version resource, so each of ours embeds one with KASMO_MODULE_VERSION in
// the ELF section ".kasmo_version"; the reader finds it in the file without
// loading it, so it works for shared libraries and programs alike.
namespace platform::modules {

inline constexpr uint32_t kModuleVersionMagic = 0x4B564552;   // "KVER"

struct ModuleVersionRecord {
    uint32_t magic;
    uint32_t size;               // sizeof(ModuleVersionRecord)
    uint16_t fileVersion[4];     // major, minor, third, build
    uint16_t productVersion[4];
};

// Reads the record from the module file at path. kErrorFileNotFound when the
// file is missing, kErrorBadFormat when it is not an ELF file,
// kErrorResourceTypeNotFound when it carries no valid record.
uint32_t getFileVersionInfo(const char* path, ModuleVersionRecord* out);

inline constexpr uint32_t kModuleStringsMagic = 0x4B535452;   // "KSTR"

// The version strings of a module (product and internal name), UTF-8 and
// NUL-terminated, in the ELF section ".kasmo_vstrings".
struct ModuleVersionStrings {
    uint32_t magic;
    uint32_t size;               // sizeof(ModuleVersionStrings)
    char productName[256];
    char internalName[256];
};

// Reads the strings from the module file at path; errors as getFileVersionInfo.
uint32_t getFileVersionStrings(const char* path, ModuleVersionStrings* out);

}  // namespace platform::modules

// The reader takes a section only when it is exactly its record. Clang's ASan
// pads instrumented globals with a redzone, which would grow the section; GCC's
// leaves globals in named sections alone, and warns on the attribute.
#if defined(__clang__)
#define KASMO_MODULE_VERSION_NO_ASAN __attribute__((no_sanitize("address")))
#else
#define KASMO_MODULE_VERSION_NO_ASAN
#endif

// Embeds this module's version record (once per shared library or program,
// in one of its own sources, not in a static library).
#define KASMO_MODULE_VERSION(major, minor, third, build)                                    \
    extern "C" KASMO_MODULE_VERSION_NO_ASAN                                                   \
    __attribute__((section(".kasmo_version"), used, visibility("hidden")))                    \
    const ::platform::modules::ModuleVersionRecord kasmo_module_version_record = {            \
        ::platform::modules::kModuleVersionMagic,                                             \
        sizeof(::platform::modules::ModuleVersionRecord),                                     \
        {major, minor, third, build},                                                         \
        {major, minor, third, build}}

// Embeds this module's version strings (beside KASMO_MODULE_VERSION).
#define KASMO_MODULE_VERSION_STRINGS(product, internal)                                     \
    extern "C" KASMO_MODULE_VERSION_NO_ASAN                                                   \
    __attribute__((section(".kasmo_vstrings"), used, visibility("hidden")))                   \
    const ::platform::modules::ModuleVersionStrings kasmo_module_version_strings = {          \
        ::platform::modules::kModuleStringsMagic,                                             \
        sizeof(::platform::modules::ModuleVersionStrings), product, internal}
