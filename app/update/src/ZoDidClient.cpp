/*
 * Talks to a web service over HTTPS GET: parameters become a query string, a replaceable transport
 * fetches the bytes, and API replies are unpacked from JSON. One shared client carries the
 * identity, host and last error; counted sessions fill it in on the first open and delete it on
 * the last close. Release lists go through the JSON path, while release images are fetched as raw
 * bytes. Failures are kept on the client as a code and text, which lastError translates into the
 * program's own range.
 */
#include "app/update/ZoDidClient.h"

#include <sys/utsname.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/JxVersion.h"
#include "corelib/serialization/JxJson.h"
#include "corelib/system/JxHttpRequest.h"
#include "http/Internet.h"

namespace {

// Guards the client pointer, the CA path and changes to the session count. It is not held during
// requests, so it does not make one client usable from several threads at once.
std::mutex gClientMutex;
ZoDidClient* gClient = nullptr;
// Written only under the mutex, but atomic so that httpSessionCount can read it without locking.
std::atomic<int32_t> gSessionCount{0};
JxString gCaFile;   // under gClientMutex

bool httpRequestTransport(const JxString& url, JxBuffer& out, JxString& errorText, void*) {
    JxHttpRequest request(url);
    if (request.send(JxHttpRequest::kMethodGet, nullptr, 0, out)) return true;
    errorText = request.errorString();
    return false;
}

bool isUnreserved(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '_': case '-': case '.': case '*': case '!': case '\'': case '(': case ')': return true;
    default: return false;
    }
}

// Numbers as decimal, text as it is; anything else has no text.
JxString parameterText(const JxVariant& value) {
    if (value.type() == JxVariant::kString) return value.toString();
    if (value.isInteger() || value.type() == JxVariant::kBool || value.type() == JxVariant::kFloat)
        return value.toDisplayString();
    // The key is still sent, with an empty value, as in "name=".
    return "";
}

}  // namespace

ZoDidClient::ZoDidClient() : host_(kDefaultHost), transport_(&httpRequestTransport) {}

// Creates the client on demand, even before a session is open. The pointer is valid only until the
// last session closes, because that deletes the client.
ZoDidClient* ZoDidClient::instance() {
    std::lock_guard<std::mutex> lock(gClientMutex);
    if (!gClient) gClient = new ZoDidClient;
    return gClient;
}

ZoDidClient* ZoDidClient::existing() {
    std::lock_guard<std::mutex> lock(gClientMutex);
    return gClient;
}

void ZoDidClient::setTransport(Transport transport, void* user) {
    transport_ = transport ? transport : &httpRequestTransport;
    // Going back to the default transport also drops the user pointer, so a stale one is never
    // passed on.
    transportUser_ = transport ? user : nullptr;
}

void ZoDidClient::message(int32_t level, const char* format, ...) {
    // Higher levels are more detailed: errors use 1 and request addresses use 2.
    if (level > messageLevel_) return;
    // One shared buffer, as the client is used by one thread at a time.
    static char buffer[32 * 1024];
    va_list args;
    va_start(args, format);
    // Text beyond the buffer is cut off, still with a terminating zero.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::fputs(buffer, stderr);
}

// Records the failure for lastError in every case; print only decides whether it is also written
// out.
void ZoDidClient::fail(int32_t code, const JxString& text, const JxString& method, bool print) {
    lastErrorCode_ = code;
    lastErrorText_ = text;
    if (print)
        message(1, "ZoDid ERROR: calling method %s: %d - %s\n", method.cString(), lastErrorCode_,
                lastErrorText_.cString());
}

bool ZoDidClient::httpGet(const JxString& method, const JxVariant& params, JxBuffer& buffer,
                          bool useApiPath) {
    JxString url = JxString("https://") + host_ + (useApiPath ? "/api/rest/v1" : "") + "/" + method;
    // The printed address never shows the key.
    JxString shown = url;
    if (const JxVariantDictionary* d = params.asDictionary()) {
        bool first = true;
        for (auto it = d->begin(); !it.atEnd(); it.next()) {
            const JxString key = urlEncode(parameterText(it.key()));
            const JxString value = urlEncode(parameterText(it.value()));
            const char* separator = first ? "?" : "&";
            first = false;
            url += separator;
            url += key + "=" + value;
            shown += separator;
            shown += key + "=" + (it.key().toString() == "apikey" ? JxString("********") : value);
        }
    }
    message(2, "httpGet url: %s\n", shown.cString());
    // Old contents are dropped first, so a failed transport can't leave an earlier reply looking
    // like a new one.
    buffer.setLength(0);
    JxString errorText;
    if (!transport_(url, buffer, errorText, transportUser_)) {
        fail(kRequestFailed, errorText, method, false);
        return false;
    }
    return true;
}

// Sends one API request and puts the reply's "data" part in reply, which starts as an empty
// dictionary so that callers can index it after a failure. The app name and version must be set,
// normally by openHttpSession; without them nothing is sent.
bool ZoDidClient::call(const JxString& method, const JxVariant& params, JxVariant& reply) {
    reply.makeDictionary();
    if (appName_.isEmpty()) {
        fail(kNoAppName, "No app name specified", method, true);
        return false;
    }
    if (appVersion_.isEmpty()) {
        fail(kNoAppVersion, "No app version specified", method, true);
        return false;
    }
    JxVariant query;
    // Works on a copy because the common fields are added to it. They are written last, so they
    // replace any parameters of the same name from the caller.
    query.copyFrom(params);
    if (query.type() != JxVariant::kDictionary) query.makeDictionary();
    query["format"] = "json";
    query["appname"] = appName_;
    query["appver"] = appVersion_;
    query["apikey"] = apiKey_;

    JxBuffer body;
    if (!httpGet(method, query, body, true)) return false;
    if (body.length() == 0) {
        fail(kNoData, "No data received", method, true);
        return false;
    }
    JxVariant parsed;
    if (!readJson(body, parsed)) {
        fail(kMalformedJson, "Malformed JSON data", method, true);
        return false;
    }
    const JxVariant& result = parsed["result"];
    if (result["status"].toString() == "OK") {
        JxVariant data;
        // Copied out because parsed is local and result is a const view into it.
        data.copyFrom(result["data"]);
        reply = std::move(data);
        if (reply.isNull()) fail(kNoData, "No data received", method, true);
        return true;
    }
    // The code comes as decimal text; anything else reads as 0.
    const JxVariant& code = result["code"];
    int32_t number = code.type() == JxVariant::kString ? std::atoi(code.toString().cString()) : code.toInt32();
    fail(number, result["string"].toString(), method, true);
    return false;
}

// Asks for at most ten releases that fit the given filters. Empty strings and a zero midiId are
// left out of the query, while a zero productsId is sent as "all".
bool ZoDidClient::queryReleases(uint32_t productsId, uint32_t midiId, const JxString& buildString,
                                const JxString& language, JxVariant& releasesOut) {
    releasesOut.makeArray();
    JxVariant params;
    params.makeDictionary();
    if (!language.isEmpty()) params["lang"] = language;
    if (!buildString.isEmpty()) params["build_string"] = buildString;
    if (midiId != 0) params["midi_id"] = midiId;
    params["count"] = int32_t(10);
    int32_t major = 0, minor = 0;
    // Must come before the version is formatted, since this call fills major and minor.
    params["osname"] = getOSVersion(major, minor);
    params["osver"] = JxString::formatted("%d.%d", major, minor);
    if (productsId != 0) params["products_id"] = productsId;
    else params["products_id"] = "all";

    JxVariant reply;
    if (!call("release/list", params, reply)) return false;
    JxVariant& releases = reply["releases"];
    // When the reply holds no array, the output stays the empty array set at the start and the
    // call still succeeds.
    if (releases.type() == JxVariant::kArray) {
        // Marked where they are and moved out whole: the reply is ours.
        for (uint32_t i = 0; i < releases.count(); ++i) releases.at(i)["product"] = midiId;
        releasesOut = std::move(releases);
    }
    return true;
}

// Bypasses call: the body is the image itself, not JSON, and only the release id is sent, without
// app name, version or key.
bool ZoDidClient::getReleaseImage(uint64_t releaseId, JxBuffer& buffer) {
    JxVariant params;
    params.makeDictionary();
    params["rid"] = releaseId;
    if (!httpGet("getrelease", params, buffer, false)) return false;
    if (buffer.length() == 0) {
        fail(kNoData, "No data received", "getFWUpdateImageForRelease", true);
        return false;
    }
    return true;
}

// Maps service codes to negative program codes. Zero and negative values pass through unchanged.
// Ranges keep their order: 66 gives -2012 and 72 gives -2018, 75 gives -2019 and 78 gives -2022,
// 15876 gives -2023 and 15879 gives -2026. Positive codes outside the table become -2008.
int32_t ZoDidClient::lastError() const {
    const int32_t c = lastErrorCode_;
    if (c <= 0) return c;
    if (c >= 66 && c <= 72) return -2012 - (c - 66);
    if (c == 73) return -2009;
    if (c == 74) return -2010;
    if (c >= 75 && c <= 78) return -2019 - (c - 75);
    if (c == 9996) return -2011;
    if (c >= 15876 && c <= 15879) return -2023 - (c - 15876);
    return -2008;
}

JxString ZoDidClient::supportPageURL(uint32_t appId) const {
    JxString url = JxString("https://") + host_ + "/dispatch/?page=" + "support";
    // Joined with "&" because the page parameter has already opened the query; an appId of 7 adds
    // "&appid=7".
    if (appId != 0) url += JxString::formatted("&appid=%d", int32_t(appId));
    return url;
}

// Returns the number of sessions open before this call, so 0 means this one did the setup. Nested
// opens only raise the count, and their arguments are ignored.
int32_t openHttpSession(const JxString& appName, const JxString& appVersion, const JxString& apiKey,
                        const JxString& host, int32_t) {
    std::lock_guard<std::mutex> lock(gClientMutex);
    const int32_t previous = gSessionCount.load();
    if (previous == 0) {
        // A client made earlier by instance() is kept and filled in, along with any transport set
        // on it.
        if (!gClient) gClient = new ZoDidClient;
        int32_t major = 0, minor = 0;
        const JxString os = getOSVersion(major, minor);
        gClient->userAgent_ = JxString::formatted("%s/%s (%s %d.%d) Jexar_WWW/0.1", appName.cString(),
                                                  appVersion.cString(), os.cString(), major, minor);
        // The CA path is read only here, so setTrustedCaFile has to come before the first open to
        // affect this session.
        http::internetSetDefaultCaFile(gCaFile.cString());
        JxHttpRequest::openSession(gClient->userAgent_);
        gClient->appName_ = appName;
        gClient->appVersion_ = appVersion;
        gClient->apiKey_ = apiKey;
        // An empty host leaves the client's current one, which is the default for a new client.
        if (!host.isEmpty()) gClient->host_ = host;
    }
    gSessionCount.store(previous + 1);
    return previous;
}

void closeHttpSession() {
    std::lock_guard<std::mutex> lock(gClientMutex);
    const int32_t count = gSessionCount.load();
    if (count <= 0) return;   // more closes than opens change nothing
    gSessionCount.store(count - 1);
    // Only the close that takes the count from 1 to 0 deletes the client, and its last error goes
    // with it.
    if (count == 1) {
        delete gClient;
        gClient = nullptr;
    }
}

int32_t httpSessionCount() { return gSessionCount.load(); }

void setTrustedCaFile(const JxString& path) {
    std::lock_guard<std::mutex> lock(gClientMutex);
    gCaFile = path;
}

bool openURL(const JxString& url) { return openWithShell(url); }

// Percent-encodes byte by byte, so a multi-byte character becomes several escapes. A space becomes
// "%20" and the byte 0xC3 becomes "%C3"; a plus sign is escaped too.
JxString urlEncode(const JxString& text) {
    static const char kHex[] = "0123456789ABCDEF";
    JxString out;
    const char* p = text.cString();
    char piece[4] = {0, 0, 0, 0};
    for (; *p; ++p) {
        // Unsigned, because bytes from 0x80 up could otherwise be negative and index outside kHex.
        const auto c = static_cast<unsigned char>(*p);
        if (isUnreserved(c)) {
            piece[0] = char(c);
            piece[1] = 0;
        } else {
            piece[0] = '%';
            piece[1] = kHex[c >> 4];
            piece[2] = kHex[c & 15];
            piece[3] = 0;
        }
        out += piece;
    }
    return out;
}

// Reads the first two numbers of the kernel release: "6.8.0-generic" gives 6 and 8. Parts that
// can't be read stay 0.
JxString getOSVersion(int32_t& major, int32_t& minor) {
    major = 0;
    minor = 0;
    struct utsname u;
    if (uname(&u) == 0) std::sscanf(u.release, "%d.%d", &major, &minor);
    return "Linux";
}

// The caller owns the returned array and releases it with delete[].
uint16_t* utf8ToWide(const JxString& text) { return text.toUtf16(); }
