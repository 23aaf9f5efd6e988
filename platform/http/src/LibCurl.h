#pragma once

// libcurl, loaded on first use instead of at the program's start: with the
// TLS, Kerberos and LDAP libraries it brings it is a fifth of what the
// dynamic loader maps before a window can show, and nothing needs it until
// the first request. Each call stands for the curl function of its name;
// while libcurl cannot be loaded they fail as curl does for a null handle.

#include <curl/curl.h>

namespace http::libcurl {

struct Api {
    bool loaded = false;
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    void (*easy_reset)(CURL*) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    CURLU* (*url)() = nullptr;
    void (*url_cleanup)(CURLU*) = nullptr;
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int) = nullptr;
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
    void (*free)(void*) = nullptr;
};

// Loaded once for the process, thread-safe.
const Api& api();

inline CURLcode globalInit(long flags) { return api().loaded ? api().global_init(flags) : CURLE_FAILED_INIT; }
inline CURL* easyInit() { return api().loaded ? api().easy_init() : nullptr; }
inline void easyCleanup(CURL* e) {
    if (e) api().easy_cleanup(e);
}
inline void easyReset(CURL* e) {
    if (e) api().easy_reset(e);
}
inline CURLcode easyPerform(CURL* e) { return e ? api().easy_perform(e) : CURLE_BAD_FUNCTION_ARGUMENT; }
template <class T>
CURLcode easySetopt(CURL* e, CURLoption option, T value) {
    return e ? api().easy_setopt(e, option, value) : CURLE_BAD_FUNCTION_ARGUMENT;
}
template <class T>
CURLcode easyGetinfo(CURL* e, CURLINFO info, T out) {
    return e ? api().easy_getinfo(e, info, out) : CURLE_BAD_FUNCTION_ARGUMENT;
}
inline curl_slist* slistAppend(curl_slist* list, const char* line) {
    return api().loaded ? api().slist_append(list, line) : nullptr;
}
inline void slistFreeAll(curl_slist* list) {
    if (list) api().slist_free_all(list);
}
inline CURLU* url() { return api().loaded ? api().url() : nullptr; }
inline void urlCleanup(CURLU* u) {
    if (u) api().url_cleanup(u);
}
inline CURLUcode urlGet(const CURLU* u, CURLUPart part, char** out, unsigned flags) {
    return u ? api().url_get(u, part, out, flags) : CURLUE_BAD_HANDLE;
}
inline CURLUcode urlSet(CURLU* u, CURLUPart part, const char* text, unsigned flags) {
    return u ? api().url_set(u, part, text, flags) : CURLUE_BAD_HANDLE;
}
inline void free(void* p) {
    if (p) api().free(p);
}

}  // namespace http::libcurl
