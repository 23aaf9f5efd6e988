#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <memory>
#include <thread>
#include <unistd.h>

#include "testsupport/TempFolder.h"
#include "platform/files/FileHandle.h"
#include "platform/files/Win32Error.h"

using testsupport::TempFolder;

using namespace platform::files;

namespace {

struct Handle {
    FileHandle h = kInvalidFileHandle;
    uint32_t error = 0;
    Handle(const std::string& path, FileAccess a, FileShare s, FileDisposition d) {
        error = openFile(path.c_str(), a, s, d, &h);
    }
    ~Handle() {
        if (h != kInvalidFileHandle) closeFile(h);
    }
};

}  // namespace

TEST(FileHandle, OpenFailuresAreWin32Numbers) {
    TempFolder dir;
    dir.write("f", "x");
    EXPECT_EQ(Handle(dir / "missing", FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting).error,
              kErrorFileNotFound);
    EXPECT_EQ(Handle(dir / "no/f", FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting).error,
              kErrorFileNotFound);
    EXPECT_EQ(Handle(dir / "f/x", FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting).error,
              kErrorPathNotFound);
    EXPECT_EQ(Handle(dir.path(), FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting).error,
              kErrorAccessDenied);
    EXPECT_EQ(Handle(dir / "f", FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::CreateNew).error,
              kErrorFileExists);
    Handle failed(dir / "missing", FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting);
    EXPECT_EQ(failed.h, kInvalidFileHandle);
}

TEST(FileHandle, ShareModesAreEnforcedBetweenOpeners) {
    TempFolder dir;
    dir.write("f", "keep");
    const std::string f = dir / "f";
    {
        Handle r1(f, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting);
        Handle r2(f, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting);
        EXPECT_EQ(r1.error, 0u);
        EXPECT_EQ(r2.error, 0u);
        // A writer that would empty the file is refused without emptying it.
        Handle w(f, FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::CreateAlways);
        EXPECT_EQ(w.error, kErrorSharingViolation);
        EXPECT_EQ(dir.read("f"), "keep");
    }
    {
        Handle w(f, FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::OpenExisting);
        ASSERT_EQ(w.error, 0u);
        EXPECT_EQ(Handle(f, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting).error,
                  kErrorSharingViolation);
        EXPECT_EQ(Handle(f, FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::OpenExisting).error,
                  kErrorSharingViolation);
        // An opener that asks for no lock is not stopped by one.
        EXPECT_EQ(Handle(f, FileAccess::Read, FileShare::All, FileDisposition::OpenExisting).error, 0u);
    }
    // Closing released the lock.
    EXPECT_EQ(Handle(f, FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::CreateAlways).error, 0u);
    EXPECT_EQ(dir.read("f"), "");
}

TEST(FileHandle, SeekRefusesNegativeTargetAndKeepsPosition) {
    TempFolder dir;
    dir.write("f", "0123456789");
    Handle f(dir / "f", FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting);
    ASSERT_EQ(f.error, 0u);
    int64_t pos = -1;
    ASSERT_EQ(seekFile(f.h, 4, SeekOrigin::Begin, &pos), 0u);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(seekFile(f.h, -5, SeekOrigin::Current, &pos), kErrorNegativeSeek);
    EXPECT_EQ(seekFile(f.h, -11, SeekOrigin::End, &pos), kErrorNegativeSeek);
    ASSERT_EQ(seekFile(f.h, 0, SeekOrigin::Current, &pos), 0u);
    EXPECT_EQ(pos, 4);
    ASSERT_EQ(seekFile(f.h, -3, SeekOrigin::End, &pos), 0u);
    EXPECT_EQ(pos, 7);
    char buf[8] = {};
    uint32_t done = 0;
    EXPECT_EQ(readFile(f.h, buf, sizeof buf, &done), 0u);   // the end is not an error
    EXPECT_EQ(std::string(buf, done), "789");
}

TEST(FileHandle, TruncateAtPositionAndSize) {
    TempFolder dir;
    dir.write("f", "0123456789");
    Handle f(dir / "f", FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::OpenExisting);
    ASSERT_EQ(f.error, 0u);
    ASSERT_EQ(seekFile(f.h, 6, SeekOrigin::Begin, nullptr), 0u);
    ASSERT_EQ(setEndOfFile(f.h), 0u);
    int64_t size = 0;
    ASSERT_EQ(fileSize(f.h, &size), 0u);
    EXPECT_EQ(size, 6);
    EXPECT_EQ(dir.read("f"), "012345");
}

// openFile refuses devices, so the descriptor comes from the system itself.
TEST(FileHandle, FullDiskIsReportedNotSwallowed) {
    const FileHandle full = ::open("/dev/full", O_RDWR | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "/dev/full cannot be opened here";
    char data[100] = {};
    uint32_t done = 99;
    EXPECT_EQ(writeFile(full, data, sizeof data, &done), kErrorHandleDiskFull);
    EXPECT_EQ(done, 0u);
    closeFile(full);
}

// Anything but a regular file is refused at once, in every access and
// disposition: a FIFO without a writer would otherwise block the open for
// ever, a device would be read without end. A regular file's handle blocks as usual.
TEST(FileHandle, OnlyRegularFilesOpenAndNoOpenWaits) {
    TempFolder dir;
    const std::string lonely = dir / "lonely.kap", fed = dir / "fed.wav";
    ASSERT_EQ(::mkfifo(lonely.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(fed.c_str(), 0600), 0);
    // This pipe has a writer, so even a blocking open would return.
    const int writer = ::open(fed.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const struct { FileAccess access; FileShare share; FileDisposition disposition; } modes[] = {
        {FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting},
        {FileAccess::Read, FileShare::All, FileDisposition::OpenAlways},
        {FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::OpenExisting},
        {FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::CreateAlways},
    };
    for (const std::string& path : {lonely, fed, std::string("/dev/zero"), std::string("/dev/null"), dir.path()}) {
        for (const auto& m : modes) {
            Handle h(path, m.access, m.share, m.disposition);
            EXPECT_EQ(h.error, kErrorAccessDenied) << path << " access " << int(m.access);
            EXPECT_EQ(h.h, kInvalidFileHandle) << path;
        }
    }
    ::close(writer);
    dir.write("f", "x");
    Handle f(dir / "f", FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting);
    ASSERT_EQ(f.error, 0u);
    EXPECT_EQ(::fcntl(f.h, F_GETFL) & O_NONBLOCK, 0);
}

TEST(FileHandle, ClosedHandleIsInvalid) {
    char b;
    uint32_t done;
    EXPECT_EQ(readFile(kInvalidFileHandle, &b, 1, &done), kErrorInvalidHandle);
    EXPECT_EQ(writeFile(kInvalidFileHandle, &b, 1, &done), kErrorInvalidHandle);
    EXPECT_EQ(closeFile(kInvalidFileHandle), kErrorInvalidHandle);
}

// read(2) on a pipe returns what has arrived; readFile must keep reading until
// it has all it was asked for.
TEST(FileHandle, ReadGathersShortPlatformReads) {
    TempFolder dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened read-write, the pipe has a writer at once, so no open blocks.
    int writeEnd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writeEnd, 0);
    // openFile refuses pipes; readFile is what is tested here.
    struct Raw {
        FileHandle h;
        ~Raw() { if (h >= 0) closeFile(h); }
    } r{::open(fifo.c_str(), O_RDONLY | O_CLOEXEC)};
    if (r.h < 0) ::close(writeEnd);
    ASSERT_GE(r.h, 0);
    ASSERT_EQ(::write(writeEnd, "abc", 3), 3);
    std::thread writer([writeEnd] {
        // Wait until the reader has taken the first part, so it sees a short read.
        int pending = 1;
        while (pending > 0 && ::ioctl(writeEnd, FIONREAD, &pending) == 0) std::this_thread::yield();
        EXPECT_EQ(::write(writeEnd, "def", 3), 3);
    });
    char buf[6] = {};
    uint32_t done = 0;
    EXPECT_EQ(readFile(r.h, buf, 6, &done), 0u);
    writer.join();
    ::close(writeEnd);
    EXPECT_EQ(std::string(buf, done), "abcdef");
}

TEST(Win32Error, ErrnoTable) {
    struct { int err; uint32_t win32; } cases[] = {
        {0, 0}, {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {EACCES, 5}, {EPERM, 5}, {EBADF, 6},
        {ENOMEM, 8}, {EXDEV, 17}, {EROFS, 19}, {EWOULDBLOCK, 32}, {ENOSPC, 39}, {EEXIST, 183},
        {ESPIPE, 132}, {ENOTEMPTY, 145}, {EBUSY, 170}, {ENAMETOOLONG, 206}, {EPROTO, 31},
    };
    for (const auto& c : cases) EXPECT_EQ(win32ErrorFromErrno(c.err), c.win32) << "errno " << c.err;
}

TEST(FileHandle, RangeLocksExcludeOtherHandlesUntilReleasedOrClosed) {
    TempFolder dir;
    const std::string f = dir / "lock";
    auto open = [&] {
        return std::make_unique<Handle>(f, FileAccess::ReadWrite, FileShare::All, FileDisposition::CreateAlways);
    };
    auto a = open();
    auto b = open();
    ASSERT_EQ(a->error, 0u);
    ASSERT_EQ(b->error, 0u);
    // Past the end of an empty file, as lock files use it.
    EXPECT_EQ(lockFileRange(a->h, 0, 100), 0u);
    // A second open of the same file in the same process is excluded.
    EXPECT_EQ(lockFileRange(b->h, 0, 100), kErrorLockViolation);
    EXPECT_EQ(lockFileRange(b->h, 99, 1), kErrorLockViolation);
    EXPECT_EQ(lockFileRange(b->h, 100, 10), 0u);   // a range beside it is free
    EXPECT_EQ(unlockFileRange(b->h, 100, 10), 0u);
    EXPECT_EQ(unlockFileRange(a->h, 0, 100), 0u);
    EXPECT_EQ(lockFileRange(b->h, 0, 100), 0u);
    EXPECT_EQ(lockFileRange(a->h, 0, 100), kErrorLockViolation);
    b.reset();   // closing the holder ends its lock
    EXPECT_EQ(lockFileRange(a->h, 0, 100), 0u);
    EXPECT_EQ(lockFileRange(a->h, 0, 0), kErrorInvalidParameter);
    EXPECT_EQ(lockFileRange(kInvalidFileHandle, 0, 1), kErrorInvalidHandle);
}

// Small outside files (settings, configurations) are read whole through the
// same open: a pipe or device is refused at once, a file past the bound unread.
TEST(FileHandle, ReadWholeFileKeepsToRegularFilesAndItsBound) {
    TempFolder dir;
    dir.write("f", "0123456789");
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        uint64_t bound;
        uint32_t error;
        const char* text;
    } rows[] = {
        {dir / "f", 10, kErrorSuccess, "0123456789"},
        {dir / "f", 9, kErrorFileTooLarge, ""},
        {fifo, 10, kErrorAccessDenied, ""},
        {"/dev/zero", 10, kErrorAccessDenied, ""},
        {dir.path(), 10, kErrorAccessDenied, ""},
        {dir / "missing", 10, kErrorFileNotFound, ""},
    };
    for (const auto& row : rows) {
        std::string out = "old";
        EXPECT_EQ(readWholeFile(row.path.c_str(), row.bound, out), row.error) << row.path << " " << row.bound;
        EXPECT_EQ(out, row.text) << row.path;
    }
}
