#pragma once

// What the test runner reads of the editor's views and widgets, so that it
// includes no view's or widget's header of its own. Header only: the runner
// links the program, not editor_testing. UI thread.

#include <optional>
#include <string>

#include "editor/views/KaUpdateViewController.h"
#include "editor/widgets/KaParamView.h"
#include "editor/widgets/KaSliderParamView.h"
#include "xg/widgets/XGTextMenuWidget.h"

namespace kabench {

// The address of the page the updater shows, when main is the updater's view
// controller; nothing otherwise.
inline std::optional<std::string> updaterPage(JxViewController* main) {
    auto* updater = dynamic_cast<KaUpdateViewController*>(main);
    if (!updater) return std::nullopt;
    const char* page = updater->shownPage().cString();
    return std::string(page ? page : "");
}

// The id of the parameter w shows, when w is a parameter's control; nothing
// otherwise.
inline std::optional<std::string> shownParamId(XGWidget* w) {
    auto* view = dynamic_cast<KaParamView*>(w);
    if (!view) return std::nullopt;
    const char* id = view->paramId().cString();
    return std::string(id ? id : "");
}

// The text an impulse-response selector shows in its value menu, when w is
// one that shows the menu; nothing otherwise.
inline std::optional<std::string> shownImpulseName(XGWidget* w) {
    auto* view = dynamic_cast<KaSliderParamView*>(w);
    if (!view || std::string(view->controlName().cString() ? view->controlName().cString() : "") != "ir_select") return std::nullopt;
    XGTextMenuWidget* menu = view->valueMenu();
    if (!menu || !menu->isVisible(true)) return std::nullopt;
    const char* text = menu->getText();
    return std::string(text ? text : "");
}

// The controller the assign box of w shows (0: none), when w is a parameter's
// control that shows the box; nothing otherwise.
inline std::optional<int> shownController(XGWidget* w) {
    auto* view = dynamic_cast<KaParamView*>(w);
    XGWidget* box = view ? view->findChild(KaParamView::kAssignId, true) : nullptr;
    if (!box || !box->isVisible(true)) return std::nullopt;
    return box->getValue();
}

}  // namespace kabench
