#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/text/JxString.h"

// One HTTP or HTTPS request to one URL, its whole response body collected
// into a JxBuffer. All requests share one process-wide internet session,
// opened by openSession before the first request. A request fails when the
// server cannot be reached, answers a status outside 200..299, announces an
// unusable Content-Length, or sends less body than it announced; the reason
// is kept as a short English text. TLS certificates are verified.
// One object per thread; requests on several threads at once are fine.
class JxHttpRequest {
public:
    enum Method : int32_t { kMethodGet = 0, kMethodPost = 1, kMethodPut = 2 };

    // Content type of form-encoded request bodies (the web client's POSTs).
    static constexpr const char* kFormContentType =
        "application/x-www-form-urlencoded; charset=utf-8";

    struct RequestState;

    // (Re)opens the process-wide session with userAgent (direct access, no
    // proxy). Requests made before the first call fail with "Invalid handle.".
    static void openSession(const JxString& userAgent);

    // Splits url and prepares the connection (80 for http, 443 for https when
    // it names no port). A URL that cannot be split, a host name over 255
    // characters or no session leaves the request without a connection.
    // The second argument is not used.
    explicit JxHttpRequest(const JxString& url, int32_t unused = 0);
    virtual ~JxHttpRequest();
    JxHttpRequest(const JxHttpRequest&) = delete;
    JxHttpRequest& operator=(const JxHttpRequest&) = delete;

    // Extra request header lines ("Name: value"), separated by "\n"; append
    // to it before send.
    JxString& headers();

    // Sends with method (1 POST, 2 PUT, anything else GET) and the body, and
    // collects the response body into out (emptied first unless locked).
    // True only for a whole 2xx response; on failure out holds what was read
    // and errorString() says why.
    bool send(int32_t method, const void* body, uint32_t bodyLength, JxBuffer& out);

    // The text of the last failure; "" after a successful send.
    JxString errorString() const;

private:
    RequestState* state_;
};
