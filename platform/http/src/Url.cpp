/*
 * Splits a URL with curl's own URL parser and turns its failures into this layer's error numbers.
 */
#include "LibCurl.h"

#include "InternetObject.h"

namespace http {
namespace {

struct UrlHandle {
    CURLU* u = libcurl::url();
    ~UrlHandle() { libcurl::urlCleanup(u); }
};

// Copies curl's text and frees it. False also means that the URL lacks the part, and out is then
// unchanged.
bool part(CURLU* u, CURLUPart which, unsigned flags, std::string& out) {
    char* text = nullptr;
    if (libcurl::urlGet(u, which, &text, flags) != CURLUE_OK)
        return false;
    out = text;
    libcurl::free(text);
    return true;
}

}  // namespace

bool internetCrackUrl(const char* url, UrlComponents& out) {
    UrlHandle h;
    if (!h.u) {
        setLastError(kErrorOutOfMemory);
        return false;
    }
    if (!url || libcurl::urlSet(h.u, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        setLastError(kErrorInvalidUrl);
        return false;
    }
    UrlComponents c;
    std::string scheme, port;
    if (!part(h.u, CURLUPART_SCHEME, 0, scheme)) {
        setLastError(kErrorInvalidUrl);
        return false;
    }
    if (scheme == "http") {
        c.scheme = kSchemeHttp;
    } else if (scheme == "https") {
        c.scheme = kSchemeHttps;
    } else {
        setLastError(kErrorUnrecognizedScheme);
        return false;
    }
    if (!part(h.u, CURLUPART_HOST, 0, c.hostName) ||
        !part(h.u, CURLUPART_PORT, CURLU_DEFAULT_PORT, port)) {
        setLastError(kErrorInvalidUrl);
        return false;
    }
    unsigned long n = std::stoul(port);   // curl has checked it is 1..65535
    c.port = static_cast<uint16_t>(n);
    if (!part(h.u, CURLUPART_PATH, 0, c.urlPath) || c.urlPath.empty())
        c.urlPath = '/';
    std::string query;
    if (part(h.u, CURLUPART_QUERY, 0, query))
        c.extraInfo = "?" + query;
    // The parts are gathered in c and moved only here, so a failure leaves the caller's out alone.
    out = std::move(c);
    return true;
}

}  // namespace http
