/*
 * Exercises the update of the program itself, from the served image to the process started from
 * it. The images are mostly small shell scripts, so a marker file in the test's folder proves that
 * one ran and from where. Each test serves its table, starts the manager, registers the program
 * and only then calls updateApp. Its return value of 0 says nothing about the outcome, which is
 * read from UM_AppComponentUpdate_Completed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "ManagerRig.h"
#include "testsupport/Eventually.h"

using namespace updatetest;

namespace {

namespace fs = std::filesystem;

std::string base64(const std::string& bytes) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to uint8_t matter where char is signed: a byte of 0x80 or more would otherwise
        // extend its sign over the higher bits.
        const uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
    }
    // One or two bytes are left over. "M" is 0x4D, giving the indices 19 and 16 and so "TQ=="; a
    // second byte would fill the third letter and leave a single "=".
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Escapes only quotes, backslashes and newlines; other control characters would make the JSON
// invalid, so callers must not pass them.
std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Until the file holds a whole line: the shell creates it before it writes.
bool waitForFile(const std::string& path) {
    auto whole = [&] {
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        return !text.empty() && text.back() == '\n';
    };
    return testsupport::eventually(whole);
}

// The program's own update: its temporary folder's path has a space, and a
// program named like the path's first word waits to be started by mistake.
struct Installer : ManagerRig {
    testsupport::TempFolder base{"kasmo-inst"};
    std::string temporary = base / "tmp dir";
    // Held by pointer because the variable has to change partway through SetUp, not at
    // construction.
    std::unique_ptr<testsupport::ScopedEnv> tmpdir;

    void SetUp() override {
        ManagerRig::SetUp();   // the shared authority is made before TMPDIR moves
        fs::create_directory(temporary);
        // Split at its space, the path "tmp dir/..." would name this script as the command, and
        // decoy-ran would give that away.
        base.write("tmp", "#!/bin/sh\necho decoy > '" + (base / "decoy-ran") + "'\n");
        fs::permissions(base / "tmp", fs::perms::owner_all);
        tmpdir = std::make_unique<testsupport::ScopedEnv>("TMPDIR", temporary.c_str());
    }
    // image7 goes into the table unescaped, so it must already be a complete JSON string with its
    // quotes. This replaces the service that SetUp started.
    void serve(const std::string& image7) {
        startService(std::string(R"({"lists": {"55:": {"releases": [{"version": "1.12", "id": 7, "release_date_unix": 2},
                                                                    {"version": "1.11", "id": 6, "release_date_unix": 1}]}},
                                     "images": {"7": )") + image7 + R"(, "6": "#!/bin/sh\n"}})");
        startWithDelegate();
        registerApp();
    }
};

TEST_F(Installer, DownloadedInstallerStartsFromAPrivateFolderWhosePathHasASpace) {
    const std::string marker = base / "installer-ran";
    // $0 is the path the script was started by, and echo ends it with the newline waitForFile
    // looks for.
    serve(jsonText("#!/bin/sh\necho \"$0\" > '" + marker + "'\n"));
    ASSERT_EQ(manager.updateApp(0xA6A60000), 0);
    const Note done = delegate.waitFor("UM_AppComponentUpdate_Completed");
    EXPECT_EQ(done.args["result"].toInt32(), 0);
    EXPECT_EQ(done.args["version"].toUInt32(), 0x01120000u);
    EXPECT_EQ(done.args["handle"].toUInt32(), 0xA6A60000u);
    // The installer is a process of its own, so the marker may appear after the notification.
    ASSERT_TRUE(waitForFile(marker));

    // It ran as itself, from a folder of its own under the temporary folder.
    std::ifstream in(marker);
    std::string ran((std::istreambuf_iterator<char>(in)), {});
    while (!ran.empty() && ran.back() == '\n') ran.pop_back();
    const fs::path image(ran);
    EXPECT_EQ(image.filename(), "UM_InstallerImage");
    // Two levels up, because the image sits in a folder made for it inside the temporary one.
    EXPECT_EQ(image.parent_path().parent_path(), fs::path(temporary));
    struct stat st {};
    ASSERT_EQ(::stat(image.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(base / "decoy-ran"));
    const auto downloads = service->requestsTo("/getrelease");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].value("rid"), "7");
}

TEST_F(Installer, ImageTheSystemCannotStartIsMinus2010) {
    std::ifstream program(KASMO_BAD_INTERPRETER, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(program)), {});
    // A program file that could not be opened would read as empty and test something else.
    ASSERT_FALSE(bytes.empty());
    // Program bytes cannot stand in JSON text as they are, hence the base64 form.
    serve("\"base64:" + base64(bytes) + "\"");
    ASSERT_EQ(manager.updateApp(0xA6A60000), 0);
    EXPECT_EQ(delegate.waitFor("UM_AppComponentUpdate_Completed").args["result"].toInt32(), -2010);
}

TEST_F(Installer, RefusalsBeforeAnyDownload) {
    serve("\"#!/bin/sh\\n\"");
    const struct {
        uint32_t handle;
        uint32_t version;   // 0: the latest
        int32_t result;
    } cases[] = {
        {0x1234, 0, -2002},
        {0xA6A60000, 0x05000000, -2009},
    };
    // Refusals are announced too, so the nth case reads the nth notification.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        ASSERT_EQ(c.version ? manager.updateApp(c.handle, c.version) : manager.updateApp(c.handle), 0);
        EXPECT_EQ(delegate.waitFor("UM_AppComponentUpdate_Completed", n++).args["result"].toInt32(), c.result);
    }
    EXPECT_EQ(imageRequests(), 0);
}

TEST_F(ManagerRig, ApplicationNotYetSynchronisedIsMinus2006) {
    // No releases for the program: it is registered but never in sync.
    startService(R"({"lists": {}})");
    startWithDelegate();
    registerApp();
    ASSERT_EQ(manager.updateApp(0xA6A60000), 0);
    EXPECT_EQ(delegate.waitFor("UM_AppComponentUpdate_Completed").args["result"].toInt32(), -2006);
}

}  // namespace
