#include "editor/views/KaEditorFactories.h"

#include "app/KasmoEditApp.h"
#include "editor/views/KaEditorModels.h"
#include "editor/views/KaMainViewController.h"
#include "editor/widgets/KaWidgetFactory.h"

void kaInstallEditorFactories() {
    KaAppFactories& factories = kaAppFactories();
    factories.widgetFactory = [](const JxString& folder) -> JxXGWidgetFactory* { return new KaWidgetFactory(folder); };
    factories.mainViewController = [](KasmoEditApp* app, XGWidget* layout) -> JxViewController* {
        return new KaMainViewController(app, layout);
    };
    // The catalogue, assignments and slider factory of each window.
    factories.assignData = [](KasmoEditApp* app) -> IKaAssignmentData* { return new KaEditorModels(app); };
}
