#include "editor/views/KaEditorFactories.h"

#include "app/KasmoEditApp.h"
#include "editor/views/KaMainViewController.h"
#include "editor/widgets/KaWidgetFactory.h"

void kaInstallEditorFactories() {
    KaAppFactories& factories = kaAppFactories();
    factories.widgetFactory = [](const JxString& folder) -> JxXGWidgetFactory* { return new KaWidgetFactory(folder); };
    factories.mainViewController = [](KasmoEditApp* app, XGWidget* layout) -> JxViewController* {
        return new KaMainViewController(app, layout);
    };
}
