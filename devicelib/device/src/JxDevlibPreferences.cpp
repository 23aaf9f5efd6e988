/*
 * Builds the device library's folders under the application data folder and keeps two kinds of
 * file there: preferences as a JSON dictionary, and a trace log. Preferences are held in values_,
 * which setValue and getValue work on, so changes reach the disk at save and stored values arrive
 * at load. The folder functions build their path in a local and hand it out on success only. The
 * trace sink opens its file in the constructor and keeps it until it is destroyed.
 */
#include "devicelib/device/JxDevlibPreferences.h"

#include <ctime>

#include "corelib/containers/JxBuffer.h"
#include "corelib/files/JxFile.h"
#include "corelib/files/JxFileSystem.h"
#include "corelib/serialization/JxJson.h"

namespace {

constexpr int32_t kAppDataFolder = 1;
constexpr int32_t kCurrentUser = 0;

bool endsWithSeparator(const JxString& path) {
    return path.byteLength() > 0 && path.cString()[path.byteLength() - 1] == '/';
}

void appendComponent(JxString& path, const char* name) {
    if (!endsWithSeparator(path)) path += "/";
    path += name;
}

// parent/name, made when missing.
int32_t enterFolder(JxString& path, const char* name) {
    // path is extended before the check, so the bare parent is kept for createDirectory. path
    // keeps the new component even when the creation fails.
    JxString parent = path;
    appendComponent(path, name);
    if (directoryExists(path)) return 0;
    return createDirectory(parent, name);
}

}  // namespace

int32_t makerFolder(JxString& out) {
    JxString path;
    int32_t status = getSpecialFolderPath(kAppDataFolder, kCurrentUser, path);
    if (status != 0) return status;
    status = enterFolder(path, "Jexar");
    if (status != 0) return status;
    out = path;
    return 0;
}

int32_t deviceLibFolder(JxString& out) {
    JxString path;
    int32_t status = makerFolder(path);
    if (status != 0) return status;
    status = enterFolder(path, "JxDeviceLib");
    if (status != 0) return status;
    // The trailing separator is part of the result, so a caller can add a file name directly.
    path += "/";
    out = path;
    return 0;
}

JxDevlibPreferences::JxDevlibPreferences(const JxString& folderName, const JxString& fileName, void*) {
    values_.makeDictionary();
    JxString folder;
    // Without a base folder path_ stays empty, which makes load and save return false while the
    // values in memory still work.
    if (getSpecialFolderPath(kAppDataFolder, kCurrentUser, folder) != 0) return;
    appendComponent(folder, "Jexar");
    appendComponent(folder, folderName.cString());
    createDirectoryPath(folder);   // a failure shows at load and save
    path_ = folder;
    // An empty file name falls back to the folder name: folder "A" alone ends in Jexar/A/A.prefs.
    appendComponent(path_, (fileName.isEmpty() ? folderName : fileName).cString());
    path_ += ".prefs";
}

JxDevlibPreferences::~JxDevlibPreferences() = default;

bool JxDevlibPreferences::load() {
    if (path_.isEmpty()) return false;
    JxFile file(path_);
    JxBuffer text;
    if (file.readAll(text) != 0) return false;
    JxVariant parsed;
    // Only an object can hold the keys; anything else counts as bad.
    if (!readJson(text, parsed) || parsed.type() != JxVariant::kDictionary) return false;
    // values_ is replaced only after the parse succeeded, so a missing or malformed file leaves
    // the current values alone. A good file replaces them all; nothing is merged.
    values_ = std::move(parsed);
    return true;
}

bool JxDevlibPreferences::save() {
    if (path_.isEmpty()) return false;
    JxBuffer text;
    // Serialising comes before the file is touched, so values that cannot become JSON leave the
    // stored file as it was.
    if (!writeJson(values_, text)) return false;
    JxFile file(path_);
    return file.writeAll(text) == 0;
}

void JxDevlibPreferences::setValue(const JxString& key, const JxVariant& value) {
    values_[JxVariant(key)] = value;
}

void JxDevlibPreferences::getValue(JxVariant& out, const JxString& key, const JxVariant& defaultValue) const {
    // The default goes in first, so it remains the result when the key is absent.
    out = defaultValue;
    const JxVariantDictionary* d = values_.asDictionary();
    if (d == nullptr) return;
    auto it = d->find(JxVariant(key));
    if (!it.atEnd()) out = it.value();
}

JxTraceSink::JxTraceSink() {
    JxString path;
    if (deviceLibFolder(path) != 0) return;
    appendComponent(path, "UpdateLog.txt");
    auto* file = new JxFile(path);
    if (file->open(false, true, true) != 0) {
        delete file;
        return;
    }
    file_ = file;
    // strftime may use 256 of the 258 bytes, which leaves two for CR and LF. A 24-character time
    // puts them at 24 and 25 and writes 26 bytes; if the time cannot be converted, n stays 0 and
    // just the line break is written.
    char line[258];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    size_t n = 0;
    if (localtime_r(&now, &local) != nullptr) n = std::strftime(line, 256, "%c", &local);
    line[n] = '\r';
    line[n + 1] = '\n';
    file_->write(line, uint32_t(n + 2));
}

JxTraceSink::~JxTraceSink() {
    delete file_;
}

void JxTraceSink::log(const char* text) {
    if (file_ == nullptr || text == nullptr) return;
    size_t n = 0;
    while (text[n] != '\0') ++n;
    // No line ending is added, so text that should end its line must bring its own.
    file_->write(text, uint32_t(n));
}
