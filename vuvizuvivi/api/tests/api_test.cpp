// The loader, the configuration reader, the hardware-id parser, and the
// manager behind the exports over simulated device nodes (the driver's
// interface as a child node) with a counting back-end.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/deviceio/UsbDevices.h"
#include "testsupport/EventuallyOnClock.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "vuvizuvivi/api/DeviceManager.h"
#include "vuvizuvivi/api/Exports.h"

namespace {

using namespace vuvizuvivi;
namespace dio = platform::deviceio;
namespace clk = platform::clock;
namespace fs = std::filesystem;

// Interface class under which plugDriver publishes the child node; a unit without such an
// interface is not listed.
constexpr GUID kDriverClass = {0xDB88D911, 0xBDE3, 0x443A, {0x9B, 0xFF, 0xD2, 0x9F, 0x59, 0x65, 0x3E, 0x89}};

// Points the common data folder at a temporary one through XDG_DATA_DIRS, then goes through the
// loader's three outcomes in turn: no file, a file without the exports, and the real library.
TEST(VuvizuviviLoader, LoadsOnlyFromTheAllUsersDataFolder) {
    testsupport::TempFolder data("vzload");
    testsupport::ScopedEnv env("XDG_DATA_DIRS", data.path().c_str());
    std::string path;
    ASSERT_TRUE(vuvizuviviPath(path));
    EXPECT_EQ(path, data.path() + "/Jexar/Vuvizuvivi/" + (sizeof(void*) == 8 ? "libVuvizuvivi64.so" : "libVuvizuvivi.so"));

    // Missing: not found, and a copy in the current directory does not count.
    VuvizuviviLibrary lib;
    const fs::path cwd = fs::current_path();
    // This copy lies in the root of the data folder, not in Jexar/Vuvizuvivi, so it could only be
    // found through the current directory.
    fs::copy_file(KASMO_VUVIZUVIVI_MODULE, data / vuvizuviviFileName());
    fs::current_path(data.path());
    EXPECT_EQ(loadVuvizuvivi(lib), kVzNotFound);
    // The current directory belongs to the whole process, so it is put back before anything else
    // runs.
    fs::current_path(cwd);
    EXPECT_EQ(lib.module, nullptr);

    // A library without the exports is refused.
    data.mkdir("Jexar/Vuvizuvivi");
    // The fake back-end is a loadable library, so the load succeeds and the refusal comes from
    // binding the names.
    fs::copy_file(KASMO_FAKE_BACKEND, path);
    EXPECT_EQ(loadVuvizuvivi(lib), kVzFailure);
    EXPECT_EQ(lib.module, nullptr);

    // copy_file reports an error when the target exists, so the fake has to go first.
    fs::remove(path);
    fs::copy_file(KASMO_VUVIZUVIVI_MODULE, path);
    ASSERT_EQ(loadVuvizuvivi(lib), kVzOk);
    EXPECT_NE(lib.registerCallback, nullptr);
    // Starts at 7 so that the 0 expected below must have been written by the call.
    uint32_t version = 7;
    EXPECT_EQ(lib.getVersion(&version), 0);
    EXPECT_EQ(version, 0u);   // before VuvizuviviInit
    EXPECT_EQ(lib.cleanup(), kVzNotInitialised);
    unloadVuvizuvivi(lib);
    EXPECT_EQ(lib.module, nullptr);
}

// Reads the dynamic symbol table with nm and requires exactly twelve strong symbols, each starting
// with "Vuvizuvivi". An added or removed export has to change the count here as well.
TEST(VuvizuviviLoader, TheLibraryShowsOnlyItsExports) {
    std::string out;
    const std::string command = std::string("nm -D --defined-only ") + KASMO_VUVIZUVIVI_MODULE;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    std::vector<std::string> names;
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        // A line ends in "T name" plus a newline: the last space separates the two, the letter
        // before it is the kind, and pop_back removes the newline.
        const size_t sp = s.rfind(' ');
        std::string name = s.substr(sp + 1);
        name.pop_back();
        const char kind = s[sp - 1];
        // Weak symbols, such as those from inline and template code, have other letters and are
        // not counted.
        if (kind == 'T' || kind == 'D' || kind == 'B' || kind == 'R') names.push_back(name);
    }
    pclose(p);
    EXPECT_EQ(names.size(), 12u);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    for (const std::string& n : names) EXPECT_EQ(n.rfind("Vuvizuvivi", 0), 0u) << n;
}

TEST(VuvizuviviVersion, PacksTheVersionNumbers) {
    struct Case { uint16_t v[4]; uint32_t packed; };
    const Case cases[] = {
        {{1, 95, 0, 0}, 0x01950000},
        {{1, 0, 0, 0}, 0x01000000},
        {{2, 13, 4, 27}, 0x02130461},   // build 27: 27 mod 26 = 1 -> 'a'
        {{1, 5, 3, 26}, 0x01050300},    // remainder 0: no letter
        {{0x101, 7, 0x102, 3}, 0x01070263},  // low bytes only
    };
    for (const Case& c : cases) EXPECT_EQ(packVersion(c.v), c.packed);
}

// Product ids are read as hexadecimal, and attribute order and element names do not matter. An
// entry without a library (4141) is dropped, while the unreadable id "zz" counts as 0.
TEST(BackendConfiguration, FileNamesAndEntries) {
    testsupport::TempFolder folder("vzcfg");
    const std::string kasmo = "<Backends><Device ProductId=\"4247\" library=\"KasmoBack\"/>"
                              "<Device library=\"Other\" ProductId=\"424b\"/>"
                              "<Device ProductId=\"4141\"/><Device ProductId=\"zz\" library=\"Zero\"/></Backends>";
    // The name must begin with "jxconfig" in either case and contain ".xml": a further ".bak" is
    // accepted, but a prefix such as "my" or the ending ".txt" is not.
    folder.write("jxconfig_kasmo.xml", kasmo);
    folder.write("JXCONFIG2.XML", "<a><b ProductId=\"5057\" library=\"Upper\"/></a>");
    folder.write("jxconfig3.xml.bak", "<a><b ProductId=\"5058\" library=\"Backup\"/></a>");
    folder.write("myjxconfig.xml", "<a><b ProductId=\"5059\" library=\"Ignored\"/></a>");
    folder.write("jxconfig4.xml", "<a><b ProductId=\"5060\" library=");   // not well-formed: skipped
    folder.write("jxconfig.txt", "<a><b ProductId=\"5061\" library=\"NoXml\"/></a>");
    std::map<uint32_t, std::string> products;
    ASSERT_EQ(readBackendConfiguration(folder.path(), products), 0);
    const std::map<uint32_t, std::string> expected{
        {0, "Zero"}, {0x4247, "KasmoBack"}, {0x424B, "Other"}, {0x5057, "Upper"}, {0x5058, "Backup"}};
    EXPECT_EQ(products, expected);
    // A folder that cannot be read gives a negative status, unlike a single bad file, which is
    // skipped.
    EXPECT_LT(readBackendConfiguration(folder / "absent", products), 0);
}

// Each file names itself as the library for the same product, so the surviving value tells which
// file was applied last.
TEST(BackendConfiguration, FilesNamingOneProductResolveByFileName) {
    // Several files, created in both orders, so that neither the creation
    // nor the folder's listing order can pick the winner by chance.
    std::vector<std::string> names{"JXCONFIG_Z.xml", "jxconfig_a.xml", "jxconfig_b.xml", "jxconfig_c.xml.bak",
                                   "jxconfig_d.xml", "jxconfig_e.xml", "jxconfig_f.xml", "jxconfig_g.xml"};
    for (int pass = 0; pass < 2; ++pass) {
        testsupport::TempFolder folder("vzdup");
        for (const std::string& name : names) {
            folder.write(name, "<c><d ProductId=\"4247\" library=\"" + name + "\"/></c>");
        }
        std::map<uint32_t, std::string> products;
        ASSERT_EQ(readBackendConfiguration(folder.path(), products), 0);
        // Byte order puts upper case first: the last name is "jxconfig_g.xml".
        EXPECT_EQ(products[0x4247], "jxconfig_g.xml");
        // The second pass creates the same files in the opposite order and must give the same
        // winner.
        std::reverse(names.begin(), names.end());
    }
}

// Accepts the hardware id form and the interface path form, in either case. Another bus prefix, a
// missing PID or a VID without digits is refused.
TEST(HardwareId, Parsing) {
    struct Case { const char* text; bool ok; uint32_t vid; uint32_t pid; };
    const Case cases[] = {
        {"USB\\VID_0E41&PID_4247&REV_0100", true, 0x0E41, 0x4247},
        {"usb\\vid_0e41&pid_424b", true, 0x0E41, 0x424B},
        {"\\\\?\\usb#vid_0e41&pid_4247#sim#{guid}", true, 0x0E41, 0x4247},
        {"USB\\VID_0E41", false, 0, 0},
        {"HID\\VID_0E41&PID_4247", false, 0, 0},
        {"USB\\VID_&PID_4247", false, 0, 0},
        {"USB", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t vid = 0;
        uint32_t pid = 0;
        EXPECT_EQ(parseHardwareId(c.text, vid, pid), c.ok) << c.text;
        // The numbers are checked only after a success; what a refused text leaves in them is not
        // part of the test.
        if (c.ok) {
            EXPECT_EQ(vid, c.vid) << c.text;
            EXPECT_EQ(pid, c.pid) << c.text;
        }
    }
}

// Simulated device nodes and a folder with configuration and the counting back-end.
class Manager : public ::testing::Test {
public:
    // Must match the layout of the counters that the fake back-end exports, because calls() casts
    // the pointer it gets.
    struct Calls { int init, enable, cleanup, removal; uint32_t enabledId; };

    // Sets up three products: 4247 has a working back-end, 424B one that lacks an entry point, and
    // 4248 names a file that does not exist. The system folder must be set before VuvizuviviInit,
    // which reads it when it builds the manager.
    void SetUp() override {
        folder.write("jxconfig.xml", "<c><d ProductId=\"4247\" library=\"FakeBackEnd\"/>"
                                     "<d ProductId=\"424B\" library=\"HalfBackEnd\"/>"
                                     "<d ProductId=\"4248\" library=\"Missing\"/></c>");
        fs::copy_file(KASMO_FAKE_BACKEND, folder / VuvizuviviDeviceProxy::backendFileName("FakeBackEnd"));
        fs::copy_file(KASMO_HALF_BACKEND, folder / VuvizuviviDeviceProxy::backendFileName("HalfBackEnd"));
        setVuvizuviviSystemFolderForTesting(folder.path());
        // Held here so that its counts outlive every pipe.
        fake = dlopen((folder / VuvizuviviDeviceProxy::backendFileName("FakeBackEnd")).c_str(), RTLD_NOW);
        ASSERT_NE(fake, nullptr);
    }
    // Takes back whatever initialisations a test left over until the answer is no longer 0. Units
    // are unplugged only after that: a ConnectLog is local to the test body and gone by now, so no
    // removal may be reported to it.
    void TearDown() override {
        while (VuvizuviviCleanup() == 0) {
        }
        for (const std::string& s : std::vector<std::string>(serials.rbegin(), serials.rend())) unplug(s);
        setVuvizuviviSystemFolderForTesting("");
        if (fake) dlclose(fake);
    }

    // Builds the device id from product and serial: "A1" with 0x4247 gives
    // USB\VID_0E41&PID_4247\A1.
    static std::string node(const std::string& serial, uint32_t pid) {
        char text[64];
        std::snprintf(text, sizeof text, "USB\\VID_0E41&PID_%04X\\%s", pid, serial.c_str());
        return text;
    }
    // The serial must be plugged in: the path is derived from nodes, and looking up an unknown
    // serial would insert an empty entry.
    std::string usbPath(const std::string& serial) {
        return dio::makeInterfacePath(nodes[serial], dio::GUID_DEVINTERFACE_USB_DEVICE, "");
    }
    // Adds the USB node alone, without the driver's interface. nodes is filled first because
    // usbPath reads it.
    void plugUsb(const std::string& serial, uint32_t pid = 0x4247) {
        const std::string id = node(serial, pid);
        nodes[serial] = id;
        serials.push_back(serial);
        char hw[64];
        std::snprintf(hw, sizeof hw, "USB\\VID_0E41&PID_%04X&REV_0100", pid);
        dio::addDevice({id, "", {hw}, "USB Composite Device"});
        dio::addInterface({dio::GUID_DEVINTERFACE_USB_DEVICE, usbPath(serial), id}, nullptr);
    }
    // Publishes the driver's interface on a child of the USB node, so plugUsb has to come first.
    void plugDriver(const std::string& serial) {
        const std::string child = nodes[serial] + "&MI_00";
        dio::addDevice({child, nodes[serial], {"USB\\CHILD"}, "audio"});
        dio::addInterface({kDriverClass, dio::makeInterfacePath(child, kDriverClass, "Kasmo"), child}, nullptr);
    }
    // The comma makes plugUsb run before plugDriver and passes the serial on. Notifications are
    // not flushed here, so a test that waits for an arrival must flush them itself.
    void plug(const std::string& serial, uint32_t pid = 0x4247) {
        plugDriver((plugUsb(serial, pid), serial));
    }
    // Takes the nodes down from the child upwards, the reverse of plugging. The entry is erased
    // last because the paths are computed from it, and the flush lets tests check the effects as
    // soon as this returns. An unknown serial is ignored, so TearDown may repeat an unplug.
    void unplug(const std::string& serial) {
        if (!nodes.count(serial)) return;
        const std::string child = nodes[serial] + "&MI_00";
        dio::removeInterface(dio::makeInterfacePath(child, kDriverClass, "Kasmo"));
        dio::removeDevice(child);
        dio::removeInterface(usbPath(serial));
        dio::removeDevice(nodes[serial]);
        nodes.erase(serial);
        dio::flushNotifications();
    }
    // Asks for the count, then fetches that many records. With no units it skips the second call,
    // which would answer kVzNoDevices.
    std::vector<VuvizuviviDeviceDescriptor> descriptors() {
        int32_t count = 0;
        int32_t size = 0;
        EXPECT_EQ(VuvizuviviGetDescriptorCount(&count, &size), 0);
        std::vector<VuvizuviviDeviceDescriptor> out(count);
        if (count > 0) {
            EXPECT_EQ(VuvizuviviGetDescriptors(out.data(), count * size), 0);
        }
        return out;
    }
    // Returns the live counters, not a snapshot; a test that compares before and after must copy
    // them. The manager loads the same file, so it shares them with the handle held here.
    Calls& calls() {
        auto fn = reinterpret_cast<Calls* (*)()>(dlsym(fake, "FakeBackendCalls"));
        return *fn();
    }

    // Declared before the thread registration below, so the simulated clock is set up first and
    // torn down after it.
    clk::ScopedDiscrete discrete{0};
    clk::SimulationThread me;
    testsupport::TempFolder folder{"vzman"};
    std::map<std::string, std::string> nodes;
    // Plug order, kept even after an unplug; a serial plugged twice appears twice.
    std::vector<std::string> serials;
    void* fake = nullptr;
};

// Collects connect records in order of arrival. Event 0 is an arrival and 1 a removal, as the
// tests below expect.
struct ConnectLog {
    std::mutex m;
    std::vector<std::pair<uint32_t, uint32_t>> events;   // event, device number
    // The registered context carries the log itself. The type must be the 6 it was registered
    // with, and the 548 bytes include the 532-byte descriptor.
    static void record(void* context, const void* r) {
        auto* self = static_cast<ConnectLog*>(context);
        const auto* rec = static_cast<const VuvizuviviConnectCallbackRecord*>(r);
        EXPECT_EQ(rec->size, 548u);
        EXPECT_EQ(rec->type, 6u);
        std::lock_guard<std::mutex> g(self->m);
        self->events.push_back({rec->event, rec->descriptor.deviceNumber});
    }
};

// The count goes 1, 2, 1, 0, so both clean-ups answer 0 and the third finds no manager. pipe
// starts non-null to show that the failed open clears it.
TEST_F(Manager, InitCountsAndNotInitialisedAnswers) {
    VuvizuviviPipe pipe = reinterpret_cast<VuvizuviviPipe>(1);
    int32_t count = 0;
    int32_t size = 0;
    EXPECT_EQ(VuvizuviviGetDescriptorCount(&count, &size), kVzNotInitialised);
    EXPECT_EQ(VuvizuviviOpenPipe(0, &pipe), kVzNotInitialised);
    EXPECT_EQ(pipe, nullptr);
    EXPECT_EQ(VuvizuviviInit(), 0);
    EXPECT_EQ(VuvizuviviInit(), kVzShared);
    EXPECT_EQ(VuvizuviviCleanup(), 0);
    EXPECT_EQ(VuvizuviviCleanup(), 0);
    EXPECT_EQ(VuvizuviviCleanup(), kVzNotInitialised);
}

// Of four units two are listed: A3 has no back-end configured and A4 no driver interface, and
// neither uses up a number.
TEST_F(Manager, EnumeratesNumbersAndCopiesDescriptors) {
    plug("A1");
    plug("A2", 0x424B);
    plug("A3", 0x4300);       // no configuration entry
    plugUsb("A4");            // no driver interface: pruned
    ASSERT_EQ(VuvizuviviInit(), 0);
    const auto d = descriptors();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].deviceNumber, 0u);
    EXPECT_EQ(d[1].deviceNumber, 1u);
    EXPECT_STREQ(d[0].name, "Kasmo");
    EXPECT_STREQ(d[1].name, "K52-2");
    EXPECT_EQ(d[0].productId, 0x4247u);
    EXPECT_EQ(d[0].vendorId, 0x0E41u);
    EXPECT_EQ(d[0].size, 532u);
    // The path is that of the USB node, not of the child that carries the driver's interface.
    EXPECT_EQ(std::string(d[0].path), usbPath("A1"));

    std::vector<uint8_t> buffer(2 * 532);
    // Two records need 1064 bytes; one byte less is refused instead of copying the one that would
    // fit.
    EXPECT_EQ(VuvizuviviGetDescriptors(buffer.data(), 2 * 532 - 1), kVzBadArgument);
    EXPECT_EQ(VuvizuviviGetDescriptors(buffer.data(), 0), kVzBadArgument);
    EXPECT_EQ(VuvizuviviGetDescriptors(nullptr, 532), kVzBadArgument);
    int32_t count = 0;
    EXPECT_EQ(VuvizuviviGetDescriptorCount(&count, nullptr), kVzBadArgument);
}

// 16 bytes could not hold a record anyway, yet the answer is kVzNoDevices: an empty list is
// reported ahead of a short buffer. The 0xAB fill would reveal any write.
TEST_F(Manager, NoDevicesAnswersFourAndWritesNothing) {
    ASSERT_EQ(VuvizuviviInit(), 0);
    std::vector<uint8_t> buffer(16, 0xAB);
    EXPECT_EQ(VuvizuviviGetDescriptors(buffer.data(), 16), kVzNoDevices);
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xAB));
}

// Opening one device twice gives the same handle and sets the back-end up once. Each open needs
// its own close, and the back-end is cleaned up at the last one, after which the handle is
// unknown.
TEST_F(Manager, PipesShareCountAndCleanUpOnce) {
    plug("B1");
    ASSERT_EQ(VuvizuviviInit(), 0);
    VuvizuviviPipe a = nullptr;
    VuvizuviviPipe b = nullptr;
    ASSERT_EQ(VuvizuviviOpenPipe(0, &a), 0);
    ASSERT_EQ(VuvizuviviOpenPipe(0, &b), kVzShared);
    EXPECT_EQ(a, b);
    EXPECT_EQ(calls().init, 1);
    EXPECT_EQ(calls().enable, 1);
    // The id handed to the back-end when it is enabled is the same 42 that
    // VuvizuviviGetApplicationId returns.
    EXPECT_EQ(calls().enabledId, 42u);
    uint32_t id = 0;
    EXPECT_EQ(VuvizuviviGetApplicationId(a, &id), 0);
    EXPECT_EQ(id, 42u);
    uint32_t capsSize = 0;
    EXPECT_EQ(VuvizuviviGetDevCapsSize(a, &capsSize), 0);
    EXPECT_EQ(capsSize, 156u);
    uint8_t caps[156];
    EXPECT_EQ(VuvizuviviGetDevCaps(a, caps, 155), kVzBadArgument);
    EXPECT_EQ(VuvizuviviGetDevCaps(a, caps, 156), 0);

    // The first four bytes carry the message's own size, here 16. The same buffer serves as
    // request and reply.
    uint8_t message[16] = {16, 0, 0, 0, 0x41, 2, 0, 0};
    uint32_t bytes = 99;
    EXPECT_EQ(VuvizuviviMessage(a, message, message, sizeof message, &bytes), 0);
    EXPECT_EQ(bytes, 16u);
    // A caller that wants no answer may pass neither a reply buffer nor a byte count.
    EXPECT_EQ(VuvizuviviMessage(a, message, nullptr, 0, nullptr), 0);
    EXPECT_EQ(VuvizuviviMessage(a, nullptr, nullptr, 0, &bytes), kVzBadArgument);
    EXPECT_EQ(bytes, 16u);   // untouched: refused before anything is written

    EXPECT_EQ(VuvizuviviClosePipe(a), 0);
    EXPECT_EQ(calls().cleanup, 0);
    EXPECT_EQ(VuvizuviviClosePipe(a), 0);
    EXPECT_EQ(calls().cleanup, 1);
    EXPECT_EQ(VuvizuviviClosePipe(a), kVzNotFound);
    EXPECT_EQ(VuvizuviviGetApplicationId(a, &id), kVzNotFound);
    VuvizuviviPipe none = reinterpret_cast<VuvizuviviPipe>(1);
    EXPECT_EQ(VuvizuviviOpenPipe(7, &none), kVzNotFound);
    EXPECT_EQ(none, nullptr);
}

// Units are listed although their back-ends are unusable; the trouble shows when they are opened.
// An incomplete back-end gives kVzFailure, a missing file kVzNotFound.
TEST_F(Manager, BackEndsThatCannotServeFailTheOpen) {
    plug("C1", 0x424B);   // back-end without its surprise-removal entry
    plug("C2", 0x4248);   // back-end file missing
    ASSERT_EQ(VuvizuviviInit(), 0);
    VuvizuviviPipe pipe = nullptr;
    EXPECT_EQ(VuvizuviviOpenPipe(0, &pipe), kVzFailure);
    EXPECT_EQ(pipe, nullptr);
    EXPECT_EQ(VuvizuviviOpenPipe(1, &pipe), kVzNotFound);
    EXPECT_EQ(pipe, nullptr);
    // Nothing is left open: a later open tries again from scratch.
    EXPECT_EQ(VuvizuviviOpenPipe(0, &pipe), kVzFailure);
}

// Type 6 reports units coming and going and belongs to no pipe, so any non-null handle will do.
// Type 3 needs an open pipe.
TEST_F(Manager, ConnectRegistrationsAndRegistrationArguments) {
    ASSERT_EQ(VuvizuviviInit(), 0);
    ConnectLog log;
    VuvizuviviPipe any = reinterpret_cast<VuvizuviviPipe>(0x10);
    EXPECT_EQ(VuvizuviviRegisterCallback(nullptr, ConnectLog::record, &log, 6, 0), kVzBadArgument);
    EXPECT_EQ(VuvizuviviRegisterCallback(any, ConnectLog::record, &log, 512, 0), kVzBadArgument);
    EXPECT_EQ(VuvizuviviRegisterCallback(any, ConnectLog::record, &log, 6, 0), 0);
    EXPECT_EQ(VuvizuviviRegisterCallback(any, ConnectLog::record, &log, 6, 0), 0);   // same key: once
    // Passing no callback for a key that was not registered is accepted and leaves key 0 in place,
    // as the events below show.
    EXPECT_EQ(VuvizuviviRegisterCallback(any, nullptr, nullptr, 6, 5), 0);           // unknown key
    EXPECT_EQ(VuvizuviviRegisterCallback(any, ConnectLog::record, &log, 3, 0), kVzNotFound);  // not a pipe

    plug("D1");
    dio::flushNotifications();
    // Plugged, unplugged and plugged again, D1 yields {0, 0}, {1, 0}, {0, 1}: the removal carries
    // the old number and the return a fresh one. The double registration adds no second copy of an
    // event.
    unplug("D1");
    plug("D1");   // back again: a new number
    dio::flushNotifications();
    // Taken after the flush, because record() needs the same mutex to deliver its events.
    std::lock_guard<std::mutex> g(log.m);
    const std::vector<std::pair<uint32_t, uint32_t>> expected{{0, 0}, {1, 0}, {0, 1}};
    EXPECT_EQ(log.events, expected);
}

// E1 is known as a USB node but not listed until its driver interface appears. It then gets number
// 0, so the wait has not used one up, and listeners see an ordinary arrival.
TEST_F(Manager, ADriverInterfaceThatComesLateAddsTheUnit) {
    plugUsb("E1");
    ASSERT_EQ(VuvizuviviInit(), 0);
    EXPECT_EQ(descriptors().size(), 0u);
    ConnectLog log;
    ASSERT_EQ(VuvizuviviRegisterCallback(reinterpret_cast<VuvizuviviPipe>(1), ConnectLog::record, &log, 6, 0), 0);
    plugDriver("E1");
    dio::flushNotifications();
    const auto d = descriptors();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].deviceNumber, 0u);
    std::lock_guard<std::mutex> g(log.m);
    EXPECT_EQ(log.events, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
}

// Unplugging tells the back-end of the removal and cleans it up without a close from the caller,
// whose handle is unknown from then on.
TEST_F(Manager, RemovalEndsTheOpenPipe) {
    plug("F1");
    plug("F2");
    ASSERT_EQ(VuvizuviviInit(), 0);
    VuvizuviviPipe pipe = nullptr;
    ASSERT_EQ(VuvizuviviOpenPipe(0, &pipe), 0);
    // A copy on purpose: calls() refers to counters that the unplug changes.
    const Calls before = calls();
    unplug("F1");
    EXPECT_EQ(calls().removal, before.removal + 1);
    EXPECT_EQ(calls().cleanup, before.cleanup + 1);
    uint32_t id = 0;
    EXPECT_EQ(VuvizuviviGetApplicationId(pipe, &id), kVzNotFound);
    EXPECT_EQ(VuvizuviviClosePipe(pipe), kVzNotFound);
    const auto d = descriptors();
    ASSERT_EQ(d.size(), 1u);
    // F2 keeps number 1; the remaining units are not renumbered.
    EXPECT_EQ(d[0].deviceNumber, 1u);
}

// Stopping the manager closes what callers left open. The old handle then gives kVzNotInitialised,
// not kVzNotFound, because there is no manager to ask.
TEST_F(Manager, StopCleansUpOpenPipes) {
    plug("G1");
    ASSERT_EQ(VuvizuviviInit(), 0);
    VuvizuviviPipe pipe = nullptr;
    ASSERT_EQ(VuvizuviviOpenPipe(0, &pipe), 0);
    const int before = calls().cleanup;
    EXPECT_EQ(VuvizuviviCleanup(), 0);
    EXPECT_EQ(calls().cleanup, before + 1);
    EXPECT_EQ(VuvizuviviClosePipe(pipe), kVzNotInitialised);
    // Initialised again from scratch: numbering starts at 0.
    ASSERT_EQ(VuvizuviviInit(), 0);
    EXPECT_EQ(descriptors().at(0).deviceNumber, 0u);
}

// This thread keeps its own initialisation throughout, so the callers' clean-ups cannot stop the
// manager. What may vanish is H2, which is why kVzNotFound is tolerated and kVzNotInitialised is
// not.
TEST_F(Manager, ConcurrentCallsWhileUnitsComeAndGo) {
    plug("H1");
    ASSERT_EQ(VuvizuviviInit(), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        // Announced before the thread exists; the SimulationThread inside it is the other half of
        // the pair.
        clk::expectSimulationThread();
        callers.emplace_back([&] {
            clk::SimulationThread sim(true);
            // Counts from a destructor because a failed ASSERT returns from the lambda early;
            // without it the wait below would run until its timeout.
            struct Done {
                std::atomic<int>& n;
                ~Done() { ++n; }
            } done{finished};
            while (!stop) {
                ASSERT_GE(VuvizuviviInit(), 0);
                // H1 has number 0. H2 gets a new number at each plug, so 1 to 3 can reach it in
                // its first three rounds only; later rounds still exercise the list while H1 is in
                // use.
                for (uint32_t number = 0; number < 4; ++number) {
                    VuvizuviviPipe pipe = nullptr;
                    // A negative answer means no such unit at the moment. 0 and kVzShared both
                    // give a pipe that must be closed.
                    if (VuvizuviviOpenPipe(number, &pipe) < 0) continue;
                    uint8_t m[12] = {12, 0, 0, 0, 0x41, 2, 0, 0};
                    uint32_t bytes = 0;
                    // The unit may be gone by now: then the pipe is, too.
                    const int32_t s = VuvizuviviMessage(pipe, m, m, sizeof m, &bytes);
                    EXPECT_TRUE(s == 0 || s == kVzNotFound) << s;
                    if (s == 0) ++exchanges;
                    const int32_t c = VuvizuviviClosePipe(pipe);
                    EXPECT_TRUE(c == 0 || c == kVzNotFound) << c;
                }
                EXPECT_EQ(VuvizuviviCleanup(), 0);
                clk::sleepMs(1);
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        plug("H2");
        clk::sleepMs(3);
        unplug("H2");
        clk::sleepMs(3);
    }
    stop = true;
    // This thread drives the clock: a bare join would stop time for the
    // callers' sleeps. Wait on the clock until they are done.
    EXPECT_TRUE(testsupport::eventuallyOnClock([&] { return finished >= 3; }, 60000));
    for (std::thread& t : callers) t.join();
    // Guards against a run in which every open failed and nothing was really tested.
    EXPECT_GT(exchanges.load(), 0);
    const auto d = descriptors();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].deviceNumber, 0u);
}

// Nobody holds an initialisation of its own: every round's last clean-up
// stops a manager while other threads start the next one or still call in.
TEST_F(Manager, LastCleanupOverlapsOtherCallers) {
    plug("J1");
    std::atomic<int> finished{0};
    std::atomic<int> opened{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        clk::expectSimulationThread();
        callers.emplace_back([&] {
            clk::SimulationThread sim(true);
            for (int round = 0; round < 30; ++round) {
                // 0 goes to the thread that created the manager, kVzShared to one that joined it.
                // Both take a count and owe a clean-up.
                const int32_t init = VuvizuviviInit();
                EXPECT_TRUE(init == 0 || init == kVzShared) << init;
                VuvizuviviPipe pipe = nullptr;
                const int32_t o = VuvizuviviOpenPipe(0, &pipe);
                // Not listed yet by a manager still starting, or stopped under the open.
                EXPECT_TRUE(o == 0 || o == kVzShared || o == kVzNotFound || o == kVzNotInitialised) << o;
                if (o >= 0) {
                    ++opened;
                    uint32_t id = 0;
                    const int32_t a = VuvizuviviGetApplicationId(pipe, &id);
                    EXPECT_TRUE(a == 0 || a == kVzNotFound || a == kVzNotInitialised) << a;
                    const int32_t c = VuvizuviviClosePipe(pipe);
                    EXPECT_TRUE(c == 0 || c == kVzNotFound || c == kVzNotInitialised) << c;
                }
                EXPECT_EQ(VuvizuviviCleanup(), 0);
            }
            // A plain increment is enough here: the loop has EXPECT checks only, so nothing
            // returns early.
            ++finished;
        });
    }
    EXPECT_TRUE(testsupport::eventuallyOnClock([&] { return finished >= 3; }, 60000));
    for (std::thread& t : callers) t.join();
    EXPECT_GT(opened.load(), 0);
    // Each of the 90 initialisations was given back, so no manager may be left.
    EXPECT_EQ(VuvizuviviCleanup(), kVzNotInitialised);
    // Every back-end that was set up was cleaned up again.
    EXPECT_EQ(calls().cleanup, calls().init);
}

}  // namespace
