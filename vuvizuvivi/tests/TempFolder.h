/*
 * Gives a test its own directory for the lifetime of the object, with helpers that join names and
 * write or read whole files in binary mode.
 */
#pragma once
// A fresh folder under the temporary folder, removed with its content.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the X characters in place, so it needs a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "kasmo-drv-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code ec;
        // Restores access in case a test took it away, as the folder could not be emptied
        // otherwise. The calls report through ec instead of throwing from the destructor.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};
