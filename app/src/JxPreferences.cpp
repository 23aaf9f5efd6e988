/*
 * Keeps settings as a dictionary in memory and stores them as a JSON file in a folder per product.
 * set records a change twice, in values_ and in unsaved_, so that load can lay changes not yet
 * written over what the file holds, and save empties unsaved_ only once the new file is in place.
 * The file is replaced by renaming a finished temporary one, never edited in place.
 */
#include "app/JxPreferences.h"

#include "corelib/containers/JxBuffer.h"
#include "corelib/files/JxFile.h"
#include "corelib/files/JxFileSystem.h"
#include "corelib/serialization/JxJson.h"
#include "platform/files/FileSystem.h"

namespace {

// A folder, pipe or device where the file belongs is never replaced by a save.
bool isFileOrMissing(const JxString& path) {
    platform::files::FileAttributes attributes;
    // A failed query counts as missing, so the first save may create the file.
    return platform::files::getFileAttributes(path.cString(), &attributes) != 0 ||
           !(attributes.directory || attributes.system);
}

}  // namespace

JxPreferences::JxPreferences(const JxString& productName, const JxString& fileName) {
    values_.makeDictionary();
    unsaved_.makeDictionary();
    JxString folder;
    if (getSpecialFolderPath(1, 0, folder) != 0) return;   // path stays empty: load and save fail
    folder = pathJoin(pathJoin(folder, "Jexar"), productName);
    folder.createDirectoryPath();
    // With product Demo and no file name, the path ends in Demo/Demo.prefs.
    path_ = pathJoin(folder, (fileName.isEmpty() ? productName : fileName) + ".prefs");
}

bool JxPreferences::load() {
    if (path_.isEmpty()) return false;
    JxBuffer text;
    {
        // Read one byte past the bound, so that a larger file is seen as such.
        JxFile file(path_);
        if (file.open(true, false, false) != 0) return false;
        uint8_t block[4096];
        for (;;) {
            const uint32_t n = file.read(block, sizeof block);
            if (file.lastError() != 0) return false;
            if (n == 0) break;
            if (!text.append(block, n)) return false;
            // Checked after each block, so the buffer never grows more than 4096 bytes past the
            // bound.
            if (text.length() > kMaxFileBytes) return false;
        }
    }
    JxVariant parsed;
    // values_ is still untouched here, so unreadable JSON or a top level that is no object leaves
    // the current settings as they were.
    if (!readJson(text, parsed) || !parsed.asDictionary()) return false;
    // What the program set and has not written yet is newer than the file.
    if (const JxVariantDictionary* unsaved = unsaved_.asDictionary())
        for (auto it = unsaved->begin(); !it.atEnd(); it.next()) parsed[it.key()] = it.value();
    values_ = std::move(parsed);
    return true;
}

bool JxPreferences::save() {
    if (path_.isEmpty() || !isFileOrMissing(path_)) return false;
    JxBuffer text;
    if (!writeJson(values_, text)) return false;
    const JxString temporary = path_ + ".tmp";
    {
        JxFile file(temporary);
        if (file.writeAll(text) != 0) {
            deleteFile(temporary);
            return false;
        }
    }
    // Until this rename succeeds the old file stays whole and the changes stay in unsaved_.
    if (renameFileReplacing(temporary, pathFileName(path_)) != 0) {
        deleteFile(temporary);
        return false;
    }
    unsaved_.makeDictionary();
    return true;
}

// Tries to create the same temporary file that save would use, and leaves the real one alone.
bool JxPreferences::canSave() const {
    if (path_.isEmpty()) return false;
    if (!isFileOrMissing(path_)) return false;
    const JxString temporary = path_ + ".tmp";
    {
        JxFile file(temporary);
        if (file.open(false, true, true) != 0) return false;
    }
    deleteFile(temporary);
    return true;
}

void JxPreferences::set(const char* key, const JxVariant& value) {
    if (!values_.asDictionary() || !key) return;
    values_[key] = value;
    unsaved_[key] = value;
}

JxVariant JxPreferences::get(const char* key, const JxVariant& defaultValue) const {
    const JxVariantDictionary* dictionary = values_.asDictionary();
    if (!dictionary || !key) return defaultValue;
    auto it = dictionary->find(JxVariant(key));
    if (it.atEnd()) return defaultValue;
    return it.value();
}
