#pragma once

#include <cstdint>
#include <string>

// Component objects: identifiers, result codes, the two base interfaces, and
// in-process activation (the class's server found in the registry under
// CLSID\{class id}\InprocServer32, loaded with dlopen and asked for a class
// factory through its DllGetClassObject).
namespace platform::com {

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
    friend bool operator==(const Guid&, const Guid&) = default;
};
static_assert(sizeof(Guid) == 16);
using Iid = Guid;
using Clsid = Guid;
using HResult = int32_t;

constexpr bool succeeded(HResult hr) { return hr >= 0; }
constexpr HResult hr(uint32_t v) { return static_cast<HResult>(v); }

inline constexpr HResult S_OK = 0;
inline constexpr HResult S_FALSE = 1;
inline constexpr HResult E_NOTIMPL = hr(0x80004001);
inline constexpr HResult E_NOINTERFACE = hr(0x80004002);
inline constexpr HResult E_POINTER = hr(0x80004003);
inline constexpr HResult E_FAIL = hr(0x80004005);
inline constexpr HResult E_OUTOFMEMORY = hr(0x8007000E);
inline constexpr HResult E_INVALIDARG = hr(0x80070057);
inline constexpr HResult CLASS_E_NOAGGREGATION = hr(0x80040110);
inline constexpr HResult CLASS_E_CLASSNOTAVAILABLE = hr(0x80040111);
inline constexpr HResult REGDB_E_CLASSNOTREG = hr(0x80040154);
inline constexpr HResult CO_E_DLLNOTFOUND = hr(0x8004F001);
inline constexpr HResult SELFREG_E_CLASS = hr(0x80040201);

inline constexpr Iid IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Iid IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
public:
    virtual HResult QueryInterface(const Iid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HResult CreateInstance(IUnknown* outer, const Iid& iid, void** out) = 0;
    virtual HResult LockServer(int32_t lock) = 0;

protected:
    ~IClassFactory() = default;
};

// The exports of an in-process server.
using DllGetClassObjectFn = HResult (*)(const Clsid& clsid, const Iid& iid, void** out);
using DllCanUnloadNowFn = HResult (*)();
using DllRegisterServerFn = HResult (*)();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex, as UTF-16.
HResult stringFromClsid(const Clsid& clsid, std::u16string& out);
// The same text in 8 bits.
std::string guidText(const Guid& g);
// Reads that form (any letter case, braces required); false otherwise.
bool clsidFromString(const std::string& text, Clsid& out);

// Activation: REGDB_E_CLASSNOTREG without a registered server path,
// CO_E_DLLNOTFOUND when it does not load, CLASS_E_CLASSNOTAVAILABLE when it
// exports no DllGetClassObject; otherwise the factory's own answers. The
// server stays loaded until freeUnusedLibraries finds it unused.
HResult getClassObject(const Clsid& clsid, const Iid& iid, void** out);
HResult createInstance(const Clsid& clsid, IUnknown* outer, const Iid& iid, void** out);
// Asks every loaded server's DllCanUnloadNow and unloads those that answer S_OK.
void freeUnusedLibraries();
// Number of servers loaded by activation (tests).
size_t loadedServerCount();

// Loads the server library at path and calls one of its exports by name
// (DllRegisterServer, DllUnregisterServer), as regsvr32 does. The library is
// freed again afterwards.
HResult callServerExport(const std::string& path, const char* name);

// A message an in-process server shows to the user (a modal box with an OK
// button in the design). Without a hook the text goes to standard error;
// tests install a hook to capture it. Returns 1 (OK).
using MessageHook = void (*)(void* context, const char* text, const char* caption, uint32_t flags);
int32_t messageBox(void* owner, const char* text, const char* caption, uint32_t flags);
void setMessageHook(MessageHook hook, void* context);

}  // namespace platform::com
