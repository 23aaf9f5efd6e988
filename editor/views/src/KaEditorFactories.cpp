/*
 * Fills the application's factory table with the functions that build this editor's widgets, main
 * and update views, dialogs and per-host models. The functions run later, when the table is used,
 * and hand back a new object through a raw pointer. kaInstallEditorFactories must therefore run
 * before the table is first used. The models made by assignData are what the global EQ dialog's
 * function looks up again through its host.
 */
#include "editor/views/KaEditorFactories.h"

#include "app/KasmoEditApp.h"
#include "editor/dialogs/KaAboutDialogController.h"
#include "editor/dialogs/KaBackupDialogController.h"
#include "editor/dialogs/KaGlobalEQDialogController.h"
#include "editor/dialogs/KaPrefDialogController.h"
#include "editor/dialogs/KaRestoreDialogController.h"
#include "editor/dialogs/KaSaveToLibraryDialogController.h"
#include "editor/views/KaEditorModels.h"
#include "editor/views/KaMainViewController.h"
#include "editor/views/KaUpdateViewController.h"
#include "editor/widgets/KaWidgetFactory.h"

void kaInstallEditorFactories() {
    KaAppFactories& factories = kaAppFactories();
    factories.widgetFactory = [](const JxString& folder) -> JxXGWidgetFactory* { return new KaWidgetFactory(folder); };
    factories.mainViewController = [](IKaEditorHost* host, XGWidget* layout) -> JxViewController* {
        return new KaMainViewController(host, layout);
    };
    // The librarian dialogs (backup and restore on the application's own
    // worker); any other id stays the shell's.
    factories.dialogController = [stock = factories.dialogController](IKaEditorHost* host,
                                                                      int32_t id) -> JxXGDialogController* {
        switch (id) {
            case KaDialogId::kAbout: return new KaAboutDialogController(host);
            case KaDialogId::kPreferences: return new KaPrefDialogController(host);
            case KaDialogId::kSaveToLibrary: return new KaSaveToLibraryDialogController(host);
            case KaDialogId::kBackup: return new KaBackupDialogController(host, nullptr);
            case KaDialogId::kRestore: return new KaRestoreDialogController(host, nullptr);
            // The handler found in the table at installation was captured as stock before being
            // replaced, so other ids still reach it; with none there, the answer is null.
            default: return stock ? stock(host, id) : nullptr;
        }
    };
    factories.globalEQDialog = [](IKaEditorHost* host) -> JxXGDialogController* {
        // Null unless the host's assignment data is a KaEditorModels; the dialog then gets no
        // slider factory.
        KaEditorModels* models = KaEditorModels::of(host);
        return new KaGlobalEQDialogController(host, models ? models->sliderFactory() : nullptr);
    };
    factories.updateViewController = [](IKaEditorHost* host) -> JxViewController* {
        return new KaUpdateViewController(host);
    };
    // The catalogue, assignments and slider factory of each window.
    factories.assignData = [](IKaEditorHost* host) -> IKaAssignmentData* { return new KaEditorModels(host); };
}
