#pragma once

// Runs the outside reference tools (Debian's python3, coreutils) for tests,
// through std::system and files in a private temporary folder.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace outside {

// One folder per test process, removed when the process ends.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        path = std::filesystem::temp_directory_path() /
               ("kasmo_edlib_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

inline std::filesystem::path scratchDir() {
    static const ScratchDir dir;
    return dir.path;
}

inline std::filesystem::path scratchFile(const std::string& name) { return scratchDir() / name; }

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs command with its standard output going to a file; returns the exit
// status and puts the output into out.
inline int run(const std::string& command, std::string& out) {
    auto file = scratchFile("command_output");
    int rc = std::system((command + " > '" + file.string() + "'").c_str());
    out = readFile(file);
    return rc;
}

// Runs a Python script (written to a file) with the given arguments.
inline int python(const std::string& script, const std::string& args, std::string& out) {
    auto file = scratchFile("script.py");
    writeFile(file, script);
    return run(std::string(KASMO_PYTHON3) + " '" + file.string() + "' " + args, out);
}

}  // namespace outside
