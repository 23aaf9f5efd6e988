/*
 * Gives the update tests both ends of a conversation to look at. TestWebService runs the service
 * as a child process on a loopback port and reads the requests back from the log file it writes;
 * RecordingUpdateDelegate keeps copies of what the manager announces. Certificates supplies the
 * key and certificate the child serves with, and configFor gives the manager the matching
 * authority file. A failed start shows only as running() being false, so check it before using
 * host(). Tests wait on the delegate by name instead of sleeping.
 */
#pragma once

// The loopback web service of the update tests (data/webservice.py) with a
// throwaway authority and certificate made by openssl, and a delegate that
// records the update manager's notifications.

#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/update/KaUpdateManager.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxJson.h"
#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"

namespace updatetest {

// An authority and a certificate for 127.0.0.1 it signed, made once.
struct Certificates {
    testsupport::TempFolder folder{"kasmo-ca"};
    bool ok = false;
    std::string ca() const { return folder / "ca.pem"; }
    std::string certificate() const { return folder / "server.pem"; }
    std::string key() const { return folder / "server.key"; }

    // Made on the first call and kept until the process ends, so the paths stay valid for every
    // service started in between.
    static const Certificates& shared() {
        static Certificates c;
        return c;
    }

private:
    Certificates() {
        // A client that connects to an IP address matches it against the IP entries of
        // subjectAltName, so the common name alone would not do.
        folder.write("server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        // With -nodes the private keys are written unencrypted, so nothing stops to ask for a pass
        // phrase.
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // Authority, signing request and signed certificate depend on each other in that order; &&
        // ends the script at the first failure, which then leaves ok false. The relative file
        // names are the ones ca(), certificate() and key() return.
        const std::string script =
            "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Kasmo Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
            " 2>&1 && openssl req" + ec + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>&1"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
            " -out server.pem -days 2 -extfile server.ext 2>&1";
        ok = testsupport::runCommand(script, folder.path()).status == 0;
    }
};

struct LoggedRequest {
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::string agent;
    // The first match wins when a key is repeated. The marker text tells a missing key from one
    // sent with an empty value.
    std::string value(const std::string& key) const {
        for (const auto& [k, v] : query)
            if (k == key) return v;
        return "<absent>";
    }
    bool has(const std::string& key) const { return value(key) != "<absent>"; }
};

class TestWebService {
public:
    // table: the JSON described in data/webservice.py.
    explicit TestWebService(const std::string& table) {
        folder_.write("table.json", table);
        const Certificates& c = Certificates::shared();
        // Leaves port_ at 0, so running() reports the failure.
        if (!c.ok) return;
        // exec replaces the shell that popen starts, so pclose waits for the Python process
        // itself.
        const std::string command = "exec " + testsupport::python3() + " " +
                                    testsupport::shellQuote(std::string(KASMO_TEST_DATA_DIR) + "/webservice.py") +
                                    " " + testsupport::shellQuote(c.certificate()) + " " +
                                    testsupport::shellQuote(c.key()) + " " +
                                    testsupport::shellQuote(folder_ / "table.json") + " " +
                                    testsupport::shellQuote(folder_ / "log.jsonl");
        pipe_ = ::popen(command.c_str(), "r");
        // Blocks until the child has printed its port and process id or closed its output. If only
        // the port could be read it is reset to 0, so running() never accepts half an answer.
        if (pipe_ && std::fscanf(pipe_, "%d %d", &port_, &pid_) != 2) port_ = 0;
    }
    ~TestWebService() {
        // The signal comes before pclose, which waits for the child to end and could otherwise
        // wait for good.
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        if (pipe_) ::pclose(pipe_);
    }
    TestWebService(const TestWebService&) = delete;
    TestWebService& operator=(const TestWebService&) = delete;

    bool running() const { return port_ > 0; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string caFile() const { return Certificates::shared().ca(); }

    // Reads the whole file again on each call, so the result is a snapshot that includes requests
    // made since the last one.
    std::vector<LoggedRequest> log() const {
        std::vector<LoggedRequest> out;
        const std::string text = folder_.read("log.jsonl");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            // A last line without its newline is taken as well. If it was caught half written, the
            // JSON does not parse and the line is skipped; a later call finds it complete.
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            JxBuffer bytes(line.data(), uint32_t(line.size()));
            JxVariant v;
            if (line.empty() || !readJson(bytes, v)) continue;
            LoggedRequest r;
            r.path = v["path"].toString().cString();
            r.agent = v["agent"].toString().cString();
            // The query is a list of pairs, not a dictionary, which keeps the order and any
            // repeated key.
            for (uint32_t i = 0; i < v["query"].count(); ++i)
                r.query.emplace_back(v["query"].at(i).at(0).toString().cString(),
                                     v["query"].at(i).at(1).toString().cString());
            out.push_back(std::move(r));
        }
        return out;
    }
    // Lets the held answers go.
    void release() { folder_.write("log.jsonl.release", ""); }
    std::vector<LoggedRequest> requestsTo(const std::string& path) const {
        std::vector<LoggedRequest> out;
        for (auto& r : log())
            if (r.path == path) out.push_back(r);
        return out;
    }

private:
    testsupport::TempFolder folder_{"kasmo-websvc"};
    FILE* pipe_ = nullptr;
    int port_ = 0;
    int pid_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
inline int closedPort() {
    // The address leaves the port at 0, so bind picks a free one and getsockname tells which. The
    // socket never listens. The result is 0 if bind or getsockname fails.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

struct Note {
    std::string name;
    JxVariant args;
};

// Records every notification; waits for one by name.
class RecordingUpdateDelegate : public IKaUpdateManagerDelegate {
public:
    // The library is not owned; it must outlive its use through deviceLibrary().
    explicit RecordingUpdateDelegate(IJxDeviceLib* library = nullptr) : library_(library) {}

    void handleUpdateNotification(const JxString& name, const JxVariant& args, void*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Note n;
        n.name = name.cString();
        // args is only a reference to the caller's value, so the note takes its own copy for
        // reading after the call.
        n.args.copyFrom(args);
        notes_.push_back(std::move(n));
        changed_.notify_all();
    }
    IJxDeviceLib* deviceLibrary() override { return library_; }

    // The nth (from 0) notification of that name; null args when it did not
    // come within the time-out. The default is no period of the design, only
    // how long a loaded machine may take before it counts as never coming.
    Note waitFor(const std::string& name, int nth = 0, int timeoutMs = 120000) {
        std::unique_lock<std::mutex> lock(mutex_);
        Note found;
        // Each wake-up scans all notes from the start, so one that arrived before the call is
        // found at once. With notes A, B, A and nth 1, the first A compares 0 with 1 and raises
        // seen to 1, B is passed over, and the second A matches. On time-out the name stays empty.
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            int seen = 0;
            for (const Note& n : notes_)
                if (n.name == name && seen++ == nth) {
                    found.name = n.name;
                    found.args.copyFrom(n.args);
                    return true;
                }
            return false;
        });
        return found;
    }
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const Note& n : notes_) out.push_back(n.name);
        return out;
    }
    int count(const std::string& name) {
        // Takes no lock here, because names() locks the same non-recursive mutex.
        int c = 0;
        for (const auto& n : names()) c += n == name;
        return c;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Numbering starts over: after this, nth 0 is the next note to arrive.
        notes_.clear();
    }

private:
    IJxDeviceLib* library_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Note> notes_;
};

inline KaWebServiceConfig configFor(const std::string& host, const std::string& caFile) {
    KaWebServiceConfig c;
    c.host = host.c_str();
    c.apiKey = "0123456789abcdef0123456789abcdef";
    c.caFile = caFile.c_str();
    c.appName = "Kasmo Edit";
    c.appVersion = "1.11";
    return c;
}

}  // namespace updatetest
