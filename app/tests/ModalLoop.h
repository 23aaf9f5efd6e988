#pragma once

// Work for a test to do from inside a modal loop it is about to enter.

#include <glib.h>

#include <functional>
#include <utility>

namespace apptest {

// Runs work once the modal loop is running.
inline void whileRunning(std::function<void()> work) {
    auto* f = new std::function<void()>(std::move(work));
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* fn = static_cast<std::function<void()>*>(data);
            (*fn)();
            delete fn;
            return G_SOURCE_REMOVE;
        },
        f);
}

}  // namespace apptest
