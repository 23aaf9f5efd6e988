#pragma once

#include <cstdint>

#include "asio/AsioDriver.h"
#include "platform/com/Com.h"

// The driver's in-process server: the exported functions, the class
// factory, self-registration and the host preferences kept under the
// driver's ASIO key.
namespace asio {

struct AsioFactoryTemplate {
    const char16_t* name;
    const pc::Clsid* classId;
    INonDelegatingUnknown* (*create)(pc::IUnknown* outer, pc::HResult* result);
    void (*initRoutine)(bool loading);
    const void* setupData;
};
const AsioFactoryTemplate* factoryTemplates();
int factoryTemplateCount();

class CClassFactory : public pc::IClassFactory {
public:
    explicit CClassFactory(const AsioFactoryTemplate* entry) : entry_(entry) {}
    virtual ~CClassFactory() = default;
    pc::HResult QueryInterface(const pc::Iid& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    pc::HResult CreateInstance(pc::IUnknown* outer, const pc::Iid& iid, void** out) override;
    pc::HResult LockServer(int32_t lock) override;

private:
    uint32_t refs_ = 0;  // the apartment model: one thread uses a factory
    const AsioFactoryTemplate* entry_;
};

// Registration: 0, or -101 (module not loaded under that file name), -102
// (no path), -103 / -104 (class id not convertible).
int32_t registerAsioDriver(const pc::Clsid& clsid, const char* moduleFileName, const char* keyName,
                           const char* description, const char* threadingModel);
int32_t unregisterAsioDriver(const pc::Clsid& clsid, const char* moduleFileName, const char* keyName);
// Deletes a key and all its subkeys, children before parents.
void deleteRegistryTree(uint32_t root, const char* path);

// SOFTWARE\ASIO\<driver name>\HostPrefs (local machine). A missing,
// over-long or unreadable value writes and returns the default; text that
// is not a number reads as 0.
int32_t readHostPref(const char* name, int32_t defaultValue, const char* driverName);
void writeHostPref(const char* name, int32_t value, const char* driverName);
// The number a preference's stored bytes hold (any bytes, no terminator
// needed): an optional sign and the leading decimal digits, saturating.
int32_t parseHostPref(const uint8_t* bytes, uint32_t length);

}  // namespace asio

extern "C" {
platform::com::HResult DllGetClassObject(const platform::com::Clsid& clsid, const platform::com::Iid& iid, void** out);
platform::com::HResult DllCanUnloadNow();
platform::com::HResult DllRegisterServer();
platform::com::HResult DllUnregisterServer();
}
