#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/Internet.h"

typedef void CURL;

namespace http {

// Every handle of this layer is one of these; the kind tells which.
struct InternetObject {
    enum Kind { kSession, kConnection, kRequest };
    explicit InternetObject(Kind k) : kind(k) {}
    virtual ~InternetObject() = default;
    Kind kind;
};

struct InternetSession : InternetObject {
    InternetSession() : InternetObject(kSession) {}
    std::string userAgent;
    std::string caFile;
};

struct InternetConnection : InternetObject {
    InternetConnection() : InternetObject(kConnection) {}
    std::string userAgent;
    std::string caFile;
    std::string host;
    uint16_t port = 0;
};

struct InternetRequest : InternetObject {
    InternetRequest() : InternetObject(kRequest) {}
    ~InternetRequest() override;
    CURL* easy = nullptr;
    std::string url;
    std::string verb;
    std::string userAgent;
    std::string caFile;
    uint32_t flags = 0;
    bool sent = false;
    // The final response (headers reset whenever a new status line arrives).
    long statusCode = 0;
    bool hasContentLength = false;
    std::string contentLength;
    std::vector<uint8_t> body;
    size_t readPosition = 0;
    bool brokenOff = false;   // the transfer ended before the whole body came
};

void setLastError(uint32_t error);

}  // namespace http
