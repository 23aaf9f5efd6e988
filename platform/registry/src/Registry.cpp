/*
 * Keeps a tree of keys and typed values in one process-wide Store and mirrors it to a text file.
 * The public functions turn a root and path into one string such as HKLM\A\B, lock the store's
 * mutex, make sure a file has been chosen, and then work on the map. A call that changes a key or
 * value writes the whole file again before it returns. The map is indexed by lower-case path, so
 * lookups ignore ASCII case while a Key keeps the spelling it was created with. What text()
 * writes, parse() reads back.
 */
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include <sys/stat.h>

#include "platform/files/FileHandle.h"
#include "platform/files/KnownFolders.h"

namespace platform::registry {
namespace {

struct Value {
    std::string name;
    uint32_t type = kTypeNone;
    std::vector<uint8_t> bytes;
};

struct Key {
    std::string path;  // as created, with the root's prefix
    // Taken from Store::next at creation. Siblings and saved lines are sorted by it, since the map
    // itself is in alphabetical order.
    uint64_t order = 0;
    std::vector<Value> values;
};

const char* rootName(Root r) {
    switch (r) {
    case Root::ClassesRoot: return "HKCR";
    case Root::CurrentUser: return "HKCU";
    case Root::LocalMachine: return "HKLM";
    }
    // Reached for a value outside the enum; normalise turns the null into nullopt, which the
    // callers report as an error or as a missing key.
    return nullptr;
}

std::optional<Root> rootFromName(const std::string& s) {
    for (Root r : {Root::ClassesRoot, Root::CurrentUser, Root::LocalMachine}) {
        if (s == rootName(r)) return r;
    }
    return std::nullopt;
}

// ASCII letters only and independent of the locale; bytes of 0x80 and above stay as they are, so
// accented letters still differ by case.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Empty components (doubled, leading or trailing backslashes) are dropped.
std::optional<std::string> normalise(Root root, const std::string& path) {
    const char* r = rootName(root);
    // The length limit is applied to the path as given, before empty components are dropped and
    // without counting the root's prefix.
    if (!r || path.size() > kMaxPath || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::string out = r;
    size_t at = 0;
    // With HKLM, "\A\\B" becomes HKLM\A\B. An empty path adds nothing and leaves plain "HKLM"; a
    // result without a backslash is how the callers recognise a root.
    while (at <= path.size()) {
        size_t end = path.find('\\', at);
        if (end == std::string::npos) end = path.size();
        if (end > at) {
            out += '\\';
            out.append(path, at, end - at);
        }
        at = end + 1;
    }
    return out;
}

// Nothing in here locks: the caller holds m, so the methods can use one another freely. Pointers
// from find and children point into the map and stay good until that key is erased or the map is
// cleared.
class Store {
public:
    std::mutex m;
    std::map<std::string, Key> keys;  // by lower-case path
    // Not set back when keys is cleared; just the relative order of the numbers matters.
    uint64_t next = 1;
    std::string file;                 // empty: in memory only
    bool chosen = false;

    // useFile and useInMemory set chosen themselves, which keeps a later call from switching to
    // the default file and reading over their content.
    void ensureChosen() {
        if (!chosen) {
            chosen = true;
            file = defaultFile();
            if (!file.empty()) readFile();
        }
    }
    // Clears first, so a file that can't be read leaves an empty store and not the keys of the
    // previous one.
    void readFile() {
        keys.clear();
        // Never waits on a pipe or device put in its place; a larger file is no store of ours.
        std::string text;
        // 64u << 20 is 67,108,864 bytes, or 64 MiB.
        if (files::readWholeFile(file.c_str(), 64u << 20, text) != 0) return;
        parse(text);
    }
    // Writes the text under a second name and then renames it, so a failed open leaves the
    // existing file as it was.
    void save() {
        if (file.empty()) return;
        const std::string tmp = file + ".new";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            if (!out) return;
            out << text();
            if (!out) return;
        }
        // The stream was closed at the end of the block above, which flushes its buffer before the
        // new file takes over the name.
        std::rename(tmp.c_str(), file.c_str());
    }
    Key* find(const std::string& full) {
        auto it = keys.find(lower(full));
        return it == keys.end() ? nullptr : &it->second;
    }
    // For HKLM\A\B the loop sees HKLM, HKLM\A and HKLM\A\B. The first has no backslash and is
    // passed over, because roots are never stored. try_emplace leaves an existing key alone, with
    // its spelling, order and values.
    void create(const std::string& full) {
        // Parents first, so enumeration order follows creation.
        size_t at = full.find('\\');
        while (true) {
            const std::string part = at == std::string::npos ? full : full.substr(0, at);
            if (part.find('\\') != std::string::npos) {
                auto [it, inserted] = keys.try_emplace(lower(part));
                if (inserted) {
                    it->second.path = part;
                    it->second.order = next++;
                }
            }
            if (at == std::string::npos) break;
            at = full.find('\\', at + 1);
        }
    }
    // Direct subkeys, oldest first. The prefix ends in a backslash so that HKLM\A does not pick up
    // HKLM\AB, and the sorted map puts everything below the key in one run starting at
    // lower_bound.
    std::vector<const Key*> children(const std::string& full) {
        const std::string prefix = lower(full) + "\\";
        std::vector<const Key*> out;
        for (auto it = keys.lower_bound(prefix); it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
             ++it) {
            // Another backslash after the prefix means a deeper descendant, such as a\b\c when
            // listing a.
            if (it->first.find('\\', prefix.size()) == std::string::npos) out.push_back(&it->second);
        }
        std::sort(out.begin(), out.end(), [](const Key* a, const Key* b) { return a->order < b->order; });
        return out;
    }

    // The result has no white space, so parse can read it as one field with >>. "a b%" becomes
    // "a%20b%25".
    static std::string escape(const std::string& s) {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        // Unsigned, because a negative char shifted right would index in front of the hex table.
        for (unsigned char c : s) {
            if (c <= 0x20 || c >= 0x7F || c == '%') {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        return out.empty() ? "%" : out;  // a lone '%' is the empty text
    }
    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }
    // The inverse of escape, which also takes lower-case hex digits. A '%' without two hex digits
    // after it makes the whole text invalid.
    static std::optional<std::string> unescape(const std::string& s) {
        if (s == "%") return std::string();
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '%') {
                out += s[i];
                continue;
            }
            // Both digits must exist: for "%4" i is 0 and the size 2, so 2 >= 2 refuses it.
            if (i + 2 >= s.size()) return std::nullopt;
            const int a = hexDigit(s[i + 1]);
            const int b = hexDigit(s[i + 2]);
            if (a < 0 || b < 0) return std::nullopt;
            out += static_cast<char>(a * 16 + b);
            i += 2;
        }
        return out;
    }
    // Writes a K line per key, followed by its V lines: value Name of type 1 with bytes 61 62 63
    // gives "V Name 1 616263". Sorting by order puts parents before children and lets a reload
    // rebuild the same enumeration order.
    std::string text() {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        std::vector<const Key*> sorted;
        for (auto& [k, key] : keys) sorted.push_back(&key);
        std::sort(sorted.begin(), sorted.end(), [](const Key* a, const Key* b) { return a->order < b->order; });
        for (const Key* key : sorted) {
            // A backslash is sure to be found, since create stores no bare root.
            const size_t cut = key->path.find('\\');
            out += "K " + key->path.substr(0, cut) + " " + escape(key->path.substr(cut + 1)) + "\n";
            for (const Value& v : key->values) {
                std::string bytes;
                for (uint8_t b : v.bytes) {
                    bytes += hex[b >> 4];
                    bytes += hex[b & 15];
                }
                // Empty data is written as '-'; with nothing there, parse would find the last
                // field missing and refuse the line.
                out += "V " + escape(v.name) + " " + std::to_string(v.type) + " " + (bytes.empty() ? "-" : bytes) +
                       "\n";
            }
        }
        return out;
    }
    // Values belong to the key line before them.
    size_t parse(const std::string& text) {
        size_t skipped = 0;
        Key* current = nullptr;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string tag, a, b, c, extra;
            fields >> tag >> a >> b >> c;
            // A surplus field makes the line invalid; it is not silently cut off.
            const bool more = static_cast<bool>(fields >> extra);
            if (tag == "K" && !b.empty() && c.empty() && !more) {
                const std::optional<Root> root = rootFromName(a);
                const std::optional<std::string> path = unescape(b);
                const std::optional<std::string> full = root && path ? normalise(*root, *path) : std::nullopt;
                // A line naming just a root is refused, as there is no Key to hang values on.
                if (full && full->find('\\') != std::string::npos) {
                    create(*full);
                    current = find(*full);
                    continue;
                }
            } else if (tag == "V" && current && !c.empty() && !more) {
                const std::optional<std::string> name = unescape(a);
                uint32_t type = 0;
                // Nine digits give at most 999999999, which fits in 32 bits and keeps stoul from
                // throwing.
                bool typeOk = !b.empty() && b.size() <= 9 && b.find_first_not_of("0123456789") == std::string::npos;
                if (typeOk) type = static_cast<uint32_t>(std::stoul(b));
                std::vector<uint8_t> bytes;
                // An even digit count keeps c[i + 1] in the loop below inside the text.
                bool bytesOk = c == "-" || c.size() % 2 == 0;
                for (size_t i = 0; bytesOk && c != "-" && i < c.size(); i += 2) {
                    const int h = hexDigit(c[i]);
                    const int l = hexDigit(c[i + 1]);
                    if (h < 0 || l < 0) bytesOk = false;
                    else bytes.push_back(static_cast<uint8_t>(h * 16 + l));
                }
                if (name && typeOk && bytesOk && name->size() <= kMaxPath) {
                    put(*current, *name, type, std::move(bytes));
                    continue;
                }
            } else if (line.empty()) {
                continue;
            }
            // Accepted lines have left through continue, so what arrives here was refused.
            ++skipped;
        }
        return skipped;
    }
    // Names match without regard to ASCII case. A match keeps its place and first spelling:
    // setting "Name" and then "NAME" leaves one value called Name with the second type and bytes.
    static void put(Key& key, const std::string& name, uint32_t type, std::vector<uint8_t> bytes) {
        const std::string l = lower(name);
        for (Value& v : key.values) {
            if (lower(v.name) == l) {
                v.type = type;
                v.bytes = std::move(bytes);
                return;
            }
        }
        key.values.push_back(Value{name, type, std::move(bytes)});
    }
};

Store& store() {
    static Store* s = new Store;  // outlives every static that might call in
    return *s;
}

}  // namespace

// An empty result, when the folder can't be had, makes the store work in memory only. The result
// of mkdir is not looked at, since the folder normally exists already; 0700 gives access to the
// owner alone.
std::string defaultFile() {
    std::string folder;
    if (files::getKnownFolder(files::KnownFolder::AppData, true, folder) != 0) return {};
    folder += "/Kasmo";
    ::mkdir(folder.c_str(), 0700);
    return folder + "/registry.txt";
}

bool keyExists(Root root, const std::string& path) {
    const auto full = normalise(root, path);
    Store& s = store();
    std::lock_guard<std::mutex> g(s.m);
    s.ensureChosen();
    // Roots count as existing although the map never holds them.
    return full && (full->find('\\') == std::string::npos || s.find(*full));
}

int32_t createKey(Root root, const std::string& path) {
    const auto full = normalise(root, path);
    if (!full) return kInvalidParameter;
    Store& s = store();
    std::lock_guard<std::mutex> g(s.m);
    s.ensureChosen();
    // An existing key is a success and returns without rewriting the file.
    if (full->find('\\') == std::string::npos || s.find(*full)) return kOk;
    s.create(*full);
    s.save();
    return kOk;
}

// Removes one key together with its values, never a subtree: with subkeys present it refuses, so a
// caller has to delete from the leaves up.
int32_t deleteKey(Root root, const std::string& path) {
    const auto full = normalise(root, path);
    if (!full) return kInvalidParameter;
    if (full->find('\\') == std::string::npos) return kAccessDenied;
    Store& s = store();
    std::lock_guard<std::mutex> g(s.m);
    s.ensureChosen();
    if (!s.find(*full)) return kFileNotFound;
    if (!s.children(*full).empty()) return kAccessDenied;
    s.keys.erase(lower(*full));
    s.save();
    return kOk;
}

// out is emptied before the first check, so a failure never leaves old names in it.
int32_t enumSubkeys(Root root, const std::string& path, std::vector<std::string>& out) {
    out.clear();
    const auto full = normalise(root, path);
    if (!full) return kInvalidParameter;
    Store& s = store();
    std::lock_guard<std::mutex> g(s.m);
    s.ensureChosen();
    if (full->find('\\') != std::string::npos && !s.find(*full)) return kFileNotFound;
    // Gives the last component in the spelling of its creation, without the path before it.
    for (const Key* k : s.children(*full)) out.push_back(k->path.substr(k->path.rfind('\\') + 1));
    return kOk;
}

// Does not create the key. A root has no Key of its own, so a value set directly on it ends in
// kFileNotFound.
int32_t setValue(Root root, const std::string& path, const std::string& name, uint32_t type, const void* data,
                 uint32_t length) {
    const auto full = normalise(root, path);
    // Null data is accepted with length 0 and stores an empty value.
    if (!full || name.size() > kMaxPath || (length && !data)) return kInvalidParameter;
    Store& s = store();
    std::lock_guard<std::mutex> g(s.m);
    s.ensureChosen();
    Key* key = s.find(*full);
    if (!key) return kFileNotFound;
    const auto* p = static_cast<const uint8_t*>(data);
    Store::put(*key, name, type, std::vector<uint8_t>(p, p + length));
    s.save();
    return kOk;
}

// *length goes in as the buffer's size and comes out as the value's. Null data just asks for the
// size. With 2 bytes stored and *length 1, the call returns kMoreData, copies nothing and sets
// *length to 2; *type is filled in that case too.
int32_t queryValue(Root root, const std::string& path, const std::string& name, uint32_t* type, void* data,
                   uint32_t* length) {
    const auto full = normalise(root, path);
    if (!full || !length) return kInvalidParameter;
    Store& s = store();
    std::lock_guard<std::mutex> g(s.m);
    s.ensureChosen();
    Key* key = s.find(*full);
    if (!key) return kFileNotFound;
    const std::string l = lower(name);
    for (const Value& v : key->values) {
        if (lower(v.name) != l) continue;
        if (type) *type = v.type;
        const uint32_t size = static_cast<uint32_t>(v.bytes.size());
        if (!data) {
            *length = size;
            return kOk;
        }
        if (*length < size) {
            *length = size;
            return kMoreData;
        }
        // An empty vector may return null from data(), which memcpy must not be given even for
        // zero bytes.
        if (size) std::memcpy(data, v.bytes.data(), size);
        *length = size;
        return kOk;
    }
    return kFileNotFound;
}

int32_t deleteValue(Root root, const std::string& path, const std::string& name) {
    const auto full = normalise(root, path);
    if (!full) return kInvalidParameter;
    Store& s = store();
    std::lock_guard<std::mutex> g(s.m);
    s.ensureChosen();
    Key* key = s.find(*full);
    if (!key) return kFileNotFound;
    const std::string l = lower(name);
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
        if (lower(it->name) == l) {
            // Erasing invalidates the iterator, so the loop has to end here; put allows one value
            // per name, so no second match is left behind.
            key->values.erase(it);
            s.save();
            return kOk;
        }
    }
    return kFileNotFound;
}

// Drops the keys held so far and takes those of the file; nothing is written until the next
// change.
void useFile(const std::string& path) {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.m);
    s.chosen = true;
    s.file = path;
    s.readFile();
}

void useInMemory() {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.m);
    s.chosen = true;
    // Without a file name save returns at once, so the file used before keeps its last saved
    // content.
    s.file.clear();
    s.keys.clear();
}

std::string dump() {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.m);
    s.ensureChosen();
    return s.text();
}

// Replaces the whole content and returns the number of refused lines.
size_t load(const std::string& text) {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.m);
    // Must come before the parse: otherwise the next call would choose the default file and clear
    // what was just loaded.
    s.ensureChosen();
    s.keys.clear();
    const size_t skipped = s.parse(text);
    s.save();
    return skipped;
}

}  // namespace platform::registry
