/*
 * Finds a named section in an ELF file by reading the file directly, and returns its content as a
 * fixed-size record. Both public readers go through readRecord, which checks the file magic, loads
 * the section headers for the file's class, then looks the name up in the section name table.
 * Offsets and sizes come from the file, so they are checked or bounded before use.
 */
#include "platform/modules/ModuleVersion.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/modules/Module.h"

namespace platform::modules {

namespace {

struct Section {
    uint32_t name;
    uint64_t offset;
    uint64_t size;
};

// Reads `size` bytes at `offset`; false when the file is shorter.
bool readAt(std::ifstream& f, uint64_t offset, void* out, uint64_t size)
{
    // A read that ran past the end leaves error flags set, which would make the next seek and read
    // fail.
    f.clear();
    f.seekg(std::streamoff(offset));
    f.read(static_cast<char*>(out), std::streamsize(size));
    return f.good() || (f.gcount() == std::streamsize(size) && size > 0);
}

// The 32-bit and 64-bit headers share field names but not widths, so one body serves both and
// widens the values into Section.
template <class Ehdr, class Shdr>
bool readSections(std::ifstream& f, std::vector<Section>& sections, uint16_t& strIndex)
{
    Ehdr eh;
    // The entry size must equal Shdr because the table is read as one array. The limit of 4096
    // entries bounds the allocation.
    if (!readAt(f, 0, &eh, sizeof eh) || eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 ||
        eh.e_shnum > 4096)
        return false;
    std::vector<Shdr> sh(eh.e_shnum);
    if (!readAt(f, eh.e_shoff, sh.data(), sizeof(Shdr) * sh.size()))
        return false;
    for (const Shdr& s : sh)
        sections.push_back({s.sh_name, uint64_t(s.sh_offset), uint64_t(s.sh_size)});
    strIndex = eh.e_shstrndx;
    // The caller indexes the sections with this value, so it must lie inside the list.
    return strIndex < sections.size();
}

}  // namespace

namespace {

template <class Record>
uint32_t readRecord(const char* path, const char* sectionName, uint32_t magic, Record* out)
{
    if (!path || !out)
        return kErrorFileNotFound;
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return kErrorFileNotFound;
    unsigned char ident[EI_NIDENT] = {};
    if (!readAt(f, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return kErrorBadFormat;
    std::vector<Section> sections;
    uint16_t strIndex = 0;
    bool ok = ident[EI_CLASS] == ELFCLASS64
                  ? readSections<Elf64_Ehdr, Elf64_Shdr>(f, sections, strIndex)
                  : readSections<Elf32_Ehdr, Elf32_Shdr>(f, sections, strIndex);
    if (!ok)
        return kErrorBadFormat;
    const Section& names = sections[strIndex];
    // At most 16 MiB, so a bad size cannot demand a huge allocation.
    if (names.size == 0 || names.size > (1u << 24))
        return kErrorBadFormat;
    std::string table(size_t(names.size), '\0');
    if (!readAt(f, names.offset, table.data(), names.size))
        return kErrorBadFormat;
    for (const Section& s : sections) {
        // The offset is checked first. The string's own terminator then stops the comparison even
        // if the table lacks a final NUL.
        if (s.name >= table.size() || std::strcmp(table.c_str() + s.name, sectionName) != 0)
            continue;
        if (s.size != sizeof(Record))
            return kErrorResourceTypeNotFound;
        // Read into a local, so the caller's record stays untouched unless magic and size both
        // match.
        Record r;
        if (!readAt(f, s.offset, &r, sizeof r) || r.magic != magic ||
            r.size != sizeof r)
            return kErrorResourceTypeNotFound;
        *out = r;
        return 0;
    }
    return kErrorResourceTypeNotFound;
}

}  // namespace

uint32_t getFileVersionInfo(const char* path, ModuleVersionRecord* out)
{
    return readRecord(path, ".kasmo_version", kModuleVersionMagic, out);
}

uint32_t getFileVersionStrings(const char* path, ModuleVersionStrings* out)
{
    ModuleVersionStrings r;
    const uint32_t status = readRecord(path, ".kasmo_vstrings", kModuleStringsMagic, &r);
    if (status != 0)
        return status;
    // Never hand out a string without its NUL.
    r.productName[sizeof r.productName - 1] = 0;
    r.internalName[sizeof r.internalName - 1] = 0;
    *out = r;
    return 0;
}

}  // namespace platform::modules
