#pragma once

// xdotool driven step by step from the main loop, for tests that need the
// loop to keep running between pointer moves (a drag runs its own loop).

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace xgtest {

// A child process with its standard output read line by line; ended by its
// process id.
class Child {
public:
    bool start(const std::vector<std::string>& argv) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            return false;
        }
        fd_ = fds[0];
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        return true;
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    bool running() {
        if (pid_ <= 0 || exited_) return false;
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }
    // What the child printed so far.
    const std::string& output() {
        char buf[512];
        ssize_t n;
        while (fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0) out_.append(buf, size_t(n));
        return out_;
    }
    bool printed(const std::string& line) { return output().find(line + "\n") != std::string::npos; }
    // The drag helper: the motions it has taken since its last press.
    int motionsSincePress() {
        const std::string& out = output();
        const size_t press = out.rfind(" press\n");
        if (press == std::string::npos) return -1;
        int n = 0;
        for (size_t at = out.find(" motion\n", press); at != std::string::npos; at = out.find(" motion\n", at + 1)) ++n;
        return n;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
    std::string out_;
};

// xdotool steps, each run once the one before has ended and its condition
// holds; a step without a command runs its action instead.
class Steps {
public:
    struct Step {
        std::function<bool()> ready;
        std::string xdotool;
        std::function<void()> action;
    };
    void add(std::function<bool()> ready, std::string xdotool) { steps_.push_back({ready, xdotool, nullptr}); }
    void act(std::function<bool()> ready, std::function<void()> action) { steps_.push_back({ready, "", action}); }
    void start() { source_ = g_timeout_add(5, &Steps::tick, this); }
    ~Steps() {
        if (source_ != 0) g_source_remove(source_);
    }
    bool finished() { return next_ == steps_.size() && (!child_ || !child_->running()); }
    size_t reached() const { return next_; }

private:
    static gboolean tick(gpointer p) {
        auto* s = static_cast<Steps*>(p);
        if (s->child_ && s->child_->running()) return G_SOURCE_CONTINUE;
        if (s->next_ >= s->steps_.size()) return G_SOURCE_CONTINUE;
        Step& step = s->steps_[s->next_];
        if (step.ready && !step.ready()) return G_SOURCE_CONTINUE;
        ++s->next_;
        if (step.action) {
            step.action();
        } else {
            s->child_ = std::make_unique<Child>();
            std::vector<std::string> argv = {"xdotool"};
            size_t at = 0;
            while (at < step.xdotool.size()) {
                size_t sp = step.xdotool.find(' ', at);
                if (sp == std::string::npos) sp = step.xdotool.size();
                if (sp > at) argv.push_back(step.xdotool.substr(at, sp - at));
                at = sp + 1;
            }
            s->child_->start(argv);
        }
        return G_SOURCE_CONTINUE;
    }
    std::vector<Step> steps_;
    size_t next_ = 0;
    std::unique_ptr<Child> child_;
    guint source_ = 0;
};

}  // namespace xgtest
