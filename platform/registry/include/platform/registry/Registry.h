#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The registry: keys under a few roots, each key holding named values of a
// type and bytes. Key and value names compare without letter case; paths use
// backslashes. Calls return Win32 error numbers (0 on success). Thread-safe.
//
// Backing: a small file in the user's application-data folder, written after
// every change, or (tests) an in-memory store that a test can dump.
namespace platform::registry {

enum class Root : uint32_t { ClassesRoot = 0, CurrentUser = 1, LocalMachine = 2 };

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFileNotFound = 2;
inline constexpr int32_t kAccessDenied = 5;
inline constexpr int32_t kInvalidParameter = 87;
inline constexpr int32_t kMoreData = 234;
inline constexpr int32_t kNoMoreItems = 259;

inline constexpr uint32_t kTypeNone = 0;
inline constexpr uint32_t kTypeString = 1;   // REG_SZ
inline constexpr uint32_t kTypeBinary = 3;
inline constexpr uint32_t kTypeDword = 4;

// Longest key path and value name accepted.
inline constexpr size_t kMaxPath = 1024;

bool keyExists(Root root, const std::string& path);
// Creates the key and every missing parent.
int32_t createKey(Root root, const std::string& path);
// Deletes a key that has no subkeys (kAccessDenied when it has some).
int32_t deleteKey(Root root, const std::string& path);
// The names of the key's direct subkeys, as they were created.
int32_t enumSubkeys(Root root, const std::string& path, std::vector<std::string>& out);

// The key must exist. An empty name is the key's default value.
int32_t setValue(Root root, const std::string& path, const std::string& name, uint32_t type, const void* data,
                 uint32_t length);
// *length holds the buffer's size and receives the value's size; a buffer
// too small gives kMoreData and copies nothing; a null buffer only asks for
// the size. type may be null.
int32_t queryValue(Root root, const std::string& path, const std::string& name, uint32_t* type, void* data,
                   uint32_t* length);
int32_t deleteValue(Root root, const std::string& path, const std::string& name);

// Backing. useFile loads the file (a missing file is an empty store; a
// damaged one keeps what was read before the damage) and writes it after
// every change. useInMemory starts an empty store kept in memory only.
void useFile(const std::string& path);
void useInMemory();
// <user application data>/Kasmo/registry.txt; the store used until one of
// the calls above chooses another.
std::string defaultFile();

// The whole store in the file's text form: one line per key, then one per
// value, sorted by path.
std::string dump();
// Reads the file form into the current store, replacing it. Lines that do
// not parse are skipped. Returns the number of lines skipped.
size_t load(const std::string& text);

}  // namespace platform::registry
