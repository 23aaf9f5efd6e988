#pragma once

#include <cstdint>
#include <string>

// Internet sessions, server connections and HTTP requests, backed by libcurl.
//
// The calls keep the shape the core library's HTTP request is written
// against: a session opened once with the program's user agent, a connection
// per server, a request per transfer that is sent, queried and read, and one
// close call for every handle. Strings are UTF-8.
//
// Every call that fails returns null or false and leaves an error number that
// internetLastError() reads on the same thread. A session may be shared by
// threads; a connection and its requests are used by one thread at a time.
// TLS peers are always verified against the system's certificate store,
// and against a session's own CA file when one is set.
namespace http {

struct InternetObject;
using InternetHandle = InternetObject*;

// Error numbers left by failing calls.
enum InternetError : uint32_t {
    kErrorNone = 0,
    kErrorInvalidHandle = 6,
    kErrorOutOfMemory = 8,
    kErrorInvalidParameter = 87,
    kErrorTimeout = 12002,
    kErrorInvalidUrl = 12005,
    kErrorUnrecognizedScheme = 12006,
    kErrorNameNotResolved = 12007,
    kErrorCannotConnect = 12029,
    kErrorConnectionAborted = 12030,  // also: a body shorter than announced
    kErrorHeaderNotFound = 12150,
    kErrorSecureFailure = 12175,      // TLS handshake or certificate refused
    kErrorInternal = 12004,
};

enum InternetScheme : int32_t {
    kSchemeUnknown = 0,
    kSchemeHttp = 1,
    kSchemeHttps = 2,
};

// Request flags for httpOpenRequest.
enum : uint32_t {
    kFlagSecure = 0x00800000,        // https
    kFlagReload = 0x80000000,        // never answer from a cache
    kFlagPragmaNoCache = 0x00000100, // sends "Pragma: no-cache"
    kFlagNoCookies = 0x00080000,     // no cookies sent or stored
};

// What httpQueryInfo reads from the final response.
enum InternetQuery : int32_t {
    kQueryStatusCode = 19,
    kQueryContentLength = 5,
};

// The parts of an absolute http or https URL.
struct UrlComponents {
    InternetScheme scheme = kSchemeUnknown;
    std::string hostName;
    uint16_t port = 0;        // the scheme's default (80, 443) when the URL names none
    std::string urlPath;      // "/" when the URL has no path
    std::string extraInfo;    // "?query", or "" when there is none
};

// Splits url; false (kErrorInvalidUrl or kErrorUnrecognizedScheme) leaves out untouched.
bool internetCrackUrl(const char* url, UrlComponents& out);

// A session for direct access (no proxy). Null only when out of memory.
InternetHandle internetOpen(const char* userAgent);

// Trusts the certificates of the PEM file at path besides the system's store
// for requests of connections made from session afterwards (a service signed
// by its own authority); null or "" trusts the system's store alone. False
// with kErrorInvalidHandle for a handle that is no session. A file that
// cannot be read fails the requests with kErrorSecureFailure.
bool internetSetCaFile(InternetHandle session, const char* path);

// The CA file every session opened afterwards starts with (for callers that
// open their session through another layer); null or "" for none.
void internetSetDefaultCaFile(const char* path);

// A connection to host:port under session; no network traffic yet. The
// connection keeps what it needs, so the session may be closed before it.
InternetHandle internetConnect(InternetHandle session, const char* host, uint16_t port);

// A request with verb ("GET", "POST", "PUT") for objectName (path and query)
// on connection. Null with kErrorInvalidHandle when connection is not one.
InternetHandle httpOpenRequest(InternetHandle connection, const char* verb,
                               const char* objectName, uint32_t flags);

// Sends the request with extra header lines (separated by "\n" or "\r\n",
// may be null) and body, and receives the response. False when the server
// could not be reached or answered no valid HTTP. Redirects are followed.
bool httpSendRequest(InternetHandle request, const char* headers, const void* body,
                     uint32_t bodyLength);

// The final response's status code or Content-Length header as text.
// False with kErrorHeaderNotFound when the response has no such header.
bool httpQueryInfo(InternetHandle request, InternetQuery query, std::string& out);

// Copies up to count body bytes; bytesRead 0 with true marks the end. False
// with kErrorConnectionAborted once the bytes received are used up when the
// transfer broke off early (e.g. fewer bytes than Content-Length announced).
bool internetReadFile(InternetHandle request, void* buffer, uint32_t count, uint32_t& bytesRead);

// Frees any handle from this layer; false with kErrorInvalidHandle for null.
bool internetCloseHandle(InternetHandle handle);

// Error number of the last failing call on this thread.
uint32_t internetLastError();

}  // namespace http
