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
    factories.mainViewController = [](KasmoEditApp* app, XGWidget* layout) -> JxViewController* {
        return new KaMainViewController(app, layout);
    };
    // The librarian dialogs (backup and restore on the application's own
    // worker); any other id stays the shell's.
    factories.dialogController = [stock = factories.dialogController](KasmoEditApp* app,
                                                                      int32_t id) -> JxXGDialogController* {
        switch (id) {
            case 0: return new KaAboutDialogController(app);
            case 2: return new KaPrefDialogController(app);
            case 3: return new KaSaveToLibraryDialogController(app);
            case 4: return new KaBackupDialogController(app, nullptr);
            case 5: return new KaRestoreDialogController(app, nullptr);
            default: return stock ? stock(app, id) : nullptr;
        }
    };
    factories.globalEQDialog = [](KasmoEditApp* app) -> JxXGDialogController* {
        KaEditorModels* models = KaEditorModels::of(app);
        return new KaGlobalEQDialogController(app, models ? models->sliderFactory() : nullptr);
    };
    factories.updateViewController = [](KasmoEditApp* app) -> JxViewController* {
        return new KaUpdateViewController(app);
    };
    // The catalogue, assignments and slider factory of each window.
    factories.assignData = [](KasmoEditApp* app) -> IKaAssignmentData* { return new KaEditorModels(app); };
}
