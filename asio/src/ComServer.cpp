/*
 * Publishes the ASIO driver as an in-process COM server and keeps the registry entries by which
 * hosts find it. DllGetClassObject looks a class id up in a template table and returns a
 * CClassFactory for the entry, whose create function CreateInstance then calls. DllRegisterServer
 * and DllUnregisterServer take their names from kKasmoAsioConfig and go through moduleAndClass
 * before the registry is changed. The count that LockServer moves and the object count together
 * decide whether the library may unload. Host preferences are text values below the driver's own
 * key.
 */
#include "asio/ComServer.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/asio/Asio.h"
#include "platform/registry/Registry.h"

namespace asio {

namespace reg = platform::registry;

namespace {

const AsioFactoryTemplate kTemplates[] = {
    {kKasmoAsioConfig.driverNameWide, &kKasmoAsioConfig.classId, &createInstance, nullptr, nullptr},
};

// std::tolower takes only unsigned char values or EOF, so a negative char from a non-ASCII path
// has to be cast first.
std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The full path of the loaded module with that file name: only this
// module itself can be it.
bool modulePath(const char* fileName, std::string& out) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&registerAsioDriver), &info) || !info.dli_fname) return false;
    std::string path = info.dli_fname;
    // With no slash in the path, find_last_of gives npos and adding 1 wraps to 0, so the whole
    // path is the base name.
    const std::string base = path.substr(path.find_last_of('/') + 1);
    if (lowerCase(base) != lowerCase(fileName ? fileName : "")) return false;
    char resolved[4096];
    if (realpath(path.c_str(), resolved)) path = resolved;
    out = path;
    return true;
}

// The id becomes part of a registry key name. A failed conversion gives -103; more than 100
// characters, or one above 0x7F, gives -104, and in the latter case out holds the part copied so
// far.
int32_t classIdText(const pc::Clsid& clsid, std::string& out) {
    std::u16string wide;
    if (pc::stringFromClsid(clsid, wide) != pc::S_OK) return -103;
    if (wide.size() > 100) return -104;
    out.clear();
    for (char16_t c : wide) {
        if (c > 0x7F) return -104;
        out += static_cast<char>(c);
    }
    return 0;
}

void setText(reg::Root root, const std::string& key, const char* name, const std::string& value) {
    reg::setValue(root, key, name, reg::kTypeString, value.data(), static_cast<uint32_t>(value.size()));
}

// Lists the keys below path with children ahead of their parents, so deleting in list order
// reaches a key after its listed subkeys. For A with A\B and A\B\C the list is A\B\C, then A\B;
// path itself is left to the caller.
void collectPostOrder(reg::Root root, const std::string& path, std::vector<std::string>& out, int depth) {
    std::vector<std::string> children;
    // Past 64 levels, or when a key can't be enumerated, the descent ends here; the key itself is
    // still listed by the call one level up.
    if (depth > 64 || reg::enumSubkeys(root, path, children) != reg::kOk) return;
    for (const std::string& c : children) {
        if (c.size() > 360) continue;
        const std::string child = path + "\\" + c;
        collectPostOrder(root, child, out, depth + 1);
        out.push_back(child);
    }
}

// The module's path and the class id as text, or the registration's error.
int32_t moduleAndClass(const pc::Clsid& clsid, const char* moduleFileName, std::string& path, std::string& id) {
    if (!modulePath(moduleFileName, path)) return -101;
    if (path.empty()) return -102;
    return classIdText(clsid, id);
}

}  // namespace

const AsioFactoryTemplate* factoryTemplates() { return kTemplates; }
int factoryTemplateCount() { return static_cast<int>(std::size(kTemplates)); }

// ---- class factory ----

pc::HResult CClassFactory::QueryInterface(const pc::Iid& iid, void** out) {
    if (!out) return pc::E_POINTER;
    if (iid == pc::IID_IUnknown || iid == pc::IID_IClassFactory) {
        AddRef();
        *out = static_cast<pc::IClassFactory*>(this);
        return pc::S_OK;
    }
    *out = nullptr;
    return pc::E_NOINTERFACE;
}

uint32_t CClassFactory::AddRef() { return ++refs_; }

uint32_t CClassFactory::Release() {
    // The count is copied because refs_ is gone once the object has deleted itself.
    const uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
}

pc::HResult CClassFactory::CreateInstance(pc::IUnknown* outer, const pc::Iid& iid, void** out) {
    if (!out) return pc::E_POINTER;
    *out = nullptr;
    // COM's aggregation rule: an outer object may ask for nothing but IUnknown when it creates the
    // inner one.
    if (outer && !(iid == pc::IID_IUnknown)) return pc::E_NOINTERFACE;
    pc::HResult result = pc::S_OK;
    INonDelegatingUnknown* object = entry_->create(outer, &result);
    if (!object) return pc::E_OUTOFMEMORY;
    // create can return an object and still report failure through result. No reference has been
    // taken yet, so the object is deleted directly.
    if (!pc::succeeded(result)) {
        delete object;
        return result;
    }
    // This reference spans the query. If the query fails, the release below drops the object; if
    // it succeeds, the caller's own reference remains.
    object->NonDelegatingAddRef();
    const pc::HResult hr = object->NonDelegatingQueryInterface(iid, out);
    object->NonDelegatingRelease();
    return hr;
}

pc::HResult CClassFactory::LockServer(int32_t lock) {
    moduleLockCount().fetch_add(lock ? 1 : -1);
    return pc::S_OK;
}

// ---- registration ----

void deleteRegistryTree(uint32_t root, const char* path) {
    const reg::Root r = static_cast<reg::Root>(root);
    std::vector<std::string> keys;
    // The whole list is built before the first delete, so no enumeration runs over a tree that is
    // changing.
    collectPostOrder(r, path, keys, 0);
    for (const std::string& k : keys) reg::deleteKey(r, k);
    reg::deleteKey(r, path);
}

int32_t registerAsioDriver(const pc::Clsid& clsid, const char* moduleFileName, const char* keyName,
                           const char* description, const char* threadingModel) {
    // The path is compared without case, stored as it is: this file system tells case apart.
    std::string path;
    std::string id;
    if (const int32_t e = moduleAndClass(clsid, moduleFileName, path, id)) return e;
    const std::string clsidKey = "CLSID\\" + id;
    const std::string serverKey = clsidKey + "\\InprocServer32";
    bool current = false;
    if (reg::keyExists(reg::Root::ClassesRoot, clsidKey)) {
        char buf[4096];
        uint32_t len = sizeof buf;
        // The stored path may or may not carry a terminating zero; strnlen stops at one if it is
        // there and never reads past len.
        if (reg::queryValue(reg::Root::ClassesRoot, serverKey, "", nullptr, buf, &len) == reg::kOk &&
            lowerCase(std::string(buf, strnlen(buf, len))) == lowerCase(path)) {
            // The class key already names this module, so its description and threading model are
            // left as they are.
            current = true;
        } else {
            // Another path is registered, or none can be read. The whole class key goes, so no old
            // values survive beside the new ones.
            deleteRegistryTree(static_cast<uint32_t>(reg::Root::ClassesRoot), clsidKey.c_str());
        }
    }
    if (!current) {
        reg::createKey(reg::Root::ClassesRoot, clsidKey);
        setText(reg::Root::ClassesRoot, clsidKey, "", description);
        reg::createKey(reg::Root::ClassesRoot, serverKey);
        setText(reg::Root::ClassesRoot, serverKey, "", path);
        setText(reg::Root::ClassesRoot, serverKey, "ThreadingModel", threadingModel);
    }
    const std::string asioKey = platform::asio::kAsioRegistryKey;
    const std::string driverKey = asioKey + "\\" + keyName;
    if (reg::keyExists(reg::Root::LocalMachine, asioKey)) {
        if (reg::keyExists(reg::Root::LocalMachine, driverKey)) {
            deleteRegistryTree(static_cast<uint32_t>(reg::Root::LocalMachine), driverKey.c_str());
        }
    } else {
        reg::createKey(reg::Root::LocalMachine, asioKey);
    }
    reg::createKey(reg::Root::LocalMachine, driverKey);
    setText(reg::Root::LocalMachine, driverKey, "CLSID", id);
    setText(reg::Root::LocalMachine, driverKey, "Description", description);
    return 0;
}

// Removes the class key and the driver's key after the same module and class checks as
// registration. Keys already absent are no error, and the ASIO key itself stays, since other
// drivers are listed under it.
int32_t unregisterAsioDriver(const pc::Clsid& clsid, const char* moduleFileName, const char* keyName) {
    std::string path;
    std::string id;
    if (const int32_t e = moduleAndClass(clsid, moduleFileName, path, id)) return e;
    const std::string clsidKey = "CLSID\\" + id;
    if (reg::keyExists(reg::Root::ClassesRoot, clsidKey)) {
        deleteRegistryTree(static_cast<uint32_t>(reg::Root::ClassesRoot), clsidKey.c_str());
    }
    const std::string asioKey = platform::asio::kAsioRegistryKey;
    const std::string driverKey = asioKey + "\\" + keyName;
    if (reg::keyExists(reg::Root::LocalMachine, asioKey) && reg::keyExists(reg::Root::LocalMachine, driverKey)) {
        deleteRegistryTree(static_cast<uint32_t>(reg::Root::LocalMachine), driverKey.c_str());
    }
    return 0;
}

// ---- host preferences ----

int32_t parseHostPref(const uint8_t* bytes, uint32_t length) {
    // Reads blanks, one optional sign, then digits up to the first other byte: "-12ms" gives -12,
    // and text without digits gives 0. No terminating zero is needed.
    uint32_t i = 0;
    while (i < length && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
    bool negative = false;
    if (i < length && (bytes[i] == '-' || bytes[i] == '+')) negative = bytes[i++] == '-';
    int64_t v = 0;
    while (i < length && bytes[i] >= '0' && bytes[i] <= '9') {
        v = v * 10 + (bytes[i++] - '0');
        // Held at 2147483648, one above INT32_MAX: the next v * 10 can't overflow 64 bits, and
        // "-2147483648" still comes out exactly.
        if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

int32_t readHostPref(const char* name, int32_t defaultValue, const char* driverName) {
    char key[512];
    std::snprintf(key, sizeof key, "SOFTWARE\\ASIO\\%s\\HostPrefs", driverName);
    uint8_t buf[256];
    uint32_t len = sizeof buf;
    // Any failed query, not just a missing value, writes the default back and returns it.
    if (reg::queryValue(reg::Root::LocalMachine, key, name, nullptr, buf, &len) != reg::kOk) {
        writeHostPref(name, defaultValue, driverName);
        return defaultValue;
    }
    return parseHostPref(buf, len);
}

void writeHostPref(const char* name, int32_t value, const char* driverName) {
    char driverKey[512];
    std::snprintf(driverKey, sizeof driverKey, "SOFTWARE\\ASIO\\%s", driverName);
    // Without the driver's key nothing is written, so reading a preference can't make an
    // unregistered driver show up under SOFTWARE\ASIO.
    if (!reg::keyExists(reg::Root::LocalMachine, driverKey)) return;
    const std::string key = std::string(driverKey) + "\\HostPrefs";
    reg::createKey(reg::Root::LocalMachine, key);
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d", value);
    reg::setValue(reg::Root::LocalMachine, key, name, reg::kTypeString, text, static_cast<uint32_t>(n));
}

}  // namespace asio

// ---- exports ----

using namespace asio;

extern "C" pc::HResult DllGetClassObject(const pc::Clsid& clsid, const pc::Iid& iid, void** out) {
    if (!out) return pc::E_POINTER;
    *out = nullptr;
    // Checked before the class lookup, so a wrong interface gives E_NOINTERFACE even when the
    // class id is unknown too.
    if (!(iid == pc::IID_IUnknown) && !(iid == pc::IID_IClassFactory)) return pc::E_NOINTERFACE;
    for (int i = 0; i < factoryTemplateCount(); ++i) {
        if (*factoryTemplates()[i].classId == clsid) {
            auto* f = new (std::nothrow) CClassFactory(&factoryTemplates()[i]);
            if (!f) return pc::E_OUTOFMEMORY;
            f->AddRef();
            *out = static_cast<pc::IClassFactory*>(f);
            return pc::S_OK;
        }
    }
    return pc::CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" pc::HResult DllCanUnloadNow() {
    return moduleLockCount().load() > 0 || moduleObjectCount().load() != 0 ? pc::S_FALSE : pc::S_OK;
}

extern "C" pc::HResult DllRegisterServer() {
    const AsioDriverConfig& c = kKasmoAsioConfig;
    const int32_t r = registerAsioDriver(c.classId, c.moduleFileName, c.registryKeyName, c.description,
                                         c.threadingModel);
    if (r != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "Register Server failed ! (%d)", r);
        pc::messageBox(nullptr, text, c.driverName, 0);
        return pc::SELFREG_E_CLASS;
    }
    return pc::S_OK;
}

extern "C" pc::HResult DllUnregisterServer() {
    const AsioDriverConfig& c = kKasmoAsioConfig;
    // These names come from the config's unregister fields, not from those registration uses. The
    // file name must still match the loaded module, or the result is -101.
    const int32_t r = unregisterAsioDriver(c.classId, c.unregisterModuleFileName, c.unregisterRegistryKeyName);
    if (r != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "Unregister Server failed ! (%d)", r);
        pc::messageBox(nullptr, text, c.driverName, 0);
        return pc::SELFREG_E_CLASS;
    }
    return pc::S_OK;
}
