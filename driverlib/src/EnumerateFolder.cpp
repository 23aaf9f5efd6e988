/*
 * Walks a folder and reports its entries through a callback, parents before their contents. Each
 * level is first read completely into a vector, then reported, and subfolders are entered by
 * recursion. A negative status from a subfolder ends the whole walk.
 */
#include "driverlib/FileSystemUtils.h"

#include <string>
#include <vector>

#include "driverlib/PathStatus.h"
#include "driverlib/PathText.h"
#include "platform/files/FileSystem.h"

namespace jxdrv {

namespace {
struct Entry {
    std::string name;
    bool folder;
};

// True for ".", ".." and "...", and also for an empty name.
bool onlyDots(const char* name)
{
    for (; *name; ++name)
        if (*name != '.')
            return false;
    return true;
}

bool collect(const platform::files::DirectoryEntry& e, void* context)
{
    if (!onlyDots(e.name) && !e.hidden && !e.system)
        static_cast<std::vector<Entry>*>(context)->push_back({e.name, e.directory});
    return true;
}
} // namespace

int32_t enumerateFolder(const JxStringEx& folder, bool recursive, FolderCallback callback,
                        void* context)
{
    if (!callback)
        return jxpath::kBadPathArgument;
    if (folder.length() > jxpath::kMaxPathChars)
        return jxpath::kInvalidName;
    // Callbacks run only after the listing has ended, so they work from this snapshot of the
    // folder.
    std::vector<Entry> entries;
    uint32_t err = platform::files::listDirectory(folder.c_str(), collect, &entries);
    if (err != 0)
        return mapWin32Error(err);
    int32_t result = jxpath::kOk;
    for (const Entry& e : entries) {
        JxStringEx name(e.name.c_str());
        if (!callback(folder, name, e.folder, context))
            return jxpath::kStoppedByCallback;
        if (recursive && e.folder) {
            JxStringEx sub;
            joinPath(sub, folder, e.name.c_str());
            result = enumerateFolder(sub, true, callback, context);
            // kStoppedByCallback is negative too, so a stop deep in the tree passes up through
            // each level.
            if (result < 0)
                return result;
        }
    }
    return result;
}

} // namespace jxdrv
