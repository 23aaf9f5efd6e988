/*
 * Gives a test its own uniquely named folder for files, with helpers that take names relative to
 * it, and deletes the whole tree when the object goes out of scope.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A fresh folder under the temporary folder, removed with its contents.
class FilesTempFolder {
public:
    FilesTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kasmo-corelib-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable string.
        path_ = ::mkdtemp(pattern.data());
    }
    ~FilesTempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void mkdir(const std::string& name) const { std::filesystem::create_directories(path_ + "/" + name); }

private:
    std::string path_;
};
