// Every text the backup and restore dialogs, the status bar and the update
// view look up is in the English table, and where the code carries a default
// text the table says the same, so a missing or drifting entry is caught here
// rather than as an empty message box.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/JxStringTable.h"
#include "corelib/text/JxString.h"

namespace {

struct Lookup {
    std::string source;
    std::string key;
    std::string fallback;   // the code's default text ("" when none)
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The keys of localizedString/localizedFormat calls and of the editor host's
// text calls, with their default texts.
std::vector<Lookup> lookupsIn(const std::string& source) {
    const std::string text = slurp(std::string(KASMO_SOURCE_DIR) + "/" + source);
    static const std::regex call(
        R"re((?:localized(?:String|Format)|\btext)\(\s*"([^"]+)"\s*,\s*"((?:[^"\\]|\\.)*)")re");
    // A failed job's question (no default) and its unit-gone message.
    static const std::regex failed(
        R"re(jobFailed\(\s*\w+\s*,\s*"([^"]+)"\s*,\s*"([^"]+)"\s*,\s*"((?:[^"\\]|\\.)*)")re");
    std::vector<Lookup> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
        out.push_back({source, (*it)[1].str(), (*it)[2].str()});
    for (auto it = std::sregex_iterator(text.begin(), text.end(), failed); it != std::sregex_iterator(); ++it) {
        out.push_back({source, (*it)[1].str(), ""});
        out.push_back({source, (*it)[2].str(), (*it)[3].str()});
    }
    return out;
}

TEST(LibrarianViewsStrings, EveryKeyTheControllersAskForIsInTheEnglishTable) {
    JxStringTable table;
    ASSERT_EQ(0, table.load(JxString(KASMO_SOURCE_DIR "/res/strings/appStrings_eng.json")));
    const struct {
        const char* source;
        size_t atLeast;   // a scan that finds fewer lookups is itself broken
    } sources[] = {
        {"editor/dialogs/src/KaBackupDialogController.cpp", 10},
        {"editor/dialogs/src/KaRestoreDialogController.cpp", 5},
        {"editor/dialogs/src/KaDialogSupport.h", 1},
        {"editor/views/src/KaStatusViewController.cpp", 0},
        {"editor/views/src/KaUpdateViewController.cpp", 18},
    };
    const char* missing = "\x01missing";
    for (const auto& s : sources) {
        SCOPED_TRACE(s.source);
        const std::vector<Lookup> lookups = lookupsIn(s.source);
        EXPECT_GE(lookups.size(), s.atLeast);
        for (const Lookup& l : lookups) {
            const std::string text = table.lookup(l.key.c_str(), missing).cString();
            EXPECT_NE(missing, text) << l.key << " is not in the table";
            EXPECT_FALSE(text.empty()) << l.key;
            if (!l.fallback.empty()) { EXPECT_EQ(l.fallback, text) << l.key; }
        }
    }
}

}  // namespace
