#pragma once

// A fresh folder under the temporary folder for one test, removed with
// everything in it when the object goes.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/Command.h"

namespace testsupport {

class TempFolder {
public:
    // prefix names the folder (prefix-XXXXXX) so a leftover tells whose it was.
    explicit TempFolder(const std::string& prefix = "kasmo") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    // Gives the owner its rights back first: a test may have made folders read-only.
    ~TempFolder() {
        if (path_.empty()) return;
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        // Each folder is opened up before the walk enters it.
        for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Replaces the file name with bytes.
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(*this / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(*this / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The content of file name; empty when it cannot be read.
    std::string read(const std::string& name) const {
        std::ifstream in(*this / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<uint8_t> readBytes(const std::string& name) const {
        const std::string s = read(name);
        return std::vector<uint8_t>(s.begin(), s.end());
    }
    void mkdir(const std::string& name) const { std::filesystem::create_directories(*this / name); }

    // Runs command in this folder, its errors discarded; see runCommand.
    int run(const std::string& command, std::string* out = nullptr) const {
        CommandResult r = runCommand("(" + command + ") 2>/dev/null", path_);
        if (out) *out = std::move(r.output);
        return r.status;
    }

private:
    std::string path_;
};

}  // namespace testsupport
