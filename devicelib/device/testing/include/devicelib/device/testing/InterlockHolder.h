#pragma once

// The holder process (devicelib_interlock_holder, named by the test target's
// KASMO_INTERLOCK_HOLDER): started with the test's environment, it holds one
// interlock from its start until it is ended, by its process id, here or when
// this goes.

#include <cerrno>
#include <csignal>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class InterlockHolder {
public:
    // Returns once the holder reported its acquire; name: the interlock's,
    // null for the unit family's.
    explicit InterlockHolder(const char* name = nullptr) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(KASMO_INTERLOCK_HOLDER), const_cast<char*>(name), nullptr};
        if (posix_spawn(&pid_, KASMO_INTERLOCK_HOLDER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        char c;
        while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        status_ = line.empty() ? "none" : line;
    }
    ~InterlockHolder() { end(); }
    InterlockHolder(const InterlockHolder&) = delete;
    InterlockHolder& operator=(const InterlockHolder&) = delete;

    // The acquire's status as the holder printed it; "none" when it printed nothing.
    const std::string& status() const { return status_; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int ws;
        while (::waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string status_;
};
