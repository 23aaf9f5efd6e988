#pragma once

#include <cstdint>
#include <string>

// Run-time loading of shared libraries (dlopen / dlsym). Every call returns a
// Win32 error number (0 on success). Handles are reference counted by the
// host: each successful loadLibrary needs one freeLibrary. Thread-safe.
namespace platform::modules {

using ModuleHandle = void*;

inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorBadFormat = 11;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorResourceTypeNotFound = 1813;

// Loads the library at path (resolving all its symbols now). A name without
// '/' is searched for as the host searches libraries. On failure *out is null.
uint32_t loadLibrary(const char* path, ModuleHandle* out);

// Drops one reference; the library is unloaded with its last one.
uint32_t freeLibrary(ModuleHandle module);

// The address of an exported symbol; *out is null on failure.
uint32_t getProcAddress(ModuleHandle module, const char* name, void** out);

// The absolute file name of a loaded module; a null handle names the running program.
uint32_t getModuleFileName(ModuleHandle module, std::string& out);

// True for a 32-bit process on a 64-bit host (always false in a 64-bit build).
bool isWow64Process();

}  // namespace platform::modules
