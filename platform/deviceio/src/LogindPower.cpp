/*
 * Turns the login manager's sleep signal into power events for the registered listeners. start()
 * subscribes on the system bus in a private GLib context and runs a main loop for it on its own
 * thread, where the signal handler calls notifyPower. The destructor ends the loop and joins the
 * thread before it releases what they use.
 */
#include <gio/gio.h>

#include <thread>

#include "platform/deviceio/UsbDevices.h"

namespace platform::deviceio {

struct LogindPowerSource::State {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    std::thread thread;
};

namespace {

// The type check comes first because g_variant_get requires a matching format. True arrives before
// the system sleeps and false after it wakes.
void prepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     gpointer) {
    gboolean sleeping = FALSE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
        g_variant_get(parameters, "(b)", &sleeping);
        notifyPower(sleeping ? EventKind::Suspend : EventKind::Resume);
    }
}

}  // namespace

LogindPowerSource::LogindPowerSource() : state_(std::make_unique<State>()) {}

LogindPowerSource::~LogindPowerSource() {
    // Quit from inside the loop: a quit before the loop runs would be lost.
    if (state_->loop != nullptr) {
        g_main_context_invoke(
            state_->context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            state_->loop);
    }
    // The thread still uses the loop and the context until it is joined, so the releases follow.
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->bus != nullptr) {
        if (state_->subscription != 0) g_dbus_connection_signal_unsubscribe(state_->bus, state_->subscription);
        // The connection is shared within the process; this gives up only this object's reference.
        g_object_unref(state_->bus);
    }
    if (state_->loop != nullptr) g_main_loop_unref(state_->loop);
    if (state_->context != nullptr) g_main_context_unref(state_->context);
}

// Meant to be called once per object, since it assigns the members without releasing earlier ones.
bool LogindPowerSource::start() {
    state_->bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (state_->bus == nullptr) return false;
    // The shared connection ends the process when the bus goes away, unless told not to.
    g_dbus_connection_set_exit_on_close(state_->bus, FALSE);
    state_->context = g_main_context_new();
    state_->loop = g_main_loop_new(state_->context, FALSE);
    // Signals are dispatched in the context that was the thread default
    // when subscribing: this source's own.
    g_main_context_push_thread_default(state_->context);
    state_->subscription = g_dbus_connection_signal_subscribe(
        state_->bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, prepareForSleep, nullptr, nullptr);
    g_main_context_pop_thread_default(state_->context);
    // The thread borrows the state by raw pointer, which holds because the destructor joins it
    // first.
    state_->thread = std::thread([s = state_.get()] {
        g_main_context_push_thread_default(s->context);
        g_main_loop_run(s->loop);
        g_main_context_pop_thread_default(s->context);
    });
    return true;
}

}  // namespace platform::deviceio
