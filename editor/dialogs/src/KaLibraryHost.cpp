/*
 * Gives a library pane the services of the running program. Most calls pass straight to the editor
 * host, a few go to the application object, and dialogs are opened on behalf of the view
 * controller that asks. The adapter itself holds the copy selection and a model catalog, which is
 * created on the first question about categories and then kept. Host, application and worker are
 * borrowed pointers and must outlive the adapter.
 */
#include "editor/dialogs/KaLibraryHost.h"

#include "app/JxViewController.h"
#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "editor/models/KaModelCatalog.h"
#include "librarian/KaLibrarianWorker.h"

namespace {

// The pane's services over the program's application object.
class AppLibraryHost : public IKaLibraryHost {
public:
    AppLibraryHost(IKaEditorHost* host, KaLibrarianWorker* worker)
        : host_(host), app_(host->application()), worker_(worker) {}

    KaLibrarianWorker* worker() override { return worker_; }
    IJxEditorEdits* edits() override { return host_->edits(); }
    IJxUnitState* unitState() override { return host_->unitState(); }
    IJxLibraryItems* libraryItems() override { return host_->libraryItems(); }
    KaLibrarianSelection& copySet() override { return copySet_; }
    int32_t modelId() override { return host_->unitProductId(); }
    bool unitReady() override { return host_->unitReady(); }
    bool operationRunning() override { return host_->operationRunning(); }
    bool operationLong() override { return host_->operationLong(); }
    XGRootWidget* rootWidget() override { return app_->rootWidget(); }
    JxString productName() override { return app_->productName(); }
    JxString errorText(int32_t status) override { return host_->errorText(status); }
    JxString text(const char* key, const char* def, const char* a1, const char* a2) override {
        // The arguments count from the left: a2 without a1 is ignored, and the text is then looked
        // up as a plain string.
        if (a1 && a2) return app_->localizedFormat(key, def, a1, a2);
        if (a1) return app_->localizedFormat(key, def, a1);
        return app_->localizedString(key, def);
    }
    JxVariant preference(const char* key) override { return host_->preference(key, JxVariant()); }
    void setPreference(const char* key, const JxVariant& value) override { host_->setPreference(key, value); }
    void post(KaUIEvent code, const JxVariant& value) override { host_->post(code, value); }
    void showFileDialog(JxViewController* owner, const McDialog::FileDialogRequest& request, int32_t id) override {
        // The request comes in as const, so a copy takes the owner window; an owner set by the
        // caller is replaced.
        McDialog::FileDialogRequest r = request;
        r.owner = app_->dialogOwnerWindow();
        McDialog::showFileDialog(r, id, owner);
    }
    void showMessage(JxViewController* owner, int32_t id, const char* text) override {
        owner->showMessage(id, 1, text, nullptr);
    }
    void askQuestion(JxViewController* owner, int32_t id, const char* text, void* data) override {
        owner->askQuestion(id, 2, text, data, nullptr);
    }
    // The outputs are written only on success. A subcategory without a parent still succeeds and
    // reports category -1.
    bool modelSubcategory(const JxString& model, int32_t& subcategory, int32_t& category) override {
        const KaModelCatalog::ModelObj* m = catalog() ? catalog()->findModel(model) : nullptr;
        if (!m || !m->owner) return false;
        subcategory = m->owner->id;
        category = m->owner->parent ? m->owner->parent->id : -1;
        return true;
    }
    bool subcategoryColor(int32_t category, int32_t subcategory, XGColor& out) override {
        // A subcategory is searched inside its category, so both ids must match; otherwise "out"
        // stays as it was.
        KaModelCatalog::CategoryObj* c = catalog() ? catalog()->findCategory(category) : nullptr;
        KaModelCatalog::SubcategoryObj* s = c ? c->findSubcategory(subcategory) : nullptr;
        if (!s) return false;
        out = s->color;
        return true;
    }

private:
    KaModelCatalog* catalog() {
        // If no catalog could be created the pointer stays empty, so callers test for null and the
        // next call tries again.
        if (!catalog_) catalog_.reset(KaModelCatalog::create(app_->resourceFolder()));
        return catalog_.get();
    }

    IKaEditorHost* host_;
    JxApp* app_;
    std::unique_ptr<KaModelCatalog> catalog_;
    KaLibrarianSelection copySet_;
    KaLibrarianWorker* worker_;
};

}  // namespace

std::unique_ptr<IKaLibraryHost> kaMakeAppLibraryHost(IKaEditorHost* host, KaLibrarianWorker* worker) {
    // The constructor already calls through host, so a null host has to be caught here. Callers
    // must be ready for a null result.
    if (!host || !host->application() || !worker) return nullptr;
    return std::make_unique<AppLibraryHost>(host, worker);
}
