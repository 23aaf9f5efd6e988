// The driver library hosts load through COM. Only the four COM functions are
// visible (exports.map); this file adds the load and unload entry.
#include <sys/utsname.h>

#include "asio/ComServer.h"

namespace {

int platformId = 1;

__attribute__((constructor)) void onProcessAttach() {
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
