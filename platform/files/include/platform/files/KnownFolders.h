#pragma once

#include <cstdint>
#include <string>

// Well-known folders, after the XDG base-directory and user-directory rules.
namespace platform::files {

enum class KnownFolder {
    Temporary,          // $TMPDIR, else /tmp; the only one returned with a trailing '/'
    CommonTemporary,    // /var/tmp: the system's temporary folder, the same for every user
    AppData,            // $XDG_DATA_HOME, else ~/.local/share
    CommonAppData,      // the first entry of $XDG_DATA_DIRS, else /usr/local/share
    Documents,          // XDG_DOCUMENTS_DIR (environment, then user-dirs.dirs), else ~/Documents
    CommonDocuments,    // XDG_PUBLICSHARE_DIR likewise, else ~/Public
};

// Writes the folder's absolute path to out (untouched on failure). With create
// set a missing folder is made with its parents. kErrorPathNotFound when the
// folder cannot be determined (no home folder, a relative setting).
uint32_t getKnownFolder(KnownFolder folder, bool create, std::string& out);

}  // namespace platform::files
