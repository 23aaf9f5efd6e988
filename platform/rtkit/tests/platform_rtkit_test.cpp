/*
 * Runs the real-time raise against a private dbus-daemon and a fake broker that records the calls
 * it gets. PrivateBus starts the daemon and learns its address, FakeBroker serves the RealtimeKit
 * name there on a thread of its own, and RtkitTest supplies a parked thread to raise. The tests
 * set up rtkit with enable or disable, call raiseTimeCritical and compare its result with the
 * recorded calls and the scheduling the kernel reports. Without dbus-daemon they are skipped, and
 * some scheduling checks run as root only.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gio/gio.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtkit/RealtimeKit.h"
#include "platform/threads/Event.h"
#include "platform/threads/Thread.h"
#include "platform/threads/Wait.h"
#include "testsupport/TempFolder.h"

extern char** environ;

namespace {

// A message bus of the test's own, ended by its process id.
class PrivateBus {
public:
    // A failure on the way leaves address_ empty, which the tests assert on before they use the
    // bus.
    PrivateBus() {
        if (folder_.path().empty()) return;
        const std::string config = folder_.path() + "/bus.conf";
        // The temporary stream is closed at the end of this statement, so the configuration is
        // complete on disk before the daemon starts.
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << folder_.path()
                              << "/socket</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The read end may be the very number the daemon writes to.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The child's descriptor 3 becomes the pipe's write end, matching --print-address=3 below.
        posix_spawn_file_actions_adddup2(&actions, out[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string configArg = "--config-file=" + config;
        // With --nofork the daemon stays the process that was spawned, so pid_ is the one to
        // signal and wait for.
        const char* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", "--print-address=3", nullptr};
        // posix_spawnp returns an error number and may leave pid_ undefined on failure; zero tells
        // the destructor that there is nothing to end.
        if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end must go, or fgets would wait forever for a daemon
        // that died without printing.
        close(out[1]);
        // The daemon prints its address once it listens.
        FILE* f = fdopen(out[0], "r");
        char line[512] = {};
        // Cuts the line feed, which is no part of the address.
        if (pid_ != 0 && f && fgets(line, sizeof line, f)) address_ = std::string(line, strcspn(line, "\n"));
        if (f) fclose(f);
    }
    ~PrivateBus() {
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        // Collects the child so that no zombie stays, and lets it finish before folder_, destroyed
        // after this body, goes away.
        waitpid(pid_, nullptr, 0);
    }
    const std::string& address() const { return address_; }
    // An address where no bus listens.
    std::string nowhere() const { return "unix:path=" + folder_.path() + "/nobody"; }

private:
    testsupport::TempFolder folder_{"kasmo-bus"};
    pid_t pid_ = 0;
    std::string address_;
};

// A broker answering as RealtimeKit does, with limits of its own, granting
// real time or not; it does what it grants where the test may (as root).
class FakeBroker {
public:
    // One recorded request; level holds the priority or the nice level, depending on the method.
    struct Call {
        std::string method;
        uint64_t tid;
        int64_t level;
        rlim_t rtTimeMax;  // the caller's RLIMIT_RTTIME at the call
    };
    // These three differ from the fallbacks 20, -15 and 200000 in rtkit, so a test that sees them
    // knows the properties were really read.
    static constexpr int32_t kMaxRealtime = 7;
    static constexpr int32_t kMinNice = -11;
    static constexpr int64_t kRtTimeMax = 150000;

    // Once connected, it registers the object first and asks for the name second, so a caller that
    // finds the name finds the object too. Both happen before the constructor returns; ok() tells
    // whether the name request got a reply.
    FakeBroker(const std::string& address, bool grantRealtime) : grantRealtime_(grantRealtime) {
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!bus_) return;
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        // The argument types have to match what rtkit sends, "(tu)" and "(ti)". The properties use
        // both 'i' and 'x', which exercises the two integer branches of its reader.
        static const char* xml =
            "<node><interface name='org.freedesktop.RealtimeKit1'>"
            "<method name='MakeThreadRealtime'><arg type='t' direction='in'/><arg type='u' direction='in'/></method>"
            "<method name='MakeThreadHighPriority'><arg type='t' direction='in'/><arg type='i' direction='in'/></method>"
            "<property name='MaxRealtimePriority' type='i' access='read'/>"
            "<property name='MinNiceLevel' type='i' access='read'/>"
            "<property name='RTTimeUSecMax' type='x' access='read'/>"
            "</interface></node>";
        node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable{&FakeBroker::onCall, &FakeBroker::onGet, nullptr, {}};
        // GDBus delivers an object's calls in the context that is the thread's default at
        // registration. Pushing context_ here is what makes onCall run on thread_ and not on the
        // test's thread, which is blocked in its own synchronous call.
        g_main_context_push_thread_default(context_);
        g_dbus_connection_register_object(bus_, "/org/freedesktop/RealtimeKit1", node_->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_main_context_pop_thread_default(context_);
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.RealtimeKit1", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (r) g_variant_unref(r);
        // Calls that arrive before the loop runs wait in context_, so nothing has to be
        // synchronised with the start of this thread.
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        ok_ = r != nullptr;
    }
    ~FakeBroker() {
        if (loop_) {
            // The quit is queued in context_ and runs inside the loop. A direct g_main_loop_quit
            // could come before g_main_loop_run had started and be lost, and the join below would
            // hang.
            g_main_context_invoke(
                context_,
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_);
        }
        // After the join no callback can run any more, so the connection, the node and the context
        // can be released.
        if (thread_.joinable()) thread_.join();
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        if (node_) g_dbus_node_info_unref(node_);
        if (loop_) g_main_loop_unref(loop_);
        if (context_) g_main_context_unref(context_);
    }
    bool ok() const { return ok_; }
    // Returns a copy made under the lock, because onCall appends from the broker's thread.
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> hold(mutex_);
        return calls_;
    }

private:
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* args, GDBusMethodInvocation* invocation, gpointer self) {
        auto* b = static_cast<FakeBroker*>(self);
        // The interface declares two methods, so what is not this one is MakeThreadHighPriority.
        const bool realtime = std::string(method) == "MakeThreadRealtime";
        guint64 tid = 0;
        int64_t level = 0;
        if (realtime) {
            guint32 priority = 0;
            g_variant_get(args, "(tu)", &tid, &priority);
            level = priority;
        } else {
            gint32 nice = 0;
            g_variant_get(args, "(ti)", &tid, &nice);
            level = nice;
        }
        rlimit limit{};
        // The broker lives in the caller's process, so its own limit is the caller's.
        getrlimit(RLIMIT_RTTIME, &limit);
        {
            std::lock_guard<std::mutex> hold(b->mutex_);
            // Recorded before the decision, so a refused request counts too: the refusing round
            // expects two calls.
            b->calls_.push_back(Call{method, tid, level, limit.rlim_max});
        }
        if (realtime && !b->grantRealtime_) {
            // rtkit does not treat AccessDenied as an absent broker, so it goes on to ask for the
            // high priority.
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "not granted");
            return;
        }
        // Setting real time or a negative nice level generally needs privilege; otherwise the
        // broker just answers as if it had been done.
        if (geteuid() == 0) {
            if (realtime) {
                sched_param p{};
                p.sched_priority = int(level);
                // Linux takes a thread id here and changes that one thread, not the process;
                // setpriority below works likewise.
                sched_setscheduler(pid_t(tid), SCHED_RR, &p);
            } else {
                setpriority(PRIO_PROCESS, id_t(tid), int(level));
            }
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                           GError**, gpointer) {
        const std::string p = property;
        if (p == "MaxRealtimePriority") return g_variant_new_int32(kMaxRealtime);
        if (p == "MinNiceLevel") return g_variant_new_int32(kMinNice);
        // The one property left in the interface is RTTimeUSecMax.
        return g_variant_new_int64(kRtTimeMax);
    }

    const bool grantRealtime_;
    GDBusConnection* bus_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    std::thread thread_;
    bool ok_ = false;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// A thread to raise, waiting until released; the process's own request for
// real time refused as for an ordinary user, and its limits given back.
class RtkitTest : public testing::Test {
protected:
    void SetUp() override {
        getrlimit(RLIMIT_RTTIME, &savedLimit_);
        platform::refuseRealTimeForTesting(true);
        // A lambda without captures can serve as a plain function pointer, so the fixture travels
        // as the argument.
        thread_ = platform::Thread::start(
            [](void* self) -> uint32_t {
                static_cast<RtkitTest*>(self)->release_.wait(platform::kInfinite);
                return 0;
            },
            this);
        ASSERT_TRUE(thread_);
    }
    // Releases the thread and waits for it before anything else, since it uses release_ of this
    // fixture.
    void TearDown() override {
        release_.set();
        if (thread_) thread_->wait(platform::kInfinite);
        platform::rtkit::disable();
        platform::refuseRealTimeForTesting(false);
        setrlimit(RLIMIT_RTTIME, &savedLimit_);
    }
    uint32_t tid() const { return thread_->id(); }

    platform::Event release_{true, false};
    std::unique_ptr<platform::Thread> thread_;
    rlimit savedLimit_{};
};

// Goes by the shell's exit status: 0 when command -v finds the program on the path.
bool haveDaemon() {
    return system("command -v dbus-daemon >/dev/null 2>&1") == 0;
}

// Refused real time of its own, a thread gets what the broker grants: real
// time at the broker's highest level, the process's real-time CPU limited as
// the broker demands first; refused that too, the broker's high priority.
TEST_F(RtkitTest, ThreadGetsWhatTheBrokerGrants) {
    if (!haveDaemon()) GTEST_SKIP() << "no dbus-daemon";
    // Each round has its own bus and broker. The broker is declared after the bus and so destroyed
    // before it, and enable drops the connection to the previous round's bus.
    for (bool grant : {true, false}) {
        SCOPED_TRACE(grant ? "real time granted" : "real time refused");
        PrivateBus bus;
        ASSERT_FALSE(bus.address().empty());
        FakeBroker broker(bus.address(), grant);
        ASSERT_TRUE(broker.ok());
        platform::rtkit::enable(bus.address().c_str());
        // No valid nice level, so the 0 expected after a grant must have been written by the call.
        int nice = 99;
        EXPECT_EQ(platform::raiseTimeCritical(*thread_, &nice), grant);
        const std::vector<FakeBroker::Call> calls = broker.calls();
        // Granted real time needs one request; after a refusal the second one asks for the nice
        // level.
        ASSERT_EQ(calls.size(), grant ? 1u : 2u);
        EXPECT_EQ(calls[0].method, "MakeThreadRealtime");
        EXPECT_EQ(calls[0].tid, tid());
        EXPECT_EQ(calls[0].level, FakeBroker::kMaxRealtime);
        // At most, not equal: a lower limit that the process had before is kept as it is.
        EXPECT_LE(calls[0].rtTimeMax, rlim_t(FakeBroker::kRtTimeMax));
        const pid_t t = pid_t(tid());
        if (grant) {
            EXPECT_EQ(nice, 0);
            // As another user the fake broker grants without changing the thread, so the kernel
            // would still report the ordinary policy.
            if (geteuid() == 0) {
                EXPECT_EQ(sched_getscheduler(t), SCHED_RR);
            }
        } else {
            EXPECT_EQ(calls[1].method, "MakeThreadHighPriority");
            EXPECT_EQ(calls[1].tid, tid());
            EXPECT_EQ(calls[1].level, FakeBroker::kMinNice);
            EXPECT_EQ(nice, FakeBroker::kMinNice);
            // Holds for either user: a nice level does not change the scheduling policy.
            EXPECT_EQ(sched_getscheduler(t), SCHED_OTHER);
            if (geteuid() == 0) {
                EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(t)), FakeBroker::kMinNice);
            }
        }
        // Back to ordinary scheduling for the next round.
        sched_param normal{};
        // Without this the refusing round would start with a thread already at SCHED_RR when run
        // as root, and its SCHED_OTHER check would fail.
        sched_setscheduler(t, SCHED_OTHER, &normal);
        setpriority(PRIO_PROCESS, id_t(t), 0);
    }
}

// Without a bus, without a broker on it, or with the broker left off, the
// raise falls back quietly to the nice levels of its own.
TEST_F(RtkitTest, WithoutABrokerTheOwnFallbackStands) {
    if (!haveDaemon()) GTEST_SKIP() << "no dbus-daemon";
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    struct Case {
        const char* name;
        std::string address;
        bool enabled;
    };
    // The order matters: the broker comes up for the last case, so the bus in the second one still
    // has nobody serving the name.
    const Case cases[] = {
        {"no bus", bus.nowhere(), true},
        {"no broker on the bus", bus.address(), true},
        {"broker left off", bus.address(), false},
    };
    // Outlives the loop's passes, and is null until the last case creates it.
    std::unique_ptr<FakeBroker> broker;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.enabled) {
            // Would grant real time if asked, so an empty call list at the end shows that a
            // disabled rtkit sends nothing.
            broker = std::make_unique<FakeBroker>(bus.address(), true);
            ASSERT_TRUE(broker->ok());
        }
        if (c.enabled) platform::rtkit::enable(c.address.c_str());
        else platform::rtkit::disable();
        int nice = 99;
        EXPECT_FALSE(platform::raiseTimeCritical(*thread_, &nice));
        EXPECT_EQ(sched_getscheduler(pid_t(tid())), SCHED_OTHER);
        // Compares the reported nice level with the thread's real one, which holds whatever level
        // the user is allowed to set.
        EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(tid())), nice);
        if (geteuid() == 0) {
            // The platform's own fallback level, not the fake broker's -11.
            EXPECT_EQ(nice, -15);
        }
        if (broker) {
            EXPECT_TRUE(broker->calls().empty());
        }
        // The next case has to start at 0, or a level left over from this one could pass for its
        // result.
        setpriority(PRIO_PROCESS, id_t(tid()), 0);
    }
}

}  // namespace
