// The librarian worker's staging folders: its own goes with it, and those of
// processes that ended without destroying their worker go when a worker starts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "librarian/KaLibrarianWorker.h"
#include "testsupport/TempFolder.h"

namespace {

// The id of a process that has ended (and been reaped).
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace

TEST(LibrarianWorkerStaging, FoldersOfEndedProcessesGoAtStartTheOwnOneAtTheEnd) {
    namespace fs = std::filesystem;
    testsupport::TempFolder temp("staging");
    ASSERT_FALSE(temp.path().empty());
    const std::string ended = std::to_string(endedProcess());
    const std::string own = std::to_string(::getpid());
    const char* const gone[] = {"-0", "-7"};
    for (const char* n : gone) {
        fs::create_directory(temp / ("KasmoEdit-staging-" + ended + n));
        temp.write("KasmoEdit-staging-" + ended + n + "/staged.wav", std::string("RIFF"));
    }
    // A live process's folder (this one's, and init's), names that are no
    // staging folder and a file of the same name stay.
    const std::string kept[] = {"KasmoEdit-staging-" + own + "-99", "KasmoEdit-staging-1-0",
                                "KasmoEdit-staging-x-0", "KasmoEdit-staging-" + ended, "Other-" + ended + "-0"};
    for (const std::string& k : kept) fs::create_directory(temp / k);
    temp.write("KasmoEdit-staging-" + ended + "-1", std::string("a file"));

    std::string staging;
    {
        KaLibrarianWorker worker(nullptr, JxString(temp.path().c_str()));
        staging = worker.stagingFolder().cString();
        for (const char* n : gone) EXPECT_FALSE(fs::exists(temp / ("KasmoEdit-staging-" + ended + n))) << n;
        for (const std::string& k : kept) EXPECT_TRUE(fs::is_directory(temp / k)) << k;
        EXPECT_TRUE(fs::is_regular_file(temp / ("KasmoEdit-staging-" + ended + "-1")));
        ASSERT_FALSE(staging.empty());
        EXPECT_EQ(fs::path(staging).parent_path().filename().string().rfind("KasmoEdit-staging-" + own + "-", 0), 0u);
        std::ofstream(staging + "staged.aif") << "FORM";
    }
    EXPECT_FALSE(fs::exists(staging)) << "a worker that ends removes its folder";
}
