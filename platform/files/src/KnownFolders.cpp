/*
 * Maps a KnownFolder to a host directory, taking environment settings first and fixed defaults
 * after them. Per-user folders hang off homeFolder, and the documents and public folders may also
 * come from user-dirs.dirs. An empty string means "no answer" between the helpers, and
 * getKnownFolder turns it into kErrorPathNotFound. Directories are made only on request, before
 * out is written.
 */
#include "platform/files/KnownFolders.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileHandle.h"
#include "platform/files/Win32Error.h"

namespace platform::files {

namespace {

std::string envAbsolute(const char* name) {
    const char* v = std::getenv(name);
    // XDG: relative settings are invalid and ignored.
    return (v && v[0] == '/') ? std::string(v) : std::string();
}

std::string homeFolder() {
    std::string home = envAbsolute("HOME");
    if (!home.empty()) return home;
    // Without a usable HOME, the password database entry of the real user decides.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return {};
}

// One XDG user directory: the environment first, then user-dirs.dirs, whose
// lines read NAME="$HOME/sub" or NAME="/absolute".
std::string userDirectory(const char* key, const char* fallback) {
    std::string value = envAbsolute(key);
    if (!value.empty()) return value;
    std::string home = homeFolder();
    if (home.empty()) return {};
    std::string config = envAbsolute("XDG_CONFIG_HOME");
    if (config.empty()) config = home + "/.config";
    // Read through the file layer: a pipe or device there never blocks the start.
    std::string text;
    // The result is not checked: with no text to parse, the loop finds nothing and the fallback
    // under home applies. The read is bounded at 1 MiB.
    readWholeFile((config + "/user-dirs.dirs").c_str(), 1u << 20, text);
    std::istringstream in(text);
    std::string line, prefix = std::string(key) + "=\"";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        std::string v = line.substr(prefix.size());
        // Searching from the end drops the closing quote and whatever follows it.
        // NAME="$HOME/Docs" with home "/home/u" yields "/home/u/Docs".
        size_t quote = v.rfind('"');
        if (quote == std::string::npos) continue;
        v.resize(quote);
        if (v.compare(0, 5, "$HOME") == 0) v = home + v.substr(5);
        if (!v.empty() && v[0] == '/') return v;
    }
    return home + "/" + fallback;
}

std::string firstDataDir() {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    if (dirs && *dirs) {
        std::string all = dirs;
        // Only the first entry counts: "/a:/b" gives "/a". Without a colon, find returns npos and
        // substr takes the whole string.
        std::string first = all.substr(0, all.find(':'));
        if (!first.empty() && first[0] == '/') return first;
    }
    return "/usr/local/share";
}

// Creates missing parents from the top down: for "/a/b" it tries "/a" at i = 2 and "/a/b" at i =
// 4. The mode applies to each directory it makes, less the umask.
uint32_t makePath(const std::string& path, mode_t mode) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? kErrorSuccess : kErrorAlreadyExists;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string prefix = path.substr(0, i);
        // EEXIST is normal for parents already there, and also covers another process creating one
        // at the same moment. The final stat confirms that the result is a directory.
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return win32ErrorFromErrno(errno);
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kErrorSuccess : kErrorPathNotFound;
}

}  // namespace

uint32_t getKnownFolder(KnownFolder folder, bool create, std::string& out) {
    std::string path;
    bool personal = false;
    switch (folder) {
    case KnownFolder::Temporary:
        path = envAbsolute("TMPDIR");
        if (path.empty()) path = "/tmp";
        break;
    case KnownFolder::CommonTemporary: path = "/var/tmp"; break;
    case KnownFolder::AppData: {
        path = envAbsolute("XDG_DATA_HOME");
        if (path.empty()) {
            std::string home = homeFolder();
            if (!home.empty()) path = home + "/.local/share";
        }
        personal = true;
        break;
    }
    case KnownFolder::CommonAppData: path = firstDataDir(); break;
    case KnownFolder::Documents:
        path = userDirectory("XDG_DOCUMENTS_DIR", "Documents");
        personal = true;
        break;
    case KnownFolder::CommonDocuments:
        path = userDirectory("XDG_PUBLICSHARE_DIR", "Public");
        break;
    default: return kErrorInvalidParameter;
    }
    if (path.empty()) return kErrorPathNotFound;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (create) {
        // Per-user folders are created closed to others, shared ones readable by all.
        if (uint32_t e = makePath(path, personal ? 0700 : 0755)) return e;
    }
    // Only the temporary folder is returned with a trailing slash, added after the loop above has
    // stripped any it had; callers can append a name directly.
    if (folder == KnownFolder::Temporary && path != "/") path += '/';
    out = path;
    return kErrorSuccess;
}

}  // namespace platform::files
