/*
 * Starts the Python server as a child process, learns its port and process id from its output, and
 * stops it in the destructor.
 */
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

// Runs corelib/tests/data/http_server.py on 127.0.0.1 for the life of the
// object (HTTPS when a certificate and key are given).
class TestHttpServer {
public:
    explicit TestHttpServer(const std::string& certificate = "", const std::string& key = "") {
        // With exec the shell is replaced by Python, so pclose waits for the server itself.
        std::string command = std::string("exec ") + KASMO_PYTHON3 + " " + KASMO_TEST_DATA_DIR +
                              "/http_server.py";
        if (!certificate.empty())
            command += " " + certificate + " " + key;
        pipe_ = popen(command.c_str(), "r");
        // Blocks until the script prints both numbers; anything less sets the port to 0, which
        // running() reports as false.
        if (pipe_ && std::fscanf(pipe_, "%d %d", &port_, &pid_) != 2)
            port_ = 0;
    }
    ~TestHttpServer() {
        // The signal must come first: pclose waits for the child to end and would hang on a server
        // still running.
        if (pid_ > 0)
            kill(static_cast<pid_t>(pid_), SIGTERM);
        if (pipe_)
            pclose(pipe_);
    }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url(const std::string& path, const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    FILE* pipe_ = nullptr;
    int port_ = 0;
    int pid_ = 0;
};
