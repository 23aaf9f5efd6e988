#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/dialogs/McFileDialog.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"
#include "editor/dialogs/KaLibrarianSelection.h"
#include "edlib/notifications/KaUIEvent.h"
#include "xg/core/XGTypes.h"

class IJxEditorEdits;
class IJxLibraryItems;
class IJxUnitState;
class JxViewController;
class KaLibrarianWorker;
class IKaEditorHost;
class XGRootWidget;

// Everything the librarian pane needs of its application, in one place so
// that the pane runs the same over the program and over a test rig.
class IKaLibraryHost {
public:
    virtual ~IKaLibraryHost() = default;

    virtual KaLibrarianWorker* worker() = 0;
    // The editor librarian's roles; null: none.
    virtual IJxEditorEdits* edits() = 0;
    virtual IJxUnitState* unitState() = 0;
    virtual IJxLibraryItems* libraryItems() = 0;
    virtual KaLibrarianSelection& copySet() = 0;
    // -1 without a unit.
    virtual int32_t modelId() = 0;
    virtual bool unitReady() = 0;
    // Between a worker job's start and end reports, and whether it is long.
    virtual bool operationRunning() = 0;
    virtual bool operationLong() = 0;
    virtual XGRootWidget* rootWidget() = 0;
    virtual JxString productName() = 0;
    virtual JxString errorText(int32_t status) = 0;
    // The string table's text of key (def when absent), used as a format for
    // up to two text arguments.
    virtual JxString text(const char* key, const char* def, const char* arg1 = nullptr,
                          const char* arg2 = nullptr) = 0;
    virtual JxVariant preference(const char* key) = 0;
    virtual void setPreference(const char* key, const JxVariant& value) = 0;
    virtual void post(KaUIEvent code, const JxVariant& value) = 0;

    // Boxes and choosers; the answers come back to the controller.
    virtual void showFileDialog(JxViewController* owner, const McDialog::FileDialogRequest& request,
                                int32_t dialogId) = 0;
    virtual void showMessage(JxViewController* owner, int32_t messageId, const char* text) = 0;
    virtual void askQuestion(JxViewController* owner, int32_t messageId, const char* text, void* data) = 0;

    // The model catalogue: a model's subcategory and that subcategory's
    // category; false for a model it does not know.
    virtual bool modelSubcategory(const JxString& model, int32_t& subcategory, int32_t& category) = 0;
    // A subcategory's colour; false when the catalogue lacks it.
    virtual bool subcategoryColor(int32_t category, int32_t subcategory, XGColor& out) = 0;
    // An image of the application's bundle by key; null when none.
    virtual void* image(int32_t key) { (void)key; return nullptr; }
};

// The pane's services over the editor's host and its worker, with the copy
// set; null without a worker.
std::unique_ptr<IKaLibraryHost> kaMakeAppLibraryHost(IKaEditorHost* host, KaLibrarianWorker* worker);
