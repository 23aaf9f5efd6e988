// The in-process server: registration as hosts find it, the exported COM
// functions, the class factory and aggregation rules, host preferences.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "asio/ComServer.h"
#include "platform/asio/Asio.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"
#include "platform/timers/Timers.h"
#include "testsupport/TempFolder.h"

namespace asio_test {
namespace {

namespace fs = std::filesystem;
namespace pa = platform::asio;
namespace pc = platform::com;
namespace reg = platform::registry;

// Every test of this executable runs at normal priority, whatever the driver
// module allows when it loads.
const bool normalPriority = (platform::timers::refuseTimeCritical(), true);

struct Boxes {
    std::mutex m;
    std::vector<std::string> texts;
    // self is the pointer handed over with the hook, here the fixture's Boxes. Caption and text
    // are joined as "caption: text" so that one string compares both.
    static void hook(void* self, const char* text, const char* caption, uint32_t) {
        auto* b = static_cast<Boxes*>(self);
        std::lock_guard<std::mutex> g(b->m);
        b->texts.push_back(std::string(caption) + ": " + text);
    }
};

class ComServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests write machine-wide keys, so the registry is switched to memory before anything
        // can register.
        reg::useInMemory();
        pc::setMessageHook(&Boxes::hook, &boxes);
        // The file name matters: the module looks itself up by it, and registration fails with
        // -101 under another name.
        path = folder / "JxKasmoAsio_ZuRovuzuzivi.so";
        fs::copy_file(KASMO_ASIO_MODULE, path);
    }
    void TearDown() override {
        // The hook holds a pointer to boxes, so it is withdrawn here, before the fixture's members
        // are destroyed.
        pc::setMessageHook(nullptr, nullptr);
        pc::freeUnusedLibraries();
    }
    static std::string text(reg::Root root, const std::string& key, const char* name) {
        char buf[512] = {};
        uint32_t len = sizeof buf;
        if (reg::queryValue(root, key, name, nullptr, buf, &len) != reg::kOk) return "<none>";
        return std::string(buf, len);
    }
    testsupport::TempFolder folder{"asiocom"};
    std::string path;
    Boxes boxes;
    const std::string clsidKey = "CLSID\\{5C952359-71DC-4730-A719-55C0BA641075}";
    const std::string asioKey = "SOFTWARE\\ASIO\\ASIO Kasmo";
};

TEST_F(ComServer, RegistrationWritesTheTreeHostsRead) {
    ASSERT_EQ(pc::callServerExport(path, "DllRegisterServer"), pc::S_OK);
    const std::string expected =
        "K HKCR CLSID\n"
        "K HKCR CLSID\\{5C952359-71DC-4730-A719-55C0BA641075}\n"
        "V % 1 4153494F204B61736D6F\n"                       // "ASIO Kasmo"
        "K HKCR CLSID\\{5C952359-71DC-4730-A719-55C0BA641075}\\InprocServer32\n";
    const std::string dump = reg::dump();
    // The comparison stops after the InprocServer32 key, because the value under it holds a
    // temporary path that differs from run to run.
    EXPECT_EQ(dump.substr(0, expected.size()), expected);
    EXPECT_EQ(text(reg::Root::ClassesRoot, clsidKey + "\\InprocServer32", ""), fs::canonical(path).string());
    EXPECT_EQ(text(reg::Root::ClassesRoot, clsidKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(text(reg::Root::LocalMachine, asioKey, "CLSID"), "{5C952359-71DC-4730-A719-55C0BA641075}");
    EXPECT_EQ(text(reg::Root::LocalMachine, asioKey, "Description"), "ASIO Kasmo");
    // Values are written without a terminating zero.
    uint32_t len = 0;
    EXPECT_EQ(reg::queryValue(reg::Root::LocalMachine, asioKey, "Description", nullptr, nullptr, &len), reg::kOk);
    // Ten is the number of characters in "ASIO Kasmo"; a stored terminator would make it eleven.
    EXPECT_EQ(len, 10u);

    // Again from the same path: the class keys stay, the ASIO key is made anew.
    reg::setValue(reg::Root::ClassesRoot, clsidKey, "Marker", reg::kTypeString, "x", 1);
    reg::createKey(reg::Root::LocalMachine, asioKey + "\\HostPrefs");
    ASSERT_EQ(pc::callServerExport(path, "DllRegisterServer"), pc::S_OK);
    EXPECT_EQ(text(reg::Root::ClassesRoot, clsidKey, "Marker"), "x");
    EXPECT_FALSE(reg::keyExists(reg::Root::LocalMachine, asioKey + "\\HostPrefs"));

    // From another path: the whole class tree is replaced.
    testsupport::TempFolder other{"asiocom2"};
    // Same file name in another folder, so the module still finds itself and the path is the
    // difference under test.
    const std::string moved = other / "JxKasmoAsio_ZuRovuzuzivi.so";
    fs::copy_file(KASMO_ASIO_MODULE, moved);
    ASSERT_EQ(pc::callServerExport(moved, "DllRegisterServer"), pc::S_OK);
    EXPECT_EQ(text(reg::Root::ClassesRoot, clsidKey, "Marker"), "<none>");
    EXPECT_EQ(text(reg::Root::ClassesRoot, clsidKey + "\\InprocServer32", ""), fs::canonical(moved).string());

    ASSERT_EQ(pc::callServerExport(moved, "DllUnregisterServer"), pc::S_OK);
    EXPECT_FALSE(reg::keyExists(reg::Root::ClassesRoot, clsidKey));
    EXPECT_FALSE(reg::keyExists(reg::Root::LocalMachine, asioKey));
    // The parent key is shared by ASIO drivers in general and must survive the removal of this
    // one.
    EXPECT_TRUE(reg::keyExists(reg::Root::LocalMachine, "SOFTWARE\\ASIO"));
    // Unregistering what is not registered is no failure.
    EXPECT_EQ(pc::callServerExport(moved, "DllUnregisterServer"), pc::S_OK);
    std::lock_guard<std::mutex> g(boxes.m);
    // None of the registrations above, nor the second unregistering, may put up a message.
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(ComServer, AFailedRegistrationSaysSoAfterTheMessage) {
    // Loaded under another file name, the module cannot find itself.
    const std::string renamed = folder / "renamed.so";
    fs::copy_file(KASMO_ASIO_MODULE, renamed);
    EXPECT_EQ(pc::callServerExport(renamed, "DllRegisterServer"), pc::SELFREG_E_CLASS);
    EXPECT_EQ(pc::callServerExport(renamed, "DllUnregisterServer"), pc::SELFREG_E_CLASS);
    EXPECT_FALSE(reg::keyExists(reg::Root::LocalMachine, asioKey));
    std::lock_guard<std::mutex> g(boxes.m);
    // Both calls report, in call order, each with its own wording, and the exports still return
    // the error after the message.
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"ASIO Kasmo: Register Server failed ! (-101)",
                                                     "ASIO Kasmo: Unregister Server failed ! (-101)"}));
}

TEST_F(ComServer, ClassObjectFactoryAndUnloading) {
    // The exported functions are called directly from here on, not through the module copied in
    // SetUp.
    const pc::Clsid& clsid = asio::kKasmoAsioConfig.classId;
    void* p = nullptr;
    pc::Clsid other = clsid;
    // Flipping the lowest bit gives an id that differs as little as possible from the real one.
    other.data1 ^= 1;
    EXPECT_EQ(DllGetClassObject(other, pc::IID_IClassFactory, &p), pc::CLASS_E_CLASSNOTAVAILABLE);
    // The class is known here but the factory does not offer the class id as an interface, so the
    // error differs from the one above.
    EXPECT_EQ(DllGetClassObject(clsid, clsid, &p), pc::E_NOINTERFACE);
    ASSERT_EQ(DllGetClassObject(clsid, pc::IID_IUnknown, &p), pc::S_OK);
    auto* factory = static_cast<pc::IClassFactory*>(p);
    EXPECT_EQ(DllCanUnloadNow(), pc::S_OK) << "a factory alone does not hold the module";
    EXPECT_EQ(factory->LockServer(1), pc::S_OK);
    EXPECT_EQ(DllCanUnloadNow(), pc::S_FALSE);
    EXPECT_EQ(factory->LockServer(0), pc::S_OK);

    // Aggregation asks for IUnknown only.
    pc::IUnknown* outer = reinterpret_cast<pc::IUnknown*>(factory);
    void* obj = nullptr;
    EXPECT_EQ(factory->CreateInstance(outer, clsid, &obj), pc::E_NOINTERFACE);
    EXPECT_EQ(factory->CreateInstance(nullptr, clsid, nullptr), pc::E_POINTER);
    // The driver does not offer the factory interface. The refusal must leave obj null and must
    // not leave an object that keeps the module loaded, which the next two checks cover.
    EXPECT_EQ(factory->CreateInstance(nullptr, pc::IID_IClassFactory, &obj), pc::E_NOINTERFACE);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(DllCanUnloadNow(), pc::S_OK) << "the refused object is gone";
    // ASIO hosts pass the class id as the interface id as well, so the driver has to answer to it.
    ASSERT_EQ(factory->CreateInstance(nullptr, clsid, &obj), pc::S_OK);
    auto* driver = static_cast<pa::IAsio*>(obj);
    EXPECT_EQ(DllCanUnloadNow(), pc::S_FALSE);
    void* unk = nullptr;
    ASSERT_EQ(driver->QueryInterface(pc::IID_IUnknown, &unk), pc::S_OK);
    EXPECT_EQ(unk, static_cast<pc::IUnknown*>(driver)) << "one identity";
    // The release returns the reference QueryInterface added; the 1 left is the one from
    // CreateInstance, dropped below to reach 0.
    EXPECT_EQ(static_cast<pc::IUnknown*>(unk)->Release(), 1u);
    char name[32];
    driver->getDriverName(name);
    EXPECT_STREQ(name, "ASIO Kasmo");
    EXPECT_EQ(driver->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), pc::S_OK);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ComServer, HostPreferencesAsTheRegistryHoldsThem) {
    // Without the driver's own key nothing is written.
    EXPECT_EQ(asio::readHostPref("DebugFlags", 5, "ASIO Kasmo"), 5);
    EXPECT_FALSE(reg::keyExists(reg::Root::LocalMachine, asioKey));
    reg::createKey(reg::Root::LocalMachine, asioKey);
    // Now that the driver's key exists, a missing preference is created under HostPrefs with the
    // default as decimal text.
    EXPECT_EQ(asio::readHostPref("DebugFlags", 0, "ASIO Kasmo"), 0);
    EXPECT_EQ(text(reg::Root::LocalMachine, asioKey + "\\HostPrefs", "DebugFlags"), "0");
    struct Case {
        std::string bytes;
        int32_t value;
    };
    // Leading blanks and a sign are accepted, and reading stops at the first other character: "
    // -7x" gives -7, and the three bytes 4, zero, 9 give 4. Text without digits, or no text, is 0
    // and not the default. Too large a number is held at 2147483647, which is also the result for
    // 256 ones.
    const Case cases[] = {
        {"12", 12},       {"abc", 0},      {"  -7x", -7},   {std::string("4\0" "9", 3), 4},
        {"", 0},          {"99999999999", 2147483647},        {std::string(256, '1'), 2147483647},
        {std::string(257, '3'), 9},  // longer than 256 bytes: the default, written back
    };
    for (const Case& c : cases) {
        reg::setValue(reg::Root::LocalMachine, asioKey + "\\HostPrefs", "P", reg::kTypeString, c.bytes.data(),
                      static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(asio::readHostPref("P", 9, "ASIO Kasmo"), c.value) << c.bytes.size();
    }
    // The loop ended with the 257-byte case, so what remains is the default written over it.
    EXPECT_EQ(text(reg::Root::LocalMachine, asioKey + "\\HostPrefs", "P"), "9");
}

}  // namespace
}  // namespace asio_test
