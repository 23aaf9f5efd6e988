/*
 * Checks the registry through its public functions, first in memory and then with a file in a
 * temporary folder. The fixture returns the process-wide store to an empty in-memory state around
 * each test, so the tests share no keys and leave the default file alone. The first test covers
 * case, order and error codes; the second saves, reloads, damages the file and reloads again.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/registry/Registry.h"
#include "testsupport/TempFolder.h"

namespace {

namespace reg = platform::registry;
using reg::Root;

class Registry : public ::testing::Test {
protected:
    void SetUp() override { reg::useInMemory(); }
    void TearDown() override { reg::useInMemory(); }
};

TEST_F(Registry, KeysValuesAndTheirRules) {
    EXPECT_EQ(reg::createKey(Root::LocalMachine, "SOFTWARE\\ASIO\\One"), reg::kOk);
    // Reuses the two parents made above despite the other case, so the enumeration below finds
    // both subkeys under one key.
    EXPECT_EQ(reg::createKey(Root::LocalMachine, "software\\asio\\Two"), reg::kOk);
    EXPECT_TRUE(reg::keyExists(Root::LocalMachine, "Software\\Asio"));
    EXPECT_FALSE(reg::keyExists(Root::ClassesRoot, "SOFTWARE"));
    std::vector<std::string> names;
    ASSERT_EQ(reg::enumSubkeys(Root::LocalMachine, "SOFTWARE\\ASIO", names), reg::kOk);
    EXPECT_EQ(names, (std::vector<std::string>{"One", "Two"})) << "in the order they were made";
    EXPECT_EQ(reg::deleteKey(Root::LocalMachine, "SOFTWARE\\ASIO"), reg::kAccessDenied) << "it has subkeys";
    EXPECT_EQ(reg::deleteKey(Root::LocalMachine, "SOFTWARE\\ASIO\\Three"), reg::kFileNotFound);

    EXPECT_EQ(reg::setValue(Root::LocalMachine, "SOFTWARE\\Missing", "x", reg::kTypeString, "a", 1),
              reg::kFileNotFound);
    ASSERT_EQ(reg::setValue(Root::LocalMachine, "SOFTWARE\\ASIO\\One", "Name", reg::kTypeString, "abc", 3), reg::kOk);
    // The name differs in case alone, so this replaces type and bytes of the value above. The
    // explicit length carries the zero byte.
    ASSERT_EQ(reg::setValue(Root::LocalMachine, "SOFTWARE\\ASIO\\One", "NAME", reg::kTypeBinary, "\0\1", 2), reg::kOk);
    char buf[8] = {};
    // One byte less than the value needs, to get kMoreData and the size 2.
    uint32_t len = 1;
    uint32_t type = 0;
    EXPECT_EQ(reg::queryValue(Root::LocalMachine, "SOFTWARE\\ASIO\\One", "name", &type, buf, &len), reg::kMoreData);
    EXPECT_EQ(len, 2u);
    len = sizeof buf;
    ASSERT_EQ(reg::queryValue(Root::LocalMachine, "SOFTWARE\\ASIO\\One", "name", &type, buf, &len), reg::kOk);
    EXPECT_EQ(type, reg::kTypeBinary) << "one value per name, whatever its case";
    EXPECT_EQ(std::string(buf, len), std::string("\0\1", 2));
    EXPECT_EQ(reg::deleteValue(Root::LocalMachine, "SOFTWARE\\ASIO\\One", "Name"), reg::kOk);
    EXPECT_EQ(reg::queryValue(Root::LocalMachine, "SOFTWARE\\ASIO\\One", "Name", nullptr, buf, &len), reg::kFileNotFound);
    EXPECT_EQ(reg::deleteKey(Root::LocalMachine, "SOFTWARE\\ASIO\\One"), reg::kOk);
    EXPECT_EQ(reg::createKey(Root::LocalMachine, std::string(2000, 'k')), reg::kInvalidParameter);
}

TEST_F(Registry, TheFileKeepsEverythingAndSurvivesDamage) {
    testsupport::TempFolder folder{"reg"};
    const std::string file = folder / "registry.txt";
    reg::useFile(file);
    // Six bytes with a space, '%', line feed and 0xFF, which would break a line of the file
    // unescaped; they are stored as a%20b%25%0A%FF.
    const std::string odd = std::string("a b%\n\xff", 6);
    ASSERT_EQ(reg::createKey(Root::ClassesRoot, "CLSID\\{X} y"), reg::kOk);
    ASSERT_EQ(reg::setValue(Root::ClassesRoot, "CLSID\\{X} y", odd, reg::kTypeString, odd.data(), 6), reg::kOk);
    // Empty name and empty data use the two placeholders of the format, '%' and '-'.
    ASSERT_EQ(reg::setValue(Root::ClassesRoot, "CLSID\\{X} y", "", reg::kTypeString, "", 0), reg::kOk);
    const std::string before = reg::dump();
    reg::useInMemory();
    EXPECT_EQ(reg::dump(), "");
    reg::useFile(file);
    EXPECT_EQ(reg::dump(), before);
    char buf[16];
    uint32_t len = sizeof buf;
    ASSERT_EQ(reg::queryValue(Root::ClassesRoot, "CLSID\\{X} y", odd, nullptr, buf, &len), reg::kOk);
    EXPECT_EQ(std::string(buf, len), odd);

    // Damaged lines are skipped; what parses is kept.
    {
        std::ofstream out(file, std::ios::app);
        // Four lines are refused: a V line with too few fields, an unknown root, the digit G, and
        // a lone word. The key Ok and its value w remain.
        out << "V orphan?\nK HKXX foo\nK HKLM SOFTWARE\\Ok\nV v 1 4G\nV w 4 01000000\ngarbage\n";
    }
    reg::useFile(file);
    EXPECT_TRUE(reg::keyExists(Root::LocalMachine, "SOFTWARE\\Ok"));
    len = sizeof buf;
    EXPECT_EQ(reg::queryValue(Root::LocalMachine, "SOFTWARE\\Ok", "w", nullptr, buf, &len), reg::kOk);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(reg::queryValue(Root::LocalMachine, "SOFTWARE\\Ok", "v", nullptr, buf, &len), reg::kFileNotFound);
    // The nonsense line counts as one and does not end key A, so the value after it still finds
    // its key.
    EXPECT_EQ(reg::load("K HKLM A\nnonsense\nV x 1 41\n"), 1u);
}

}  // namespace
