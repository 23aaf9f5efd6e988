/*
 * Keeps one running instance per folder and passes a file path from a later start to it. The lock
 * decides who is first: acquire takes it, and only then may listen open the socket. A start whose
 * acquire fails can use handOver, which sends one message and waits for a one-byte answer. On the
 * listening side GLib's main loop drives onAccept for new connections and onClientData for their
 * bytes, until a message is complete. release undoes all of this and also runs in the destructor.
 */
#include "app/KaSingleInstance.h"

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/KaShell.h"

// Created in onAccept and owned through clients_; freed by onClientData when its connection is
// done, or by release.
struct KaSingleInstance::Client {
    KaSingleInstance* owner;
    int fd;
    unsigned sourceId = 0;
    std::vector<uint8_t> buffer;
};

namespace {
bool sameUser(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}
// A path too long for a socket address (a deep runtime folder) gets a name in
// the abstract namespace made from the whole path instead: both starts derive
// the same one, and no file is left behind. Returns addr's length.
socklen_t fillAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // Strictly less, because the terminating zero has to fit as well.
    if (path.size() < sizeof addr->sun_path) {
        std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
        return sizeof *addr;
    }
    uint64_t hash = 14695981039346656037ull;   // FNV-1a
    for (const unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
    char name[40];
    const int n = std::snprintf(name, sizeof name, "kasmo-edit-%016llx", static_cast<unsigned long long>(hash));
    std::memcpy(addr->sun_path + 1, name, size_t(n));
    // In an abstract name each byte within the length counts, so it stops after the 27 characters
    // instead of covering the whole struct.
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(n));
}
bool isAbstract(const sockaddr_un& addr) { return addr.sun_path[0] == '\0'; }
}  // namespace

std::string KaSingleInstance::runtimeFolder() {
    // An empty variable counts as unset. The fallback carries the user id, so both starts of one
    // user arrive at the same folder.
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
    std::string dir = "/tmp/kasmo-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    return dir;
}

KaSingleInstance::KaSingleInstance(std::string folder) {
    if (folder.empty()) folder = runtimeFolder();
    lockPath_ = folder + "/KasmoEditMutex.lock";
    socketPath_ = folder + "/KasmoEdit.socket";
}

KaSingleInstance::~KaSingleInstance() { release(); }

bool KaSingleInstance::acquire() {
    if (lockFd_ >= 0) return true;
    // The file stays on disk after release: removing it could let two starts lock two different
    // files of the same name. Close on exec keeps a child process from holding the lock on.
    const int fd = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    lockFd_ = fd;
    return true;
}

bool KaSingleInstance::listen(std::function<void(const JxString&)> onHandover) {
    if (lockFd_ < 0 || listenFd_ >= 0) return false;
    sockaddr_un addr;
    const socklen_t addrLen = fillAddress(socketPath_, &addr);
    abstract_ = isAbstract(addr);
    // The lock is ours, so a socket file left here belongs to an instance that died.
    if (!abstract_) unlink(socketPath_.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // The socket file gets its mode from the umask, which the whole process shares, so it is
    // narrowed just around bind.
    const mode_t old = umask(0077);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), addrLen) == 0;
    umask(old);
    if (!bound || ::listen(fd, 8) != 0) {
        close(fd);
        return false;
    }
    listenFd_ = fd;
    onHandover_ = std::move(onHandover);
    // GLib keeps this bare pointer until release removes the source, so the object must stay where
    // it is meanwhile.
    sourceId_ = g_unix_fd_add(fd, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&KaSingleInstance::onAccept), this);
    return true;
}

int KaSingleInstance::onAccept(int fd, unsigned, void* self) {
    auto* owner = static_cast<KaSingleInstance*>(self);
    // Takes the waiting connections one by one until accept4 fails for want of more. With 16
    // clients open, a new one is closed at once.
    for (;;) {
        const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) break;
        if (!sameUser(c) || owner->clients_.size() >= 16) {
            close(c);
            continue;
        }
        auto* client = new Client{owner, c, 0, {}};
        client->sourceId = g_unix_fd_add(c, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                         reinterpret_cast<GUnixFDSourceFunc>(&KaSingleInstance::onClientData),
                                         client);
        owner->clients_.push_back(client);
    }
    return G_SOURCE_CONTINUE;
}

int KaSingleInstance::onClientData(int fd, unsigned, void* data) {
    auto* client = static_cast<Client*>(data);
    KaSingleInstance* owner = client->owner;
    bool done = false;
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            client->buffer.insert(client->buffer.end(), chunk, chunk + n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        done = true;   // end of stream or an error
        break;
    }
    JxString path;
    bool error = false;
    // Tried even after the end of the stream, since the last bytes may have completed the message.
    if (decodeHandover(client->buffer, &path, &error)) {
        // The callback must not call release, which would delete the client still in use here. The
        // answer goes out after it returns.
        if (owner->onHandover_) owner->onHandover_(path);
        const uint8_t ack = 1;
        (void)!write(fd, &ack, 1);
        done = true;
    } else if (error) {
        done = true;
    }
    if (!done) return G_SOURCE_CONTINUE;
    close(fd);
    owner->clients_.erase(std::remove(owner->clients_.begin(), owner->clients_.end(), client), owner->clients_.end());
    delete client;
    return G_SOURCE_REMOVE;
}

bool KaSingleInstance::handOver(const JxString& path, int timeoutMs) {
    sockaddr_un addr;
    const socklen_t addrLen = fillAddress(socketPath_, &addr);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The path goes only to an instance of this user (an abstract name has
    // no folder permissions to keep others from taking it first).
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), addrLen) == 0 && sameUser(fd);
    if (ok) {
        const std::vector<uint8_t> bytes = encodeHandover(path);
        size_t sent = 0;
        while (ok && sent < bytes.size()) {
            // With MSG_NOSIGNAL a peer that has gone gives an error here instead of a SIGPIPE. A
            // partial send continues from sent.
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) sent += static_cast<size_t>(n);
        }
    }
    if (ok) {
        pollfd p{fd, POLLIN, 0};
        uint8_t ack = 0;
        // The timeout covers this wait only. A closed connection reads as 0 bytes and counts as a
        // failure.
        ok = poll(&p, 1, timeoutMs) == 1 && read(fd, &ack, 1) == 1;
    }
    close(fd);
    return ok;
}

void KaSingleInstance::release() {
    for (Client* c : clients_) {
        // The source goes before its descriptor, so the loop never polls a closed one.
        g_source_remove(c->sourceId);
        close(c->fd);
        delete c;
    }
    clients_.clear();
    if (sourceId_) g_source_remove(sourceId_);
    sourceId_ = 0;
    if (listenFd_ >= 0) {
        close(listenFd_);
        // Done while the lock is still held: once it is free, a new instance may have bound a
        // socket at this path, and this would delete it.
        if (!abstract_) unlink(socketPath_.c_str());
    }
    listenFd_ = -1;
    if (lockFd_ >= 0) close(lockFd_);   // closing drops the flock
    lockFd_ = -1;
}
