/*
 * Asks RealtimeKit over D-Bus to raise a thread, with one process-wide connection and its state
 * kept behind a mutex. enable and disable just set that state; the first raise connects and reads
 * the broker's three limits, and later ones reuse them. raise then limits RLIMIT_RTTIME, asks for
 * real time and, if that fails, for a better nice level. A missing or silent broker sets absent,
 * which makes later calls return at once until reset clears it.
 */
#include "platform/rtkit/RealtimeKit.h"

#include <gio/gio.h>
#include <sys/resource.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

namespace platform::rtkit {

namespace {

constexpr const char* kName = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
// A broker started on demand may take a moment; a thread's start waits no longer.
constexpr int kCallTimeoutMs = 1000;

struct Broker {
    std::mutex mutex;  // guards the fields below; held across a call
    bool enabled = false;
    std::string address;  // empty: the system bus
    GDBusConnection* bus = nullptr;
    bool absent = false;
    bool limitsRead = false;
    int64_t maxRealtime = 0;
    int64_t minNice = 0;
    int64_t rtTimeMaxUs = 0;

    // Leaves the three limits as they are: with limitsRead false, readLimits fills them again
    // before they are used. The caller holds the mutex.
    void reset() {
        if (bus != nullptr) g_object_unref(bus);
        bus = nullptr;
        absent = false;
        limitsRead = false;
    }
};

Broker& broker() {
    static Broker b;
    return b;
}

// Errors that mean nobody is there to ask. A refusal such as AccessDenied is not among them, so
// after it raise can still try the nice level.
bool noBroker(const GError* e) {
    return g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CLOSED) || g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

// The call's reply, or null with b.absent set when nobody serves the name
// (or nobody answers: a hung broker is not waited for again).
GVariant* call(Broker& b, const char* interface, const char* method, GVariant* args, const GVariantType* reply) {
    GError* e = nullptr;
    // The call takes over the floating args; a reply belongs to the caller, who has to unref it.
    GVariant* r = g_dbus_connection_call_sync(b.bus, kName, kPath, interface, method, args, reply,
                                              G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &e);
    if (e != nullptr) {
        if (noBroker(e)) b.absent = true;
        g_error_free(e);
    }
    return r;
}

// Falls back to the broker's own defaults for a property it does not have.
void readLimits(Broker& b) {
    b.maxRealtime = 20;
    b.minNice = -15;
    b.rtTimeMaxUs = 200000;
    const std::pair<const char*, int64_t*> properties[] = {
        {"MaxRealtimePriority", &b.maxRealtime}, {"MinNiceLevel", &b.minNice}, {"RTTimeUSecMax", &b.rtTimeMaxUs}};
    for (auto [name, into] : properties) {
        GVariant* r = call(b, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kName, name),
                           G_VARIANT_TYPE("(v)"));
        // Stops at the first sign of absence, so a silent broker costs one timeout and not three.
        if (b.absent) return;
        if (r == nullptr) continue;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        // Both integer widths are accepted; a value of another type leaves the default in place.
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) *into = g_variant_get_int32(v);
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) *into = g_variant_get_int64(v);
        g_variant_unref(v);
        g_variant_unref(r);
    }
    b.limitsRead = true;
}

// The broker grants real time only to a process whose real-time threads are
// stopped when they spin past its limit.
bool limitRealTimeCpu(const Broker& b) {
    if (b.rtTimeMaxUs <= 0) return false;
    rlimit now{};
    if (getrlimit(RLIMIT_RTTIME, &now) != 0) return false;
    const rlim_t most = static_cast<rlim_t>(b.rtTimeMaxUs);
    // A hard limit that is already low enough is kept, since an ordinary process could not raise
    // it again.
    if (now.rlim_max != RLIM_INFINITY && now.rlim_max <= most && now.rlim_cur <= most) return true;
    // In microseconds and for the whole process: with no limit set and the default of 200000, soft
    // and hard both become 200000. Nothing here puts the old limit back.
    rlimit limited{most, most};
    if (now.rlim_max != RLIM_INFINITY && now.rlim_max < most) limited.rlim_max = now.rlim_max;
    if (limited.rlim_cur > limited.rlim_max) limited.rlim_cur = limited.rlim_max;
    return setrlimit(RLIMIT_RTTIME, &limited) == 0;
}

}  // namespace

void enable(const char* busAddress) {
    Broker& b = broker();
    std::lock_guard<std::mutex> hold(b.mutex);
    b.reset();
    b.enabled = true;
    b.address = busAddress ? busAddress : "";
}

void disable() {
    Broker& b = broker();
    std::lock_guard<std::mutex> hold(b.mutex);
    b.reset();
    b.enabled = false;
}

// Holds the mutex throughout, so raises from several threads run one after another and the first
// does the connecting for the rest.
bool raise(uint32_t tid, int* niceTaken) {
    if (niceTaken) *niceTaken = 0;
    Broker& b = broker();
    std::lock_guard<std::mutex> hold(b.mutex);
    if (!b.enabled || b.absent || tid == 0) return false;
    if (b.bus == nullptr) {
        GError* e = nullptr;
        // Both ways return a reference of our own, which reset gives back: the first to GLib's
        // shared system bus connection, the second to a private one.
        b.bus = b.address.empty()
                    ? g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &e)
                    : g_dbus_connection_new_for_address_sync(
                          b.address.c_str(),
                          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                          nullptr, nullptr, &e);
        if (e != nullptr) g_error_free(e);
        if (b.bus == nullptr) {
            b.absent = true;
            return false;
        }
        // The bus going away must not end the program.
        g_dbus_connection_set_exit_on_close(b.bus, FALSE);
    }
    if (!b.limitsRead) readLimits(b);
    if (b.absent) return false;
    if (b.maxRealtime > 0 && limitRealTimeCpu(b)) {
        // Capped at 99, the top of Linux's real-time range. The casts matter: g_variant_new reads
        // its arguments by the widths that "(tu)" names.
        GVariant* r = call(b, kName, "MakeThreadRealtime", g_variant_new("(tu)", guint64(tid), guint32(std::min<int64_t>(b.maxRealtime, 99))),
                           nullptr);
        if (r != nullptr) {
            g_variant_unref(r);
            return true;
        }
        // Absence ends the attempt; a plain refusal goes on to the nice level.
        if (b.absent) return false;
    }
    if (b.minNice < 0) {
        GVariant* r = call(b, kName, "MakeThreadHighPriority", g_variant_new("(ti)", guint64(tid), gint32(std::max<int64_t>(b.minNice, -20))),
                           nullptr);
        if (r != nullptr) {
            g_variant_unref(r);
            if (niceTaken) *niceTaken = int(std::max<int64_t>(b.minNice, -20));
        }
    }
    // Also reached when the nice level was granted; the caller learns of that through *niceTaken
    // alone.
    return false;
}

}  // namespace platform::rtkit
