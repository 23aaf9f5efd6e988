#pragma once

// The gallery layout (every stock widget kind in one 1200 x 800 root panel)
// built as an owner would: through the engine with the fixture bundle, then
// a grid of two cells, a table with columns and rows and a selectable tree.
// Shared by the gallery tests and the benchmarks; header-only, like the
// test XML engine it uses (which needs the core library).

#include <string>

#include "xg/graphics/XGImageDB.h"
#include "xg/skin/XGSkin.h"
#include "xg/testing/XGSTestXmlEngine.h"
#include "xg/widgets/XGGridView.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGTableWidget.h"
#include "xg/widgets/XGTreeWidget.h"

namespace xgtesting {

// Makes the custom kind: a plain panel.
class GalleryDelegate : public XGS_WidgetCreateDelegate {
public:
    XGWidget* createCustom(uint32_t id, uint32_t parentId) override;
};

// layouts: the fixture folder, ending in '/'. The gallery's root panel
// ("gall") added to parent, or null when the build failed. delegate makes
// the custom kind (the owner's own widget); null: a GalleryDelegate.
XGWidget* buildGallery(XGWidget* parent, const std::string& layouts, XGS_WidgetCreateDelegate* delegate = nullptr);


inline XGWidget* GalleryDelegate::createCustom(uint32_t id, uint32_t) {
    return new XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{200, 120, 40, 255}, nullptr);
}

inline XGWidget* buildGallery(XGWidget* parent, const std::string& layouts, XGS_WidgetCreateDelegate* delegate) {
    XGImageDB::instance()->addBundle((layouts + "layouts.xgim").c_str());
    XGSTestXmlEngine engine;
    GalleryDelegate plain;
    XGWidget* first = nullptr;
    if (XGSBuildFromFile(&engine, (layouts + "gallery.xml").c_str(), delegate ? delegate : &plain, parent, true,
                         &first) != 0 ||
        !first)
        return nullptr;
    if (auto* grid = dynamic_cast<XGGridView*>(first->findChild(XGFourCC("ggrd"), true))) {
        grid->removeAllCells();
        grid->setRowsColumns(1, 2);
        grid->setCellCountSetting(0);
        grid->createCells();
        grid->layoutCells(false);
    }
    if (auto* table = dynamic_cast<XGTableWidget*>(first->findChild(XGFourCC("gtbl"), true))) {
        XGTableStyle style;
        style.headerFont = XGFont("DejaVu Sans", 2, 0);
        style.cellFont = XGFont("DejaVu Sans", 2, 0);
        style.headerFontSize = style.cellFontSize = 12;
        style.rowHeight = 20;
        table->applyStyle(XGTableWidget::kStyleHeaderFont | XGTableWidget::kStyleCellFont |
                              XGTableWidget::kStyleRowHeight,
                          style);
        table->insertColumn(-1, 110, 0, 1, "Name", 0, 0);
        table->insertColumn(-1, 100, 2, 2, "Size", 0, 1);
        const char* names[] = {"Clean", "Crunch", "Lead"};
        for (int i = 0; i < 3; ++i) {
            table->insertRow(-1, nullptr, names[i], 0, false);
            table->setCellText(i, 1, std::to_string(10 * (i + 1)).c_str());
        }
    }
    if (auto* tree = dynamic_cast<XGTreeWidget*>(first->findChild(XGFourCC("gtre"), true)))
        tree->setSelectionMode(1, false);
    return first;
}

}  // namespace xgtesting
