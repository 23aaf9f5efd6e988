/*
 * Exercises the registry through its public calls: opening and controlling files by path, error
 * mapping, enumeration and notifications. A fake endpoint stands in for a driver and records what
 * reaches it. The registry is shared by the whole process, so the tests remove the nodes,
 * interfaces and listeners they add; leftovers would show up in later ones. Events are delivered
 * on another thread, so the notification tests flush before they check what was heard.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/deviceio/DeviceIo.h"

namespace clk = platform::clock;
namespace dio = platform::deviceio;

namespace {

// Its groups have distinct digits, so a misplaced byte in the Data1 to Data3 part of the path text
// would show.
constexpr GUID kClassA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr GUID kClassB = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// An endpoint that records what it is asked and answers with a fixed status.
struct FakeEndpoint : dio::Endpoint {
    // Points back to the endpoint without owning it, so handles must be closed before the endpoint
    // goes away.
    struct File : dio::OpenFile {
        FakeEndpoint* owner;
        explicit File(FakeEndpoint* o) : owner(o) {}
        // Echoes the input, cut to the output size, and reports that count whatever status it
        // answers with.
        NTSTATUS deviceControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                               uint32_t* information) override {
            owner->lastCode = code;
            const uint32_t n = std::min(inSize, outSize);
            if (n) {
                memcpy(out, in, n);
            }
            *information = n;
            return owner->answer;
        }
        void cleanup() override { owner->calls += "cleanup;"; }
        void close() override { owner->calls += "close;"; }
    };
    // The name is recorded before the status is looked at, so refused opens are recorded too.
    NTSTATUS open(const std::u16string& fileName, std::unique_ptr<dio::OpenFile>* file) override {
        names.push_back(fileName);
        if (!NT_SUCCESS(openStatus)) {
            return openStatus;
        }
        *file = std::make_unique<File>(this);
        return STATUS_SUCCESS;
    }
    std::vector<std::u16string> names;
    std::string calls;
    uint32_t lastCode = 0;
    NTSTATUS answer = STATUS_SUCCESS;
    NTSTATUS openStatus = STATUS_SUCCESS;
};

// The hardware id and the description are derived from the id, so a lookup that returned the wrong
// node would be noticed.
dio::DeviceNode node(const std::string& id, const std::string& parent) {
    return dio::DeviceNode{id, parent, {id + "&REV_0001"}, "device " + id};
}

}  // namespace

TEST(DeviceIo, OpensByInterfacePathAndPassesTheRestAsFileName) {
    auto endpoint = std::make_shared<FakeEndpoint>();
    const std::string path = dio::makeInterfacePath("USB\\VID_0E41&PID_4247\\A1", kClassA, "RefString");
    // The id is folded to lower case and its backslashes become '#', while "RefString" keeps its
    // case.
    EXPECT_EQ(path, "\\\\?\\usb#vid_0e41&pid_4247#a1#{11111111-2222-3333-4444-555555555555}\\RefString");
    dio::addInterface(dio::InterfaceInfo{kClassA, path, "USB\\VID_0E41&PID_4247\\A1"}, endpoint);

    // Case does not matter for the match; the file name keeps the caller's.
    std::string upper = path;
    for (char& c : upper) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    HANDLE a = dio::CreateFileA(path.c_str(), 0, 0, nullptr, dio::OPEN_EXISTING, 0, nullptr);
    // The whole path is in upper case and has a further part after the reference string; the
    // registered path must still match as a prefix.
    HANDLE b = dio::CreateFileA((upper + "\\Callback").c_str(), 0, 0, nullptr, dio::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, dio::INVALID_HANDLE_VALUE);
    ASSERT_NE(b, dio::INVALID_HANDLE_VALUE);
    EXPECT_NE(a, b);
    ASSERT_EQ(endpoint->names.size(), 2u);
    // The file name starts after the class's closing brace, so the reference string is part of it
    // and appears in the case each caller used.
    EXPECT_EQ(endpoint->names[0], u"\\RefString");
    EXPECT_EQ(endpoint->names[1], u"\\REFSTRING\\Callback");

    // A longer name that only starts like the path is another path.
    EXPECT_EQ(dio::CreateFileA((path + "x").c_str(), 0, 0, nullptr, dio::OPEN_EXISTING, 0, nullptr),
              dio::INVALID_HANDLE_VALUE);
    EXPECT_EQ(dio::GetLastError(), dio::ERROR_FILE_NOT_FOUND);

    char in[6] = "hello", out[8] = {};
    dio::DWORD returned = 0;
    // Six bytes are the five letters and the terminator; the output has room for eight, so the
    // echo is complete and out ends as a string.
    EXPECT_TRUE(dio::DeviceIoControl(a, 0x80002000, in, 6, out, 8, &returned, nullptr));
    EXPECT_EQ(returned, 6u);
    EXPECT_STREQ(out, "hello");
    EXPECT_EQ(endpoint->lastCode, 0x80002000u);
    // The open file reads its answer from the endpoint at each call, so changing it here affects a
    // handle that is already open.
    endpoint->answer = STATUS_NO_MEMORY;
    EXPECT_FALSE(dio::DeviceIoControl(a, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(dio::GetLastError(), dio::ERROR_NOT_ENOUGH_MEMORY);
    // Size 4 with a null input is refused by DeviceIoControl itself, before the endpoint is asked.
    EXPECT_FALSE(dio::DeviceIoControl(a, 1, nullptr, 4, nullptr, 0, &returned, nullptr));  // no buffer
    EXPECT_EQ(dio::GetLastError(), dio::ERROR_INVALID_PARAMETER);

    EXPECT_TRUE(dio::CloseHandle(a));
    // Both steps ran once and in this order. Handle b is still open, so only a has contributed.
    EXPECT_EQ(endpoint->calls, "cleanup;close;");
    // A closed handle is no longer in the table, so the error is about the handle and not the
    // endpoint's STATUS_NO_MEMORY.
    EXPECT_FALSE(dio::DeviceIoControl(a, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(dio::GetLastError(), dio::ERROR_INVALID_HANDLE);
    EXPECT_TRUE(dio::CloseHandle(b));

    // The path still matches here, so the error comes from the endpoint's refusal; after the
    // removal below, the same call fails in the lookup instead.
    endpoint->openStatus = STATUS_ACCESS_DENIED;
    EXPECT_EQ(dio::CreateFileA(path.c_str(), 0, 0, nullptr, dio::OPEN_EXISTING, 0, nullptr), dio::INVALID_HANDLE_VALUE);
    EXPECT_EQ(dio::GetLastError(), dio::ERROR_ACCESS_DENIED);
    dio::removeInterface(path);
    EXPECT_EQ(dio::CreateFileA(path.c_str(), 0, 0, nullptr, dio::OPEN_EXISTING, 0, nullptr), dio::INVALID_HANDLE_VALUE);
    EXPECT_EQ(dio::GetLastError(), dio::ERROR_FILE_NOT_FOUND);
}

TEST(DeviceIo, StatusesMapToTheWin32ErrorsCallersTest) {
    // Pairs each status with the error a caller should see; the last row takes the default branch.
    const std::pair<NTSTATUS, dio::DWORD> table[] = {
        {STATUS_SUCCESS, dio::ERROR_SUCCESS},
        {STATUS_INVALID_DEVICE_REQUEST, dio::ERROR_INVALID_FUNCTION},
        {STATUS_INVALID_PARAMETER, dio::ERROR_INVALID_PARAMETER},
        {STATUS_NO_MEMORY, dio::ERROR_NOT_ENOUGH_MEMORY},
        {STATUS_INSUFFICIENT_RESOURCES, dio::ERROR_NO_SYSTEM_RESOURCES},
        {STATUS_BUFFER_TOO_SMALL, dio::ERROR_INSUFFICIENT_BUFFER},
        {STATUS_BUFFER_OVERFLOW, dio::ERROR_MORE_DATA},
        {STATUS_CANCELLED, dio::ERROR_OPERATION_ABORTED},
        {STATUS_IO_TIMEOUT, dio::ERROR_SEM_TIMEOUT},
        {STATUS_UNSUCCESSFUL, dio::ERROR_GEN_FAILURE},
        {STATUS_DEVICE_NOT_CONNECTED, dio::ERROR_DEVICE_NOT_CONNECTED},
        {STATUS_NO_SUCH_DEVICE, dio::ERROR_FILE_NOT_FOUND},
        {kStatus(0x80000006), dio::ERROR_MR_MID_NOT_FOUND},  // a driver's own status word
    };
    for (const auto& [status, error] : table) {
        // The status is printed in hex on failure, since the loop alone would not tell which row
        // it was.
        EXPECT_EQ(dio::win32ErrorFromStatus(status), error) << std::hex << status;
    }
}

TEST(DeviceIo, EnumeratesDevicesParentsAndInterfacesByClass) {
    // Builds a chain of three: hub, device, and interface node. Each names its parent by instance
    // id.
    dio::addDevice(node("USB\\ROOT_HUB30\\4", ""));
    dio::addDevice(node("USB\\VID_0E41&PID_4247\\E1", "USB\\ROOT_HUB30\\4"));
    dio::addDevice(node("USB\\VID_0E41&PID_4247&MI_00\\E1A", "USB\\VID_0E41&PID_4247\\E1"));
    const std::string p1 = dio::makeInterfacePath("USB\\VID_0E41&PID_4247\\E1", kClassB, "");
    const std::string p2 = dio::makeInterfacePath("USB\\VID_0E41&PID_4247&MI_00\\E1A", kClassA, "Ref");
    const std::string p3 = dio::makeInterfacePath("USB\\VID_0E41&PID_4247\\E1", kClassA, "Second");
    // Class B comes first, so a query for class A must filter it out and still keep the order of
    // the other two.
    dio::addInterface(dio::InterfaceInfo{kClassB, p1, "USB\\VID_0E41&PID_4247\\E1"}, nullptr);
    dio::addInterface(dio::InterfaceInfo{kClassA, p2, "USB\\VID_0E41&PID_4247&MI_00\\E1A"}, nullptr);
    dio::addInterface(dio::InterfaceInfo{kClassA, p3, "USB\\VID_0E41&PID_4247\\E1"}, nullptr);

    const auto a = dio::presentInterfaces(kClassA);
    ASSERT_EQ(a.size(), 2u);
    // Sorted by path, p3 would come first, as '#' is below '&' after "pid_4247". Getting p2 first
    // shows that the arrival order is used.
    EXPECT_EQ(a[0].path, p2);  // arrival order
    EXPECT_EQ(a[1].path, p3);
    // Walk up from an interface's node to the USB device, as the pruning does.
    auto n = dio::findDevice(a[0].instanceId);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->hardwareIds.at(0), "USB\\VID_0E41&PID_4247&MI_00\\E1A&REV_0001");
    n = dio::findDevice(n->parent);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->instanceId, "USB\\VID_0E41&PID_4247\\E1");
    EXPECT_EQ(n->description, "device USB\\VID_0E41&PID_4247\\E1");
    // Asked in lower case, answered in the case the node was filed with. The interface node is a
    // grandchild of the hub and is not listed.
    EXPECT_EQ(dio::childrenOf("usb\\root_hub30\\4"), std::vector<std::string>{"USB\\VID_0E41&PID_4247\\E1"});

    // An interface without an endpoint is listed but cannot be opened.
    EXPECT_EQ(dio::CreateFileA(p1.c_str(), 0, 0, nullptr, dio::OPEN_EXISTING, 0, nullptr), dio::INVALID_HANDLE_VALUE);
    for (const auto& p : {p1, p2, p3}) {
        dio::removeInterface(p);
    }
    // Each node is removed by itself, because removing a parent leaves its children filed.
    dio::removeDevice("USB\\VID_0E41&PID_4247&MI_00\\E1A");
    dio::removeDevice("USB\\VID_0E41&PID_4247\\E1");
    dio::removeDevice("USB\\ROOT_HUB30\\4");
    EXPECT_TRUE(dio::presentInterfaces(kClassA).empty());
    EXPECT_FALSE(dio::findDevice("USB\\VID_0E41&PID_4247\\E1"));
}

TEST(DeviceIo, NotificationsArriveInOrderOnTheirOwnThread) {
    clk::ScopedDiscrete discrete;
    clk::SimulationThread self;
    // Guards seen and onCaller, which the listener writes on the notification thread.
    std::mutex m;
    std::vector<std::string> seen;
    bool onCaller = false;
    const auto caller = std::this_thread::get_id();
    const int id = dio::registerListener([&](const dio::DeviceEvent& e) {
        std::lock_guard<std::mutex> hold(m);
        // Stays true once set, so a single delivery on the registering thread would fail the test.
        onCaller = onCaller || std::this_thread::get_id() == caller;
        switch (e.kind) {
        case dio::EventKind::InterfaceArrival:
            seen.push_back("+" + e.path);
            break;
        case dio::EventKind::InterfaceRemoval:
            seen.push_back("-" + e.path);
            break;
        case dio::EventKind::Suspend:
            seen.push_back("suspend");
            break;
        case dio::EventKind::Resume:
            seen.push_back("resume");
            break;
        }
    });
    const std::string p = dio::makeInterfacePath("USB\\VID_0E41&PID_4247\\N1", kClassB, "");
    dio::addInterface(dio::InterfaceInfo{kClassB, p, "USB\\VID_0E41&PID_4247\\N1"}, nullptr);
    dio::notifyPower(dio::EventKind::Suspend);
    dio::notifyPower(dio::EventKind::Resume);
    dio::removeInterface(p);
    dio::removeInterface(p);  // gone already: no second event
    // Has to come before the unregistering: when the last listener leaves, events still in the
    // queue are discarded.
    dio::flushNotifications();
    dio::unregisterListener(id);
    // With no listener the arrival and the removal are dropped, so neither may appear in seen.
    dio::addInterface(dio::InterfaceInfo{kClassB, p, "USB\\VID_0E41&PID_4247\\N1"}, nullptr);  // nobody listens
    dio::removeInterface(p);
    const std::vector<std::string> expected{"+" + p, "suspend", "resume", "-" + p};
    // Read without the mutex: unregistering the last listener has joined the notification thread,
    // so nothing writes any more.
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(onCaller);
}

// The last listener leaving stops the notification thread while another
// thread registers the first listener of the next one.
TEST(DeviceIo, ListenersComeAndGoFromSeveralThreads) {
    std::vector<std::thread> threads;
    // Two threads are enough to make one thread's unregister, which may stop the notification
    // thread, overlap the other's register, which may start a new one.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 5000; ++i) {
                // The listener does nothing and no events are posted, so the load falls on
                // starting, stopping and joining.
                const int id = dio::registerListener([](const dio::DeviceEvent&) {});
                dio::unregisterListener(id);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // One listener still hears what comes next.
    std::atomic<int> heard{0};
    const int id = dio::registerListener([&](const dio::DeviceEvent&) { ++heard; });
    dio::notifyPower(dio::EventKind::Suspend);
    // Waits for the delivery; without it the event could be cleared by the unregister and the
    // count stay 0.
    dio::flushNotifications();
    dio::unregisterListener(id);
    // Exactly one: the single event arrives once, even after many generations of the thread.
    EXPECT_EQ(heard.load(), 1);
}
