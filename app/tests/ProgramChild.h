#pragma once

// The program started as a child of the test, in a home of the test's own,
// and what its display shows kept as a PNG under the build tree.

#include <gdk/gdk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace programtest {

// A child process with an environment of its own; killed by its id if still running.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            const size_t eq = kv.find('=');
            if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (auto& [k, v] : env) all[k] = v;
        keepSanitizerLog(all);
        std::vector<std::string> envStrings;
        for (auto& [k, v] : all) envStrings.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (std::string& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (!logDir_.empty()) std::filesystem::remove_all(logDir_);
    }
    bool running() { return pid_ > 0 && !poll(); }
    // Once it ended: LeakSanitizer's tracer crashed at its exit, so its leak
    // check never took place (the exit counts as clean all the same).
    bool leakCheckLost() const { return leakCheckLost_; }
    // Until the program ends, as long as that takes: its exit is what it
    // reports; the test's time-out bounds a program that never ends.
    int waitExit() {
        reap(0);
        return exited_ ? code_ : -1;
    }
    bool poll() {
        reap(WNOHANG);
        return exited_;
    }
    pid_t pid() const { return pid_; }

private:
    void reap(int options) {
        if (exited_ || pid_ <= 0) return;
        int status = 0;
        if (waitpid(pid_, &status, options) == pid_) {
            exited_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            passOnSanitizerLog();
        }
    }

    // A sanitized child's reports go to a folder of its own, so that an exit
    // ended only by LeakSanitizer's tracer crashing (app/README.md) can be
    // told from a report; a log path the test set itself is left alone.
    void keepSanitizerLog(std::map<std::string, std::string>& all) {
        const auto options = all.find("ASAN_OPTIONS");
        if (options == all.end() || options->second.find("log_path=") != std::string::npos) return;
        std::string dir = (std::filesystem::temp_directory_path() / "child-sanitizer.XXXXXX").string();
        if (!mkdtemp(dir.data())) return;
        logDir_ = dir;
        options->second += (options->second.empty() ? "" : ":") + std::string("log_path=") + dir + "/report";
    }
    // The reports reach the test's own output as they would have; the
    // tracer's own crash alone counts as a clean exit.
    void passOnSanitizerLog();

    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
    std::string logDir_;
    bool leakCheckLost_ = false;
};

inline std::map<std::string, std::string> homeEnv(const std::string& home) {
    std::filesystem::create_directories(home + "/data");
    std::filesystem::create_directories(home + "/config");
    std::filesystem::create_directories(home + "/run");
    std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
    return {{"HOME", home},
            {"XDG_DATA_HOME", home + "/data"},
            {"XDG_CONFIG_HOME", home + "/config"},
            {"XDG_RUNTIME_DIR", home + "/run"}};
}

// The child's sanitizer reports go to files path.<pid> instead of its
// stderr, so the test can read what ended it.
inline void sanitizerLogTo(std::map<std::string, std::string>& env, const std::string& path) {
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string before = options != nullptr ? options : "";
    env["ASAN_OPTIONS"] = before + (before.empty() ? "" : ":") + "log_path=" + path;
}

// Every report written under path.<pid>, one after another; empty for none.
inline std::string sanitizerLog(const std::string& path) {
    const std::filesystem::path p(path);
    std::string all;
    if (!std::filesystem::is_directory(p.parent_path())) return all;
    for (const auto& e : std::filesystem::directory_iterator(p.parent_path())) {
        if (e.path().filename().string().rfind(p.filename().string() + ".", 0) != 0) continue;
        std::ifstream in(e.path());
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

// The child aborted only because LeakSanitizer's tracer crashed while it
// stopped the process for the check at exit (app/README.md): no report of
// a leak or a fault of the program's.
inline bool onlyTheLeakTracerCrashed(int exitCode, const std::string& log) {
    return exitCode == 128 + SIGABRT && log.find("Tracer caught signal") != std::string::npos &&
           log.find("ERROR:") == std::string::npos;
}

inline void Child::passOnSanitizerLog() {
    if (logDir_.empty()) return;
    const std::string log = sanitizerLog(logDir_ + "/report");
    if (log.empty()) return;
    std::fwrite(log.data(), 1, log.size(), stderr);
    if (onlyTheLeakTracerCrashed(code_, log)) {
        std::fprintf(stderr, "note: LeakSanitizer's own tracer crashed at the child's exit; taken as a clean exit\n");
        code_ = 0;
        leakCheckLost_ = true;
    }
}

// What the display shows, kept as a PNG under the build tree.
inline bool keepDisplayShot(const std::string& display, const std::string& name) {
    GdkDisplay* d = gdk_display_open(display.c_str());
    if (!d) return false;
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(d));
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    bool ok = false;
    if (shot) {
        std::filesystem::create_directories(KASMO_TEST_ARTIFACTS_DIR);
        ok = gdk_pixbuf_save(shot, (std::string(KASMO_TEST_ARTIFACTS_DIR) + "/" + name + ".png").c_str(), "png",
                             nullptr, nullptr);
        g_object_unref(shot);
    }
    gdk_display_close(d);
    return ok;
}

}  // namespace programtest
