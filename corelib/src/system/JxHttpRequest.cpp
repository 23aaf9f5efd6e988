/*
 * Sends HTTP requests over a connection made from one process-wide session and collects the body
 * in the caller's buffer. openSession has to run before a request object is constructed, since the
 * constructor connects at once; if that fails, the object still exists and send reports an invalid
 * handle. send succeeds only for a status from 200 to 299 and, where a length was announced, a
 * body of exactly that length. Otherwise it returns false and leaves the reason in the error text.
 */
#include "corelib/system/JxHttpRequest.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "http/Internet.h"

namespace {

constexpr uint32_t kMaxHostLength = 255;
constexpr uint32_t kMaxContentLengthText = 255;
constexpr uint32_t kReadBlock = 4096;

// The process-wide session: replaced only by openSession, read by constructors.
std::mutex gSessionMutex;
http::InternetHandle gSession = nullptr;

// Content-Length as the server sent it: decimal digits only, nothing else.
bool parseContentLength(const std::string& text, uint64_t& out) {
    if (text.empty() || text.size() > kMaxContentLengthText)
        return false;
    // strtoull alone would accept leading blanks and a sign, turning "-1" into a huge length, so
    // only digits may get past this loop.
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    // 18446744073709551616, one above the 64-bit maximum, is refused here.
    if (errno == ERANGE)
        return false;
    out = v;
    return true;
}

}  // namespace

struct JxHttpRequest::RequestState {
    http::InternetHandle connection = nullptr;
    http::UrlComponents url;
    JxString urlText;
    bool allowCookies = false;
    bool noCache = true;
    JxString headers;
    JxString errorText;
};

void JxHttpRequest::openSession(const JxString& userAgent) {
    std::lock_guard<std::mutex> lock(gSessionMutex);
    if (gSession)
        http::internetCloseHandle(gSession);
    gSession = http::internetOpen(userAgent.cString());
}

JxHttpRequest::JxHttpRequest(const JxString& url, int32_t) : state_(new RequestState) {
    state_->urlText = url;
    if (!http::internetCrackUrl(url.cString(), state_->url))
        return;
    if (state_->url.hostName.size() > kMaxHostLength)
        return;
    // Held across the connect, so that openSession cannot close the session in the middle of it.
    std::lock_guard<std::mutex> lock(gSessionMutex);
    if (gSession)
        state_->connection =
            http::internetConnect(gSession, state_->url.hostName.c_str(), state_->url.port);
}

JxHttpRequest::~JxHttpRequest() {
    if (state_->connection)
        http::internetCloseHandle(state_->connection);
    delete state_;
}

JxString& JxHttpRequest::headers() { return state_->headers; }

JxString JxHttpRequest::errorString() const { return state_->errorText; }

bool JxHttpRequest::send(int32_t method, const void* body, uint32_t bodyLength, JxBuffer& out) {
    RequestState& s = *state_;
    if (!out.isLocked())
        out.setLength(0);

    uint32_t flags = http::kFlagReload;
    if (s.noCache)
        flags |= http::kFlagPragmaNoCache;
    if (!s.allowCookies)
        flags |= http::kFlagNoCookies;
    if (s.url.scheme == http::kSchemeHttps)
        flags |= http::kFlagSecure;
    // Any method other than POST and PUT is sent as GET.
    const char* verb = method == kMethodPost ? "POST" : method == kMethodPut ? "PUT" : "GET";
    std::string object = s.url.urlPath + s.url.extraInfo;

    http::InternetHandle request =
        s.connection ? http::httpOpenRequest(s.connection, verb, object.c_str(), flags) : nullptr;
    if (!request) {
        s.errorText = "Invalid handle.";
        return false;
    }
    s.errorText = "";

    // Once the request is open, a failure leaves through here and success through the close at the
    // end, so the handle is closed exactly once.
    auto fail = [&](const JxString& text) {
        s.errorText = text;
        http::internetCloseHandle(request);
        return false;
    };

    if (!http::httpSendRequest(request, s.headers.cString(), body, bodyLength))
        return fail("HTTP Request error.");

    // An error page is not the resource that was asked for.
    std::string status;
    if (!http::httpQueryInfo(request, http::kQueryStatusCode, status))
        return fail("HTTP Request error.");
    // Text that does not start with a number gives 0, which the range test refuses.
    int code = std::atoi(status.c_str());
    if (code < 200 || code > 299)
        return fail(JxString::formatted("HTTP status %d.", code));

    // No Content-Length means a chunked or connection-delimited body, read to its end.
    std::string lengthText;
    uint64_t expected = 0;
    bool haveLength = http::httpQueryInfo(request, http::kQueryContentLength, lengthText);
    if (haveLength && !parseContentLength(lengthText, expected))
        return fail("No valid content-length field.");

    uint8_t block[kReadBlock];
    uint64_t received = 0;
    for (;;) {
        uint32_t got = 0;
        if (!http::internetReadFile(request, block, kReadBlock, got))
            return fail("Error reading from request.");
        // A successful read of zero bytes marks the end of the body.
        if (got == 0)
            break;
        // Blocks are passed on as they arrive, so after a later failure out holds a partial body.
        if (!out.append(block, got))
            return fail("Error reading from request.");
        received += got;
    }
    // A body shorter (or longer) than announced is a broken transfer.
    if (haveLength && received != expected)
        return fail("Error reading from request.");

    http::internetCloseHandle(request);
    return true;
}
