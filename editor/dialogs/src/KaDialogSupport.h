#pragma once

// Small pieces the librarian's dialogs and lists share.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/JxApp.h"
#include "app/dialogs/McFileDialog.h"
#include "corelib/containers/JxVariant.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/widgets/XGWidget.h"

namespace kadlg {

constexpr uint32_t fourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// The widget of a loaded layout under id, as the kind the dialog takes it for.
template <class W>
bool find(XGWidget* top, uint32_t id, W*& out) {
    out = top ? dynamic_cast<W*>(top->findChild(id, true)) : nullptr;
    return out != nullptr;
}

// The drag format that carries file paths.
constexpr uint32_t kXgfi = fourCC("XGFI");

// Image keys of the backup and restore dialogs' progress.
constexpr uint32_t kSpinnerKey = 36, kStateKey = 27;

inline XGImage* bundleImage(uint32_t key) { return XGImageDB::instance()->imageForKey(key); }

// The chooser of the backup folder, opened on folder; its answer comes to
// the delegate as dialog 0.
inline void chooseBackupFolder(JxApp* app, const JxString& folder,
                               McDialog::IFileDlgCompletionDelegate* delegate) {
    McDialog::FileDialogRequest request;
    request.owner = app->dialogOwnerWindow();
    request.mode = 2;
    request.title = app->localizedString("dlgtitle.file.backup", "Backup Folder").cString();
    request.initialFolder = folder.cString();
    McDialog::showFileDialog(request, 0, delegate);
}

// A worker's progress as a percentage: an empty total shows 0 rather than
// a number that is not finite, and a count past its total stops at 100.
inline float percentOf(uint32_t progress, uint32_t total) {
    if (total == 0) return 0.0f;
    const float x = static_cast<float>(progress) * 100.0f / static_cast<float>(total);
    return x > 100.0f ? 100.0f : x;
}

inline bool isString(const JxVariant& v, const char* text) {
    const JxString* s = v.asString();
    return s && std::strcmp(s->cString(), text) == 0;
}

// A question's data: the first row it aims at and the first count sources
// under key, which the answer reads back.
template <class T>
JxVariant* targetQuestion(int32_t first, const char* key, const std::vector<T>& sources, int32_t count) {
    auto* data = new JxVariant;
    data->makeDictionary();
    (*data)["targetStartIndex"] = JxVariant(first);
    JxVariant& items = (*data)[key];
    items.makeArray();
    for (int32_t i = 0; i < count; ++i) items.append(JxVariant(sources[size_t(i)]));
    return data;
}

inline std::vector<uint32_t> numbersOf(const JxVariant& array) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < array.count(); ++i) out.push_back(array.at(i).toUInt32());
    return out;
}

inline std::vector<JxString> stringsOf(const JxVariant& array) {
    std::vector<JxString> out;
    for (uint32_t i = 0; i < array.count(); ++i) out.push_back(array.at(i).toString());
    return out;
}

}  // namespace kadlg
