/*
 * Finds the res folder beside the running executable through Linux's /proc/self/exe link, or gives
 * an empty string when that link cannot be read.
 */
#include "ResourcePaths.h"

#include <unistd.h>

#include <filesystem>

namespace restest {

std::string assembledRes() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = '\0';
    return (std::filesystem::path(self).parent_path() / "res").string();
}

}  // namespace restest
