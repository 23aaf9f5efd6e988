/*
 * Runs HTTP transfers through libcurl's easy interface behind handles checked by kind. Settings
 * are copied downwards, from session to connection to request, so a handle needs nothing from its
 * parent once it exists. A send is one blocking transfer in which onHeader and onBody fill the
 * request object. Querying and reading afterwards only look at that stored response, so the whole
 * body is in memory before the first read.
 */
#include "LibCurl.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "InternetObject.h"

namespace http {
namespace {

// Written by failing calls and not cleared by successful ones, so the number means something only
// right after a call returned null or false.
thread_local uint32_t tLastError = kErrorNone;

// Guards gDefaultCaFile, which one thread may set while another opens a session.
std::mutex gDefaultCaMutex;
std::string gDefaultCaFile;

void globalInit() {
    // curl's global set-up is not thread-safe; run it once for the process.
    static std::once_flag once;
    // Threads that arrive during the first run wait here until it ends. The result is dropped:
    // when libcurl cannot be loaded, easyInit returns null and httpOpenRequest reports that.
    std::call_once(once, [] { libcurl::globalInit(CURL_GLOBAL_DEFAULT); });
}

// Checks the kind before the static_cast, so a null handle or one of another kind becomes
// kErrorInvalidHandle. Nothing ties T to kind: the caller must name a matching pair. The kind is
// read from the object itself, so the handle must not have been closed.
template <class T>
T* as(InternetHandle h, InternetObject::Kind kind) {
    if (!h || h->kind != kind) {
        setLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return static_cast<T*>(h);
}

// The length is compared first because curl's header data has no terminating zero.
bool startsWithNoCase(const char* text, size_t length, const char* prefix) {
    size_t n = std::strlen(prefix);
    return length >= n && strncasecmp(text, prefix, n) == 0;
}

// Works on a counted range, not a terminated string. Line ends are cut only at the back: the 5
// characters " 42\r\n" give b = 1 and e = 3, so "42".
std::string trimmed(const char* text, size_t length) {
    size_t b = 0, e = length;
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' ||
                     text[e - 1] == '\n'))
        --e;
    return std::string(text + b, e - b);
}

// curl calls this once per complete header line, status lines included. It must return n, as any
// other count makes curl abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<InternetRequest*>(user);
    size_t n = size * count;
    if (startsWithNoCase(data, n, "HTTP/")) {
        // A new response (after a redirect or an interim answer): forget the last one.
        r->hasContentLength = false;
        r->contentLength.clear();
        r->body.clear();
    } else if (startsWithNoCase(data, n, "Content-Length:")) {
        r->hasContentLength = true;
        // 15 is the length of "Content-Length:". The value stays text and is not checked to be a
        // number.
        r->contentLength = trimmed(data + 15, n - 15);
    }
    return n;
}

// Called as often as data arrives, so each piece is appended to what is there.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<InternetRequest*>(user);
    size_t n = size * count;
    // The exception has to stop here, as it must not pass through curl's C code.
    try {
        r->body.insert(r->body.end(), data, data + n);
    } catch (const std::bad_alloc&) {
        return 0;   // curl ends the transfer with a write error
    }
    return n;
}

// CURLE_WRITE_ERROR counts as out of memory because onBody refuses data only when its buffer
// cannot grow. Codes without a case, such as too many redirects, become kErrorConnectionAborted.
uint32_t errorFromCurl(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return kErrorUnrecognizedScheme;
    case CURLE_URL_MALFORMAT: return kErrorInvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST: return kErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kErrorCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kErrorTimeout;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_WRITE_ERROR: return kErrorOutOfMemory;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return kErrorSecureFailure;
    default: return kErrorConnectionAborted;
    }
}

// Owns the list. curl stores only the pointer to it, so the object must outlive easyPerform.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { libcurl::slistFreeAll(list); }
    bool add(const std::string& line) {
        // A failed append returns null and leaves the old list intact, so list is replaced only on
        // success and the destructor can still free it.
        curl_slist* next = libcurl::slistAppend(list, line.c_str());
        if (!next)
            return false;
        list = next;
        return true;
    }
};

// Compares names at line starts only. The colon must follow at once, so "Content-Type-X: 1" does
// not count as "Content-Type".
bool hasHeaderNamed(const char* headers, const char* name) {
    if (!headers)
        return false;
    size_t n = std::strlen(name);
    for (const char* p = headers; *p;) {
        if (strncasecmp(p, name, n) == 0 && p[n] == ':')
            return true;
        const char* nl = std::strchr(p, '\n');
        if (!nl)
            break;
        p = nl + 1;
    }
    return false;
}

// An empty file is a success with empty out; callers that need content must test for it.
bool readWholeFile(const std::string& path, std::string& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char chunk[4096];
    size_t n;
    out.clear();
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.append(chunk, n);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

void setLastError(uint32_t error) { tLastError = error; }
uint32_t internetLastError() { return tLastError; }

// easy is still null when httpOpenRequest deletes a request whose easyInit failed.
InternetRequest::~InternetRequest() {
    if (easy)
        libcurl::easyCleanup(easy);
}

InternetHandle internetOpen(const char* userAgent) {
    auto* s = new (std::nothrow) InternetSession;
    if (!s) {
        setLastError(kErrorOutOfMemory);
        return nullptr;
    }
    s->userAgent = userAgent ? userAgent : "";
    {
        // The path is copied under the lock, and later changes of the default do not reach this
        // session.
        std::lock_guard<std::mutex> lock(gDefaultCaMutex);
        s->caFile = gDefaultCaFile;
    }
    return s;
}

bool internetSetCaFile(InternetHandle session, const char* path) {
    auto* s = as<InternetSession>(session, InternetObject::kSession);
    if (!s)
        return false;
    // Connections that already exist hold their own copy and keep the former path.
    s->caFile = path ? path : "";
    return true;
}

void internetSetDefaultCaFile(const char* path) {
    std::lock_guard<std::mutex> lock(gDefaultCaMutex);
    gDefaultCaFile = path ? path : "";
}

InternetHandle internetConnect(InternetHandle session, const char* host, uint16_t port) {
    auto* s = as<InternetSession>(session, InternetObject::kSession);
    if (!s)
        return nullptr;
    if (!host || !*host || port == 0) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    auto* c = new (std::nothrow) InternetConnection;
    if (!c) {
        setLastError(kErrorOutOfMemory);
        return nullptr;
    }
    c->userAgent = s->userAgent;
    c->caFile = s->caFile;
    c->host = host;
    c->port = port;
    return c;
}

InternetHandle httpOpenRequest(InternetHandle connection, const char* verb,
                               const char* objectName, uint32_t flags) {
    auto* c = as<InternetConnection>(connection, InternetObject::kConnection);
    if (!c)
        return nullptr;
    auto* r = new (std::nothrow) InternetRequest;
    // Not at the session: a program opens its session as it starts, and
    // loading curl with its TLS libraries then delayed its first window.
    globalInit();
    // Covers a failed allocation, a failed easyInit and a libcurl that could not be loaded, with
    // the same error number. Deleting a null r does nothing.
    if (!r || !(r->easy = libcurl::easyInit())) {
        delete r;
        setLastError(kErrorOutOfMemory);
        return nullptr;
    }
    std::string object = objectName && *objectName ? objectName : "/";
    if (object[0] != '/')
        object.insert(object.begin(), '/');
    r->url = std::string((flags & kFlagSecure) ? "https://" : "http://") + c->host + ":" +
             std::to_string(c->port) + object;
    r->verb = verb && *verb ? verb : "GET";
    r->userAgent = c->userAgent;
    r->caFile = c->caFile;
    r->flags = flags;
    return r;
}

bool httpSendRequest(InternetHandle request, const char* headers, const void* body,
                     uint32_t bodyLength) {
    auto* r = as<InternetRequest>(request, InternetObject::kRequest);
    if (!r)
        return false;
    if (!body && bodyLength > 0) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    CURL* e = r->easy;
    // Clears the options of an earlier send but keeps curl's live connections, so a request can be
    // sent again. Every option must therefore be set anew below.
    libcurl::easyReset(e);
    // Cleared before anything can fail, so a failed repeat does not leave the previous answer
    // readable.
    r->sent = false;
    r->statusCode = 0;
    r->hasContentLength = false;
    r->contentLength.clear();
    r->body.clear();
    r->readPosition = 0;
    r->brokenOff = false;

    HeaderList list;
    bool ok = true;
    if (headers) {
        const char* p = headers;
        while (*p) {
            const char* nl = std::strchr(p, '\n');
            size_t n = nl ? size_t(nl - p) : std::strlen(p);
            // Trimming removes the "\r" of a "\r\n" ending: "A: 1\r\nB: 2" has n = 5 for its first
            // line and adds "A: 1". Blank lines are skipped.
            std::string line = trimmed(p, n);
            if (!line.empty())
                ok = ok && list.add(line);
            p += n + (nl ? 1 : 0);
        }
    }
    if (r->flags & kFlagPragmaNoCache)
        ok = ok && list.add("Pragma: no-cache");
    // Send only what the caller asked for: no default content type and no
    // "Expect: 100-continue" round trip.
    if (!hasHeaderNamed(headers, "Content-Type"))
        ok = ok && list.add("Content-Type:");
    // A name with nothing after its colon tells curl to leave out its own header of that name.
    ok = ok && list.add("Expect:");
    if (!ok) {
        setLastError(kErrorOutOfMemory);
        return false;
    }

    libcurl::easySetopt(e, CURLOPT_URL, r->url.c_str());
    libcurl::easySetopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps a redirect from leading to another protocol that curl supports.
    libcurl::easySetopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    libcurl::easySetopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    libcurl::easySetopt(e, CURLOPT_MAXREDIRS, 10L);
    // Stops curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    libcurl::easySetopt(e, CURLOPT_NOSIGNAL, 1L);
    // The asterisk matches every host, so proxy settings from the environment are ignored too.
    libcurl::easySetopt(e, CURLOPT_NOPROXY, "*");
    libcurl::easySetopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to match the host name.
    libcurl::easySetopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Declared outside the block because the blob below is not copied: curl reads this memory
    // during easyPerform.
    std::string extraCas;
    if (!r->caFile.empty()) {
        std::string own;
        // The file is read on each send, even where curl is later given only its path, so a
        // missing or empty file fails before any traffic.
        if (!readWholeFile(r->caFile, own) || own.empty()) {
            setLastError(kErrorSecureFailure);
            return false;
        }
        char* folder = nullptr;
        if (libcurl::easyGetinfo(e, CURLINFO_CAPATH, &folder) == CURLE_OK && folder && *folder) {
            // The system's hashed folder stays in use (certificates are looked
            // up there as needed), so our file may take the bundle's place.
            libcurl::easySetopt(e, CURLOPT_CAINFO, r->caFile.c_str());
            libcurl::easySetopt(e, CURLOPT_CAPATH, folder);
        } else {
            // No folder: the bundle itself goes along in a blob with our file.
            char* bundle = nullptr;
            if (libcurl::easyGetinfo(e, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle)
                readWholeFile(bundle, extraCas);
            // Keeps the bundle's last PEM line apart from our first one if the bundle has no final
            // line break.
            extraCas += "\n";
            extraCas += own;
            curl_blob blob{extraCas.data(), extraCas.size(), CURL_BLOB_NOCOPY};
            libcurl::easySetopt(e, CURLOPT_CAINFO_BLOB, &blob);
        }
    }
    libcurl::easySetopt(e, CURLOPT_CONNECTTIMEOUT, 60L);
    // A server that sends nothing for a minute is taken as gone.
    libcurl::easySetopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Under 1 byte per second for 60 seconds ends the transfer as a timeout. There is no limit on
    // the total time, so a long download may go on.
    libcurl::easySetopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
    libcurl::easySetopt(e, CURLOPT_USERAGENT, r->userAgent.c_str());
    libcurl::easySetopt(e, CURLOPT_HTTPHEADER, list.list);
    libcurl::easySetopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    libcurl::easySetopt(e, CURLOPT_HEADERDATA, r);
    libcurl::easySetopt(e, CURLOPT_WRITEFUNCTION, onBody);
    libcurl::easySetopt(e, CURLOPT_WRITEDATA, r);
    if (r->verb == "GET" && bodyLength == 0) {
        libcurl::easySetopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once;
        // without it curl would stop at the first zero byte.
        libcurl::easySetopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodyLength));
        libcurl::easySetopt(e, CURLOPT_COPYPOSTFIELDS, bodyLength ? body : "");
        // The post options make this a POST; for a verb such as PUT only the name in the request
        // line is replaced.
        if (r->verb != "POST")
            libcurl::easySetopt(e, CURLOPT_CUSTOMREQUEST, r->verb.c_str());
    }

    CURLcode code = libcurl::easyPerform(e);
    long status = 0;
    libcurl::easyGetinfo(e, CURLINFO_RESPONSE_CODE, &status);
    libcurl::easySetopt(e, CURLOPT_HTTPHEADER, nullptr);   // the list dies here
    // Any complete response counts as success, a 404 or 500 included; callers have to query the
    // status code.
    if (code == CURLE_OK) {
        r->statusCode = status;
        r->sent = true;
        return true;
    }
    // A response that began but broke off shows as a failing read later,
    // once the bytes that did arrive have been taken.
    bool midBody = status > 0 && (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
                                  code == CURLE_OPERATION_TIMEDOUT);
    // If 100 bytes are announced and 40 arrive after status 200, the send returns true, reads
    // deliver the 40, and the next read fails.
    if (midBody) {
        r->statusCode = status;
        r->sent = true;
        r->brokenOff = true;
        return true;
    }
    r->body.clear();
    setLastError(errorFromCurl(code));
    return false;
}

bool httpQueryInfo(InternetHandle request, InternetQuery query, std::string& out) {
    auto* r = as<InternetRequest>(request, InternetObject::kRequest);
    if (!r)
        return false;
    if (r->sent && query == kQueryStatusCode) {
        out = std::to_string(r->statusCode);
        return true;
    }
    if (r->sent && query == kQueryContentLength && r->hasContentLength) {
        out = r->contentLength;
        return true;
    }
    // Also reached when the request was not sent successfully.
    setLastError(kErrorHeaderNotFound);
    return false;
}

bool internetReadFile(InternetHandle request, void* buffer, uint32_t count, uint32_t& bytesRead) {
    bytesRead = 0;
    auto* r = as<InternetRequest>(request, InternetObject::kRequest);
    if (!r)
        return false;
    if (!r->sent || (count > 0 && !buffer)) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    size_t left = r->body.size() - r->readPosition;
    // A read of 0 bytes still succeeds here, as it asks for nothing that is lost.
    if (left == 0 && r->brokenOff && count > 0) {
        setLastError(kErrorConnectionAborted);
        return false;
    }
    // n never exceeds count, so it fits bytesRead. A body of 10 read with count 4 gives 4, 4, 2
    // and then 0.
    size_t n = left < count ? left : count;
    if (n)
        std::memcpy(buffer, r->body.data() + r->readPosition, n);
    r->readPosition += n;
    bytesRead = static_cast<uint32_t>(n);
    return true;
}

bool internetCloseHandle(InternetHandle handle) {
    if (!handle) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    // The virtual destructor frees the right type. Requests of a closed connection stay usable,
    // since they hold copies of its settings.
    delete handle;
    return true;
}

}  // namespace http
