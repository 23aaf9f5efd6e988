#pragma once

// Runs outside commands for tests (Debian's python3, sox, xmllint,
// coreutils) and captures what they print.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace testsupport {

struct CommandResult {
    int status = -1;      // the exit code; -1 when it could not run or was killed
    std::string output;   // its standard output
};

// Quotes text as one word for /bin/sh.
inline std::string shellQuote(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs command under /bin/sh (in folder when one is given) and waits for it.
// Its standard error is left alone: add 2>&1 to capture it too.
inline CommandResult runCommand(const std::string& command, const std::string& folder = {}) {
    CommandResult r;
    const std::string line = folder.empty() ? command : "cd " + shellQuote(folder) + " && " + command;
    FILE* p = ::popen(line.c_str(), "r");
    if (!p) return r;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) r.output.append(chunk, n);
    const int wait = ::pclose(p);
    r.status = wait != -1 && WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return r;
}

// Debian's python3 (the one with msgpack), quoted for the shell.
inline std::string python3() { return shellQuote(KASMO_PYTHON3); }

// Runs script (its text) under Debian's python3 with args appended to the
// command line as they are; the script file is removed afterwards.
inline CommandResult runPython(const std::string& script, const std::string& args = {}) {
    namespace fs = std::filesystem;
    std::random_device rd;
    const fs::path file = fs::temp_directory_path() /
                          ("kasmo-py-" + std::to_string(rd()) + std::to_string(rd()) + ".py");
    std::ofstream(file, std::ios::binary) << script;
    CommandResult r = runCommand(python3() + " " + shellQuote(file.string()) + (args.empty() ? "" : " " + args));
    std::error_code ec;
    fs::remove(file, ec);
    return r;
}

}  // namespace testsupport
