#pragma once

// The inspector on the bench: a unit plugged in and ready, its blocks
// selected through the librarian, and the window's own librarian calls
// (which wait for the unit) made while the manual clock moves on.

#include "ViewsBench.h"
#include "editor/testing/ClockPump.h"
#include "editor/views/KaEditorModels.h"
#include "editor/views/KaInspectorViewController.h"
#include "editor/views/KaModelSelectViewController.h"
#include "editor/views/KaParameterViewController.h"
#include "editor/widgets/KaCtrlAssignSelector.h"
#include "editor/widgets/KaModelGrid.h"
#include "editor/widgets/KaParamView.h"
#include "librarian/KasmoEditorLibrarian.h"

namespace viewsbench {

using kabench::ClockPump;

class InspectorOnBench : public ViewsOnBench {
protected:
    KaInspectorViewController* inspector() {
        return editor() ? dynamic_cast<KaInspectorViewController*>(editor()->inspectorController()) : nullptr;
    }
    KaParameterViewController* pane() { return inspector() ? inspector()->parameterPane() : nullptr; }
    KaModelSelectViewController* browser() { return inspector() ? inspector()->modelBrowser() : nullptr; }
    KasmoEditorLibrarian* lib() { return bench->app().librarian(); }
    KaEditorModels* models() { return KaEditorModels::of(&bench->app()); }

    // The edit cursor moved to a block, as the signal flow does it.
    void select(const char* block) {
        {
            ClockPump pump;
            ASSERT_GE(lib()->setParamValue(-1, JxVariant("global"), JxVariant("@cursor_group"), JxVariant(block), 0), 0);
        }
        ASSERT_TRUE(bench->settle());
        ASSERT_STREQ(block, inspector()->blockName().cString());
    }
    // The same for a block whose views ask the librarian while they are
    // built (an impulse response's names): the window is served with the
    // clock moving.
    void selectServing(const char* block) {
        {
            ClockPump pump;
            ASSERT_GE(lib()->setParamValue(-1, JxVariant("global"), JxVariant("@cursor_group"), JxVariant(block), 0), 0);
            for (int i = 0; i < 20000 && inspector()->blockName() != block; ++i) bench->serve();
            for (int i = 0; i < 2000; ++i) bench->serve();
        }
        ASSERT_STREQ(block, inspector()->blockName().cString());
    }
    // The model browser shown for block, and the index of a tile it offers
    // of another model than the block's.
    void browseForAnotherModel(const char* block, KaModelGrid*& grid, int& tile) {
        select(block);
        post(KaUIEvent::ShowModelBrowser);
        ASSERT_EQ(browser(), inspector()->currentPane());
        grid = browser()->grid();
        const JxString current = value(block, "@model").toString();
        tile = -1;
        for (int i = 0; i < grid->itemCount() && tile < 0; ++i)
            if (grid->isItemEnabled(i) && grid->modelAt(i)->id != current) tile = i;
        ASSERT_GE(tile, 0);
    }
    // A block's model set through the librarian as the browser does it.
    void setModel(const char* block, const char* model) {
        {
            ClockPump pump;
            ASSERT_GE(lib()->setParamValue(0, JxVariant(block), JxVariant("@model"), JxVariant(model), 0x80000000u), 0);
            // The selected block's views may ask the librarian as they are rebuilt.
            for (int i = 0; i < 3000; ++i) bench->serve();
        }
        ASSERT_TRUE(bench->settle());
    }
    JxVariant value(const char* block, const char* param) {
        JxVariant out;
        lib()->getParamValue(0, JxVariant(block), JxVariant(param), out);
        return out;
    }
    KaParamView* view(uint32_t index) {
        return pane() && index < pane()->views().count() ? pane()->views().at(index) : nullptr;
    }
    // Librarian work done on the UI thread through the window's input.
    template <class F>
    void pumped(F&& f) {
        {
            ClockPump pump;
            f();
        }
        ASSERT_TRUE(bench->settle());
    }
    // A controller chosen in a view's assign popup by the pointer (toggle:
    // one of KaCtrlAssignSelector's ids), the popup opened from its icon.
    void assignInPopup(KaParamView* paramView, uint32_t toggle) {
        pumped([&] { bench->click(paramView->assignIcon()); });
        ASSERT_TRUE(pane()->assignPopup() && pane()->assignPopup()->isVisible(true));
        auto* selector = dynamic_cast<KaCtrlAssignSelector*>(pane()->assignPopup()->findChild(XGFourCC("capu"), true));
        ASSERT_NE(nullptr, selector);
        pumped([&] { bench->click(selector->toggleById(toggle)); });
        ASSERT_TRUE(bench->settle());
    }
    JxVariant report(const char* what, std::initializer_list<std::pair<const char*, JxVariant>> entries) {
        JxVariant v = dict(entries);
        v["what"] = JxVariant(what);
        return v;
    }
};

}  // namespace viewsbench
