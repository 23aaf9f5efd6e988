// Node archive reader: any file must either be refused or read node by
// node without crashing or allocating beyond what the file can justify;
// an update of an archive that opened must leave a readable archive.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "corelib/files/JxFileArchive.h"

namespace {

class FuzzArchive : public JxFileArchive {
public:
    using JxFileArchive::JxFileArchive;
    uint32_t count() const { return nodes_.count(); }
    int32_t idAt(uint32_t i) const { return nodes_.at(i).id; }
};

const std::string& path() {
    static const std::string p = (std::filesystem::temp_directory_path() /
                                  ("kasmo_archive_fuzz_" + std::to_string(getpid()) + ".kab"))
                                     .string();
    // Registered once p is made, so it runs before p goes.
    static const int removeAtExit = std::atexit([] { std::remove(p.c_str()); });
    (void)removeAtExit;
    return p;
}

void readAll(FuzzArchive& a) {
    JxBuffer out;
    for (uint32_t i = 0; i < a.count(); ++i)
        a.readNode(a.idAt(i), out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream f(path(), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    {
        FuzzArchive a(path().c_str());
        if (a.open(JxFileArchive::kModeRead) != 0)
            return 0;
        readAll(a);
        a.close();
    }
    {
        FuzzArchive a(path().c_str());
        if (a.open(JxFileArchive::kModeUpdate) != 0)
            __builtin_trap();   // it just opened for reading
        uint32_t before = a.count();
        JxBuffer extra("added", 5);
        if (a.writeNode(0x7EEE, extra, JxFileArchive::kCompressionZlib) != 0 || a.close() != 0)
            __builtin_trap();
        FuzzArchive b(path().c_str());
        JxBuffer out;
        if (b.open(JxFileArchive::kModeRead) != 0 || b.count() != before + 1 ||
            b.readNode(0x7EEE, out) != 0 || out.length() != 5)
            __builtin_trap();
        readAll(b);
    }
    return 0;
}
