#pragma once

#include <atomic>
#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// The client of the maker's web service: REST calls answering JSON (release
// lists) and release-image downloads over the core library's HTTP request,
// always "https://". One client per process, made by instance() or the first
// openHttpSession and deleted by the last closeHttpSession.
//
// Calls are made by one thread at a time (the update manager's worker): the
// client has no lock of its own. Every failure is kept in lastErrorCode and
// lastErrorText; lastError() maps it to the update manager's codes.
class ZoDidClient {
public:
    enum : int32_t {
        kNoAppName = -2001,
        kNoAppVersion = -2002,
        kMalformedJson = -2003,
        kRequestFailed = -2004,
        kNoData = -2006,
    };

    // Fetches url into out (emptied first); false with the failure's text.
    // The default goes through JxHttpRequest; tests and fuzzers put their own.
    using Transport = bool (*)(const JxString& url, JxBuffer& out, JxString& errorText, void* user);

    // The process's client, made on first use.
    static ZoDidClient* instance();
    // The client if one exists, without making it.
    static ZoDidClient* existing();

    // A REST GET of method under "/api/rest/v1" with params (plus "format",
    // "appname", "appver" and "apikey"). True with reply = the result's
    // "data" (null data also records -2006); false with reply an empty
    // dictionary and the failure recorded.
    bool call(const JxString& method, const JxVariant& params, JxVariant& reply);
    // The transport: "https://" + host [+ "/api/rest/v1"] + "/" + method +
    // "?key=value&..." (keys in the dictionary's order, both URL-encoded).
    bool httpGet(const JxString& method, const JxVariant& params, JxBuffer& buffer, bool useApiPath);
    // The release list, newest entries as the service sends them, each given
    // "product" = midiId. productsId 0 asks for "all"; midiId 0 sends none.
    bool queryReleases(uint32_t productsId, uint32_t midiId, const JxString& buildString,
                       const JxString& language, JxVariant& releasesOut);
    // The raw image of a release ("getrelease?rid="); an empty body is -2006.
    bool getReleaseImage(uint64_t releaseId, JxBuffer& buffer);

    // The stored code mapped for callers: 0 and negative codes as they are,
    // the service's codes into -2008 .. -2026.
    int32_t lastError() const;
    int32_t lastErrorCode() const { return lastErrorCode_; }
    const JxString& lastErrorText() const { return lastErrorText_; }

    // "https://" + host + "/dispatch/?page=support" [+ "&appid=%d"].
    JxString supportPageURL(uint32_t appId) const;

    // Messages of a level up to this value go to standard error.
    void setMessageLevel(int32_t level) { messageLevel_ = level; }
    int32_t messageLevel() const { return messageLevel_; }

    const JxString& host() const { return host_; }
    const JxString& appName() const { return appName_; }
    const JxString& appVersion() const { return appVersion_; }
    const JxString& userAgent() const { return userAgent_; }

    // Replaces the transport (null puts the default back).
    void setTransport(Transport transport, void* user);

    // The host a client starts with: offline at once.
    static constexpr const char* kDefaultHost = "updates.kasmo.invalid";

private:
    friend int32_t openHttpSession(const JxString&, const JxString&, const JxString&, const JxString&,
                                   int32_t);
    friend void closeHttpSession();
    ZoDidClient();
    ~ZoDidClient() = default;

    void fail(int32_t code, const JxString& text, const JxString& method, bool print);
    void message(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    JxString host_;
    int32_t lastErrorCode_ = 0;
    JxString lastErrorText_;
    std::atomic<int32_t> messageLevel_{0};
    JxString appName_;
    JxString appVersion_;
    JxString apiKey_;
    JxString userAgent_;
    Transport transport_ = nullptr;
    void* transportUser_ = nullptr;
};

// Opens the connection: the first call (count 0) makes the client, builds the
// user agent "name/version (OS M.m) Jexar_WWW/0.1", opens the HTTP session
// with it and keeps name, version, key and host (empty: the default). Every
// call counts one more and returns the count before it. Any thread.
int32_t openHttpSession(const JxString& appName, const JxString& appVersion, const JxString& apiKey,
                        const JxString& host, int32_t reserved);
// Counts one less; at 0 the client is deleted. Any thread.
void closeHttpSession();
// The connection count (0: closed).
int32_t httpSessionCount();
// A PEM file whose authorities are trusted besides the system's store by
// sessions opened afterwards ("" for none): a service signed by its own CA.
void setTrustedCaFile(const JxString& path);

// Opens url with the desktop's default handler; true when it was handed over.
bool openURL(const JxString& url);
// Letters, digits and "_-.*!'()" as they are; every other byte "%XX".
JxString urlEncode(const JxString& text);
// "Linux", with the kernel's major and minor release numbers.
JxString getOSVersion(int32_t& major, int32_t& minor);
// A NUL-terminated UTF-16 copy the caller frees with delete[]; null on failure.
uint16_t* utf8ToWide(const JxString& text);
