#include "editor/views/KaEditorFactories.h"

#include "app/KasmoEditApp.h"
#include "editor/dialogs/KaBackupDialogController.h"
#include "editor/dialogs/KaRestoreDialogController.h"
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
    // The backup and restore dialogs on the application's own worker; the
    // other dialogs stay the shell's until theirs exist.
    factories.dialogController = [stock = factories.dialogController](KasmoEditApp* app,
                                                                      int32_t id) -> JxXGDialogController* {
        if (id == 4) return new KaBackupDialogController(app, nullptr);
        if (id == 5) return new KaRestoreDialogController(app, nullptr);
        return stock ? stock(app, id) : nullptr;
    };
    factories.updateViewController = [](KasmoEditApp* app) -> JxViewController* {
        return new KaUpdateViewController(app);
    };
    // The catalogue, assignments and slider factory of each window.
    factories.assignData = [](KasmoEditApp* app) -> IKaAssignmentData* { return new KaEditorModels(app); };
}
