/*
 * Turns a class id into a live object: the id's text form names a registry key, the key gives a
 * library path, and the library supplies a class factory. Servers are kept in one mutex-guarded
 * map keyed by path, so classes sharing a library load it once. getClassObject fills the map and
 * freeUnusedLibraries empties it.
 */
#include "platform/com/Com.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/modules/Module.h"
#include "platform/registry/Registry.h"

namespace platform::com {
namespace {

// getClassObject is non-null in every stored entry. canUnloadNow may be null, and
// freeUnusedLibraries then leaves that server loaded.
struct Loaded {
    modules::ModuleHandle module = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
};

std::mutex& serversLock() {
    static std::mutex m;
    return m;
}
std::map<std::string, Loaded>& servers() {
    // Allocated and never deleted, so the map is still usable by calls made during static
    // destruction.
    static auto* s = new std::map<std::string, Loaded>;
    return *s;
}

std::mutex hookLock;
MessageHook hookFn = nullptr;
void* hookContext = nullptr;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string guidText(const Guid& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

HResult stringFromClsid(const Clsid& clsid, std::u16string& out) {
    const std::string t = guidText(clsid);
    out.assign(t.begin(), t.end());
    return S_OK;
}

bool clsidFromString(const std::string& text, Clsid& out) {
    // {8-4-4-4-12}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    uint8_t bytes[16];
    size_t at = 1;
    // Each pass reads two digits, first stepping over a dash at index 9, 14, 19 or 24. The length
    // check above keeps text[at + 1] in range.
    for (int i = 0; i < 16; ++i) {
        if (at == 9 || at == 14 || at == 19 || at == 24) {
            if (text[at] != '-') return false;
            ++at;
        }
        const int h = hexValue(text[at]);
        const int l = hexValue(text[at + 1]);
        if (h < 0 || l < 0) return false;
        bytes[i] = static_cast<uint8_t>(h * 16 + l);
        at += 2;
    }
    // 1 + 32 digits + 4 dashes = 37, the index of the closing brace. out is written only after
    // this point, so rejected text leaves it unchanged.
    if (at != 37) return false;
    out.data1 = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    out.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    out.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(out.data4, bytes + 8, 8);
    return true;
}

HResult getClassObject(const Clsid& clsid, const Iid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const std::string key = "CLSID\\" + guidText(clsid) + "\\InprocServer32";
    char path[1024];
    uint32_t length = sizeof path - 1;
    uint32_t type = 0;
    if (registry::queryValue(registry::Root::ClassesRoot, key, "", &type, path, &length) != registry::kOk ||
        type != registry::kTypeString || length == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    path[length] = '\0';
    // Cutting at the first NUL gives the same map key whether or not the stored value includes its
    // terminator.
    const std::string file(path, std::strlen(path));
    DllGetClassObjectFn get = nullptr;
    {
        std::lock_guard<std::mutex> g(serversLock());
        auto it = servers().find(file);
        if (it == servers().end()) {
            Loaded l;
            // A failed load stores nothing, so a later call reads the registry and tries again.
            if (modules::loadLibrary(file.c_str(), &l.module) != 0) return CO_E_DLLNOTFOUND;
            void* p = nullptr;
            modules::getProcAddress(l.module, "DllGetClassObject", &p);
            l.getClassObject = reinterpret_cast<DllGetClassObjectFn>(p);
            p = nullptr;
            modules::getProcAddress(l.module, "DllCanUnloadNow", &p);
            l.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(p);
            if (!l.getClassObject) {
                modules::freeLibrary(l.module);
                return CLASS_E_CLASSNOTAVAILABLE;
            }
            it = servers().emplace(file, l).first;
        }
        get = it->second.getClassObject;
    }
    // Called after the lock is released: the mutex is not recursive, and a server may itself
    // activate another class here.
    return get(clsid, iid, out);
}

HResult createInstance(const Clsid& clsid, IUnknown* outer, const Iid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    void* p = nullptr;
    const HResult h = getClassObject(clsid, IID_IClassFactory, &p);
    if (!succeeded(h)) return h;
    auto* factory = static_cast<IClassFactory*>(p);
    const HResult made = factory->CreateInstance(outer, iid, out);
    factory->Release();
    return made;
}

void freeUnusedLibraries() {
    std::lock_guard<std::mutex> g(serversLock());
    for (auto it = servers().begin(); it != servers().end();) {
        // S_FALSE also counts as success, so the answer is compared with S_OK itself. The lock is
        // held during the call, so DllCanUnloadNow must not call back into activation.
        if (!it->second.canUnloadNow || it->second.canUnloadNow() != S_OK) {
            ++it;
            continue;
        }
        modules::freeLibrary(it->second.module);
        it = servers().erase(it);
    }
}

size_t loadedServerCount() {
    std::lock_guard<std::mutex> g(serversLock());
    return servers().size();
}

HResult callServerExport(const std::string& path, const char* name) {
    modules::ModuleHandle m = nullptr;
    if (modules::loadLibrary(path.c_str(), &m) != 0) return CO_E_DLLNOTFOUND;
    void* p = nullptr;
    modules::getProcAddress(m, name, &p);
    // Whatever name is given, the export is called without arguments and must return an HResult.
    const HResult h = p ? reinterpret_cast<DllRegisterServerFn>(p)() : E_NOTIMPL;
    modules::freeLibrary(m);
    return h;
}

int32_t messageBox(void* owner, const char* text, const char* caption, uint32_t flags) {
    // The pair is copied under the lock and called outside it, so a hook may call messageBox or
    // setMessageHook without deadlock.
    MessageHook fn;
    void* context;
    {
        std::lock_guard<std::mutex> g(hookLock);
        fn = hookFn;
        context = hookContext;
    }
    if (fn) {
        fn(context, text ? text : "", caption ? caption : "", flags);
    } else {
        std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    }
    return 1;
}

void setMessageHook(MessageHook hook, void* context) {
    std::lock_guard<std::mutex> g(hookLock);
    hookFn = hook;
    hookContext = context;
}

}  // namespace platform::com
