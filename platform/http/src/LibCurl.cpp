/*
 * Opens libcurl at run time and fills one table of function pointers, which the inline wrappers
 * reach through api().
 */
#include "LibCurl.h"

#include <dlfcn.h>

namespace http::libcurl {
namespace {

// dlsym's untyped address takes the type of the table's field, so that field must match curl's
// real signature.
template <class F>
bool bindEntry(void* module, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(module, name));
    return out != nullptr;
}

Api loadLibcurl() {
    Api a;
    // By its ABI's name, as the linker would have recorded it.
    void* module = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!module) return a;
    // The chain stops at the first name not found, so loaded is true only when every pointer is
    // set.
    a.loaded = bindEntry(module, "curl_global_init", a.global_init) && bindEntry(module, "curl_easy_init", a.easy_init) &&
               bindEntry(module, "curl_easy_cleanup", a.easy_cleanup) && bindEntry(module, "curl_easy_reset", a.easy_reset) &&
               bindEntry(module, "curl_easy_perform", a.easy_perform) && bindEntry(module, "curl_easy_setopt", a.easy_setopt) &&
               bindEntry(module, "curl_easy_getinfo", a.easy_getinfo) &&
               bindEntry(module, "curl_slist_append", a.slist_append) &&
               bindEntry(module, "curl_slist_free_all", a.slist_free_all) && bindEntry(module, "curl_url", a.url) &&
               bindEntry(module, "curl_url_cleanup", a.url_cleanup) && bindEntry(module, "curl_url_get", a.url_get) &&
               bindEntry(module, "curl_url_set", a.url_set) && bindEntry(module, "curl_free", a.free);
    // Never unloaded: its handles may live until the process ends.
    return a;
}

}  // namespace

// The static is initialised once, with other threads waiting for it. A failed load is kept as well
// and not tried again.
const Api& api() {
    static const Api a = loadLibcurl();
    return a;
}

}  // namespace http::libcurl
