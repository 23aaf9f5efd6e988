#include "app/JxXGWidgetFactory.h"

#include "corelib/text/JxString.h"

XGWidget* JxXGWidgetFactory::loadLayout(const char* layoutName, XGWidget* parent, int32_t* status) {
    const JxString path = pathJoin(folder_, JxString(layoutName ? layoutName : ""));
    XGWidget* root = nullptr;
    // Widgets finish their set-up once they sit in a tree (command 0x80000001).
    const int result = XGSBuildFromFile(&bridge_, path.cString(), this, parent, true, &root);
    if (status) *status = result;
    return result == 0 ? root : nullptr;
}
