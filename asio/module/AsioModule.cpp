// The driver library hosts load through COM. Only the four COM functions are
// visible (exports.map); this file adds the load and unload entry.
#include <sys/utsname.h>

#include "asio/ComServer.h"
#include "platform/timers/Timers.h"

namespace {

int platformId = 1;

__attribute__((constructor)) void onProcessAttach() {
    // The driver's tick is late by whatever runs before it: its timer may be
    // raised, unless the process (a test) refused it.
    platform::timers::allowTimeCritical();
    utsname u{};
    platformId = uname(&u) == 0 ? 2 : 1;
    for (int i = 0; i < asio::factoryTemplateCount(); ++i) {
        if (asio::factoryTemplates()[i].initRoutine) asio::factoryTemplates()[i].initRoutine(true);
    }
}

__attribute__((destructor)) void onProcessDetach() {
    for (int i = 0; i < asio::factoryTemplateCount(); ++i) {
        if (asio::factoryTemplates()[i].initRoutine) asio::factoryTemplates()[i].initRoutine(false);
    }
}

}  // namespace
