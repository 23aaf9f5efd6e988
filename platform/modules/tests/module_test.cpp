/*
 * Exercises the module loader and the version reader on two real ELF files, the small test library
 * and this test program itself. The two carry different version numbers, so a result shows which
 * file was read. Failure cases use missing paths and small files written to the temporary
 * directory, which the tests remove again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/modules/Module.h"
#include "platform/modules/ModuleVersion.h"

using namespace platform::modules;

// The test program carries a record of its own, and version strings.
KASMO_MODULE_VERSION(2, 3, 4, 5);
KASMO_MODULE_VERSION_STRINGS("Modules Test", "com.example.modulestest");

TEST(Modules, LoadsCallsAndNamesALibrary)
{
    ModuleHandle h = nullptr;
    ASSERT_EQ(loadLibrary(KASMO_TEST_MODULE, &h), 0u);
    ASSERT_NE(h, nullptr);
    void* fn = nullptr;
    ASSERT_EQ(getProcAddress(h, "kasmoTestModuleAnswer", &fn), 0u);
    EXPECT_EQ(reinterpret_cast<int (*)()>(fn)(), 42);
    // fn still holds the address found before, so the null check after this shows that a failed
    // lookup clears it.
    EXPECT_EQ(getProcAddress(h, "noSuchExport", &fn), kErrorProcNotFound);
    EXPECT_EQ(fn, nullptr);

    std::string name;
    ASSERT_EQ(getModuleFileName(h, name), 0u);
    // Compared with the canonical path, since the returned name has its symbolic links resolved.
    EXPECT_EQ(std::filesystem::path(name), std::filesystem::canonical(KASMO_TEST_MODULE));
    EXPECT_EQ(freeLibrary(h), 0u);
}

TEST(Modules, LoadFailures)
{
    // A non-null start value proves that the failed load resets the handle.
    ModuleHandle h = reinterpret_cast<ModuleHandle>(1);
    EXPECT_EQ(loadLibrary("/no/such/library.so", &h), kErrorModNotFound);
    EXPECT_EQ(h, nullptr);
    std::string text = std::string(::testing::TempDir()) + "platform_modules_not_a_library.so";
    std::ofstream(text) << "plain text";
    // The file exists but is not a library, which must give a different error from a missing path.
    EXPECT_EQ(loadLibrary(text.c_str(), &h), kErrorBadFormat);
    EXPECT_EQ(freeLibrary(nullptr), kErrorInvalidHandle);
    std::remove(text.c_str());
}

TEST(Modules, ReadsVersionRecordsOfLibrariesAndPrograms)
{
    ModuleVersionRecord r{};
    ASSERT_EQ(getFileVersionInfo(KASMO_TEST_MODULE, &r), 0u);
    EXPECT_EQ(r.productVersion[0], 1);
    EXPECT_EQ(r.productVersion[1], 95);
    EXPECT_EQ(r.productVersion[2], 3);
    EXPECT_EQ(r.productVersion[3], 27);

    std::string self;
    // A null handle names the running program, whose own record is 2, 3, 4, 5.
    ASSERT_EQ(getModuleFileName(nullptr, self), 0u);
    ASSERT_EQ(getFileVersionInfo(self.c_str(), &r), 0u);
    EXPECT_EQ(r.fileVersion[0], 2);
    EXPECT_EQ(r.fileVersion[3], 5);
}

TEST(Modules, ReadsVersionStringsOfPrograms)
{
    std::string self;
    ASSERT_EQ(getModuleFileName(nullptr, self), 0u);
    ModuleVersionStrings s{};
    ASSERT_EQ(getFileVersionStrings(self.c_str(), &s), 0u);
    EXPECT_STREQ(s.productName, "Modules Test");
    EXPECT_STREQ(s.internalName, "com.example.modulestest");

    // The test module has a record but no strings.
    EXPECT_EQ(getFileVersionStrings(KASMO_TEST_MODULE, &s), kErrorResourceTypeNotFound);
}

TEST(Modules, VersionReaderRefusesOtherFiles)
{
    ModuleVersionRecord r{};
    EXPECT_EQ(getFileVersionInfo("/no/such/file", &r), kErrorFileNotFound);
    std::string text = std::string(::testing::TempDir()) + "platform_modules_plain.txt";
    std::ofstream(text) << "hello";
    EXPECT_EQ(getFileVersionInfo(text.c_str(), &r), kErrorBadFormat);
    // A truncated ELF header must be refused, not read past.
    std::string cut = std::string(::testing::TempDir()) + "platform_modules_cut.so";
    {
        std::ifstream in(KASMO_TEST_MODULE, std::ios::binary);
        // 40 bytes hold the full 16-byte identification but not a whole header (52 or 64 bytes),
        // so the magic check passes and the header read is what must fail.
        std::string head(40, '\0');
        in.read(head.data(), 40);
        std::ofstream(cut, std::ios::binary) << head;
    }
    EXPECT_EQ(getFileVersionInfo(cut.c_str(), &r), kErrorBadFormat);
    std::remove(text.c_str());
    std::remove(cut.c_str());
}
