// A minimal in-process server: one class whose objects count themselves.
#include <atomic>

#include "platform/com/Com.h"

namespace pc = platform::com;

namespace {

constexpr pc::Clsid kClass{0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};
std::atomic<int> live{0};

// The count starts at 0 and QueryInterface takes the first reference, so a new Object belongs to
// nobody until that call succeeds.
class Object : public pc::IUnknown {
public:
    Object() { ++live; }
    virtual ~Object() { --live; }
    pc::HResult QueryInterface(const pc::Iid& iid, void** out) override {
        if (!(iid == pc::IID_IUnknown)) return pc::E_NOINTERFACE;
        AddRef();
        *out = this;
        return pc::S_OK;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        // The new count is kept in a local because refs_ is gone once the object is deleted.
        const uint32_t n = --refs_;
        if (n == 0) delete this;
        return n;
    }

private:
    std::atomic<uint32_t> refs_{0};
};

// A single static instance, so its reference counts are constants and Release never deletes it.
class Factory : public pc::IClassFactory {
public:
    pc::HResult QueryInterface(const pc::Iid&, void**) override { return pc::E_NOINTERFACE; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    pc::HResult CreateInstance(pc::IUnknown* outer, const pc::Iid& iid, void** out) override {
        if (outer) return pc::CLASS_E_NOAGGREGATION;
        auto* o = new Object;
        const pc::HResult h = o->QueryInterface(iid, out);
        // Deleted directly because no reference was taken: Release would wrap the count from 0 to
        // 4294967295 and never free the object.
        if (h != pc::S_OK) delete o;
        return h;
    }
    pc::HResult LockServer(int32_t) override { return pc::S_OK; }
} factory;

}  // namespace

// C linkage keeps the plain name that getProcAddress looks up.
extern "C" __attribute__((visibility("default"))) pc::HResult DllGetClassObject(const pc::Clsid& c, const pc::Iid&,
                                                                                void** out) {
    if (!(c == kClass)) return pc::CLASS_E_CLASSNOTAVAILABLE;
    *out = &factory;
    return pc::S_OK;
}
extern "C" __attribute__((visibility("default"))) pc::HResult DllCanUnloadNow() {
    // Only live objects hold the server in memory; references to the factory do not count.
    return live.load() == 0 ? pc::S_OK : pc::S_FALSE;
}
