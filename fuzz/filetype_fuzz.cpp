// Any bytes as a dropped or opened file: its kind by content, from memory
// and from a file, which must agree.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/KaShell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    static char folder[] = "/tmp/filetype-fuzz-XXXXXX";
    static const bool ready = [] {
        if (!mkdtemp(folder)) return false;
        std::atexit([] { std::error_code ec; std::filesystem::remove_all(folder, ec); });
        return true;
    }();
    if (!ready) std::abort();
    const int32_t kind = probeFileBytes(data, size);
    if (kind < 2 || kind > 6) std::abort();
    const std::string path = std::string(folder) + "/file";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (probeFileType(JxString(path.c_str())) != kind) std::abort();
    return 0;
}
