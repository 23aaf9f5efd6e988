/*
 * Checks the text form of class ids in both directions, then takes one class through its whole
 * life: unregistered, registered with a path that does not load, activated from a real server
 * library, kept loaded while an object lives, and unloaded after its release. The activation steps
 * build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

namespace {

namespace pc = platform::com;
namespace reg = platform::registry;

constexpr pc::Clsid kClass{0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(Guid, TextBothWays) {
    std::u16string wide;
    ASSERT_EQ(pc::stringFromClsid(kClass, wide), pc::S_OK);
    EXPECT_EQ(wide, u"{11112222-3333-4444-0102-030405060708}");
    pc::Clsid back{};
    ASSERT_TRUE(pc::clsidFromString("{11112222-3333-4444-0102-030405060708}", back));
    EXPECT_EQ(back, kClass);
    ASSERT_TRUE(pc::clsidFromString("{5c952359-71dc-4730-a719-55c0ba641075}", back));
    EXPECT_EQ(pc::guidText(back), "{5C952359-71DC-4730-A719-55C0BA641075}");
    // The first three fail on length (0, 36 and 37 characters instead of 38), the fourth on the
    // '+' at index 9, the last on the digit G.
    for (const char* bad : {"", "11112222-3333-4444-0102-030405060708", "{11112222-3333-4444-0102-03040506070}",
                            "{11112222+3333-4444-0102-030405060708}", "{1111222G-3333-4444-0102-030405060708}"}) {
        EXPECT_FALSE(pc::clsidFromString(bad, back)) << bad;
    }
}

TEST(Activation, ThroughTheRegistryAndBackOut) {
    reg::useInMemory();
    void* p = nullptr;
    EXPECT_EQ(pc::createInstance(kClass, nullptr, pc::IID_IUnknown, &p), pc::REGDB_E_CLASSNOTREG);
    const std::string key = "CLSID\\" + pc::guidText(kClass) + "\\InprocServer32";
    ASSERT_EQ(reg::createKey(reg::Root::ClassesRoot, key), reg::kOk);
    const std::string missing = "/nonexistent/server.so";
    reg::setValue(reg::Root::ClassesRoot, key, "", reg::kTypeString, missing.data(), static_cast<uint32_t>(missing.size()));
    EXPECT_EQ(pc::createInstance(kClass, nullptr, pc::IID_IUnknown, &p), pc::CO_E_DLLNOTFOUND);
    const std::string server = KASMO_COM_TEST_SERVER;
    reg::setValue(reg::Root::ClassesRoot, key, "", reg::kTypeString, server.data(), static_cast<uint32_t>(server.size()));
    ASSERT_EQ(pc::createInstance(kClass, nullptr, pc::IID_IUnknown, &p), pc::S_OK);
    // Starts non-null so that the check below proves createInstance cleared it on failure.
    void* q = &q;
    EXPECT_EQ(pc::createInstance(kClass, nullptr, pc::IID_IClassFactory, &q), pc::E_NOINTERFACE);
    EXPECT_EQ(q, nullptr);
    // The path that failed to load left no entry, and the second activation reused the first
    // one's.
    EXPECT_EQ(pc::loadedServerCount(), 1u);
    pc::freeUnusedLibraries();
    EXPECT_EQ(pc::loadedServerCount(), 1u) << "an object is alive";
    auto* object = static_cast<pc::IUnknown*>(p);
    // p holds the only reference, so this deletes the object and lets the server answer S_OK.
    EXPECT_EQ(object->Release(), 0u);
    pc::freeUnusedLibraries();
    EXPECT_EQ(pc::loadedServerCount(), 0u);
    EXPECT_EQ(pc::callServerExport(server, "DllRegisterServer"), pc::E_NOTIMPL);
}

}  // namespace
