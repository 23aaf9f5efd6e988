// Bytes a later start might send on the single-instance socket, cut into
// arbitrary reads, and the same bytes as a command line split at NULs.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/KaShell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1u << 16) return 0;
    // The first byte picks the read sizes.
    const size_t step = 1 + data[0] % 64;
    std::vector<uint8_t> buffer;
    JxString path;
    bool error = false;
    size_t consumed = 0;
    for (size_t at = 1; at < size && !error; at += step) {
        const size_t n = std::min(step, size - at);
        buffer.insert(buffer.end(), data + at, data + at + n);
        while (decodeHandover(buffer, &path, &error)) {
            // What arrives is at most what was sent and never holds a NUL.
            if (path.byteLength() > size) std::abort();
            if (std::memchr(path.cString(), 0, path.byteLength())) std::abort();
            // Sent again, it decodes to the same text.
            std::vector<uint8_t> again = encodeHandover(path);
            JxString back;
            bool againError = false;
            if (!decodeHandover(again, &back, &againError) || back != path || !again.empty()) std::abort();
            ++consumed;
        }
    }
    (void)consumed;

    // An argument list: the pieces between NULs.
    std::vector<std::string> args{"KasmoEdit"};
    std::string current;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    const JxString file = fileArgument(static_cast<int>(argv.size()), argv.data());
    if (!file.isEmpty() && file != argv[1]) std::abort();
    if (file.length() >= 2048) std::abort();
    return 0;
}
