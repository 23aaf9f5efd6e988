#pragma once

// What the test runner reads of the editor's views and widgets, so that it
// includes no view's or widget's header of its own. Header only: the runner
// links the program, not editor_testing. UI thread.

#include <optional>
#include <string>
#include <vector>

#include "editor/views/KaUpdateViewController.h"
#include "editor/widgets/KaParamView.h"
#include "editor/widgets/KaSFVItem.h"
#include "editor/widgets/KaSignalFlowView.h"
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

// What the signal flow under root shows in each of its positions: "empty",
// or the model's id, with ",off" while the block is bypassed and ",<switch>"
// while its label names the switch that bypasses it; nothing without a
// signal flow.
inline std::optional<std::vector<std::string>> shownChain(XGWidget* root, uint32_t positions) {
    auto* view = root ? dynamic_cast<KaSignalFlowView*>(root->findChild(XGFourCC("sfvx"), true)) : nullptr;
    if (!view || !view->isVisible(true)) return std::nullopt;
    std::vector<std::string> out;
    for (uint32_t position = 0; position < positions; ++position) {
        KaSFVItem* item = view->itemAtPosition(position);
        const KaSignalFlowData::SFObj* block = item ? item->object() : nullptr;
        if (!block || block->isEmpty() || !block->model) {
            out.push_back("empty");
            continue;
        }
        const char* id = block->model->id.cString();
        std::string shown = std::string(id ? id : "") + (block->bypassed ? ",off" : "");
        // "(None)" is only offered under the pointer, to assign one.
        if (XGTextWidget* label = item->bypassLabel(); label && label->isVisible(true)) {
            const std::string text = label->getText() ? label->getText() : "";
            if (text != kaBypassSwitchName(0)) shown += "," + text;
        }
        out.push_back(shown);
    }
    return out;
}

}  // namespace kabench
