#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corelib/text/JxString.h"

// One Kasmo Edit per user: the first start holds a lock file in the user's
// runtime folder and listens on a UNIX socket beside it (an abstract one when
// the folder's path is too long for a socket's); a later start hands its file
// over on that socket and ends.
class KaSingleInstance {
public:
    // folder: where the lock and the socket live ("" picks the user's runtime folder).
    explicit KaSingleInstance(std::string folder = {});
    ~KaSingleInstance();
    KaSingleInstance(const KaSingleInstance&) = delete;
    KaSingleInstance& operator=(const KaSingleInstance&) = delete;

    // True when this process is now the one instance.
    bool acquire();
    // The first instance: listens with a GLib source on the default main
    // context; each path that arrives ("" to only raise) is handed to
    // onHandover on the UI thread, then the sender gets one byte back.
    bool listen(std::function<void(const JxString& path)> onHandover);
    // A later start: sends the path and waits up to timeoutMs for the answer.
    bool handOver(const JxString& path, int timeoutMs);
    void release();

    const std::string& lockPath() const { return lockPath_; }
    const std::string& socketPath() const { return socketPath_; }
    // The user's runtime folder ($XDG_RUNTIME_DIR, else a private folder in /tmp).
    static std::string runtimeFolder();

private:
    struct Client;
    static int onAccept(int fd, unsigned condition, void* self);
    static int onClientData(int fd, unsigned condition, void* client);

    std::string lockPath_;
    std::string socketPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    bool abstract_ = false;   // listening under an abstract name, no socket file
    unsigned sourceId_ = 0;
    std::vector<Client*> clients_;
    std::function<void(const JxString&)> onHandover_;
};
