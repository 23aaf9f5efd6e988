#pragma once

#include <cstdint>
#include <string>

// Open files. Every call returns a Win32 error number (0 on success).
// Share modes are advisory whole-file locks (flock) taken at open and held
// until close, so they bind every opener that goes through this layer, in this
// process or another. A handle is used by one thread at a time.
namespace platform::files {

using FileHandle = int;
inline constexpr FileHandle kInvalidFileHandle = -1;

enum class FileAccess { Read, ReadWrite };

// Exclusive: nobody else may open the file. Read: others may open it for
// reading only (a shared lock when this opener reads, else exclusive). All: no lock.
enum class FileShare { Exclusive, Read, All };

enum class FileDisposition {
    OpenExisting,    // the file must exist
    OpenAlways,      // created when missing
    CreateNew,       // created; an existing file fails with kErrorFileExists
    CreateAlways,    // created when missing, else emptied
};

enum class SeekOrigin { Begin, Current, End };

// Opens a regular file, never waiting: anything else (a directory, a FIFO, a
// device, a socket) fails with kErrorAccessDenied at once, and a share
// conflict with kErrorSharingViolation. On failure *out is kInvalidFileHandle
// and nothing was created or emptied unless the platform already did.
uint32_t openFile(const char* path, FileAccess access, FileShare share,
                  FileDisposition disposition, FileHandle* out);

// The whole of a regular file opened as openFile does (read, shared), for
// readers of small files kept outside the program: at most maxBytes, a larger
// file fails with kErrorFileTooLarge unread. On failure out is empty.
uint32_t readWholeFile(const char* path, uint64_t maxBytes, std::string& out);

// Releases the handle and its lock.
uint32_t closeFile(FileHandle handle);

// Reads until count bytes, the end of the file or an error; *done is the bytes
// transferred even on failure. Reaching the end is not an error.
uint32_t readFile(FileHandle handle, void* destination, uint32_t count, uint32_t* done);

// Writes all count bytes or fails (a full disk is kErrorHandleDiskFull); *done
// is the bytes written even on failure.
uint32_t writeFile(FileHandle handle, const void* source, uint32_t count, uint32_t* done);

// Moves the position; a negative target fails with kErrorNegativeSeek and
// leaves the position. *newPosition (may be null) receives the new position.
uint32_t seekFile(FileHandle handle, int64_t offset, SeekOrigin origin, int64_t* newPosition);

uint32_t fileSize(FileHandle handle, int64_t* size);

// Ends the file at the current position (nothing to do for a device or pipe).
uint32_t setEndOfFile(FileHandle handle);

// Writes the file's data through to the device.
uint32_t flushFile(FileHandle handle);

// Byte-range locks, exclusive and never waiting. A range may lie past the end
// of the file. A lock belongs to the open handle: it excludes every other
// handle, in this process or another, and ends when the handle is closed or
// the process ends. Taken: kErrorLockViolation.
uint32_t lockFileRange(FileHandle handle, uint64_t offset, uint64_t length);
// Gives back the handle's locks on the range; a range not held is no error.
uint32_t unlockFileRange(FileHandle handle, uint64_t offset, uint64_t length);

}  // namespace platform::files
