#pragma once

// The inspector's model browser as a person uses it, by the pointer alone on
// the test runner's unit window: where its tabs and tiles are, every model
// it offers, and a picker that clicks them and checks the unit and the
// inspector after each pick.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ProgramDisplay.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxJson.h"

namespace modelwalk {

using programtest::Control;
using programtest::Screen;

using programtest::kContentHeight;
using programtest::kContentWidth;

// Where the inspector shows things, in content coordinates: the chain's
// columns are the unit's slots, the model label toggles the two panes, the
// effect categories' tabs (None first) and the amplifier and cabinet
// selectors' tabs, and the browser's tiles, four to a row.
inline int slotX(int slot) { return 260 + slot * 50 + 25; }
constexpr int kChainY = 127;
constexpr int kLabelX = 282, kLabelY = 231;
constexpr int kEffectTabX[] = {298, 350, 410, 470, 530, 593, 648, 707, 760, 820};
constexpr int kEffectTabY = 274;
constexpr int kGroupTabX[] = {312, 395};
constexpr int kGroupTabY = 306;
constexpr int kTileX[] = {335, 475, 617, 758};
constexpr int kEffectTileY = 333, kGroupTileY = 365, kTileRow = 110;

// A model the browser offers: under which tab, at which tile, and the unit's
// number for it.
struct Offered {
    std::string id;
    int category = 0;   // the catalogue's category: 1-9 effects, 11 amplifiers, 12 cabinets
    int tab = 0;        // the effect tab, or the amplifier or cabinet group
    int tile = 0;
    int number = -1;
};

inline JxVariant readJsonFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(f), {});
    JxVariant out;
    EXPECT_TRUE(readJson(JxBuffer(bytes.data(), uint32_t(bytes.size())), out)) << path;
    return out;
}

inline std::string textOf(const JxVariant& v) {
    const JxString s = v.type() == JxVariant::kBuffer ? v.bufferToString() : v.toString();
    return s.cString() ? s.cString() : "";
}

// Every model of the browser's catalogue in the order it shows them, with
// the unit's numbering.
inline std::vector<Offered> offeredModels() {
    const std::string res = std::string(KASMO_SOURCE_DIR) + "/res/";
    const JxVariant catalogue = readJsonFile(res + "KaModelCatalog.json");
    const JxVariant symbols = readJsonFile(res + "Kasmo.sym");
    const auto numberOf = [&](const std::string& id) {
        for (uint32_t n = 0; n < symbols.count(); ++n)
            if (textOf(symbols.at(n)["symbol"]) == id) return int(n);
        return -1;
    };
    std::vector<Offered> out;
    const JxVariant& categories = catalogue["categories"];
    int effectTab = 0;
    for (uint32_t c = 0; c < categories.count(); ++c) {
        const JxVariant& category = categories.at(c);
        const int id = category["id"].toInt32();
        const bool effect = id >= 0 && id <= 9;
        if (!effect && id != 11 && id != 12) continue;
        std::vector<const JxVariant*> groups;
        if (category["subcategories"].count() > 0) {
            for (uint32_t s = 0; s < category["subcategories"].count(); ++s)
                groups.push_back(&category["subcategories"].at(s));
        } else {
            groups.push_back(&category);
        }
        for (size_t g = 0; g < groups.size(); ++g) {
            const JxVariant& models = (*groups[g])["models"];
            int tile = 0;
            for (uint32_t m = 0; m < models.count() && id != 0; ++m) {
                if (models.at(m)["hidden"].toBool()) continue;
                Offered o;
                o.id = textOf(models.at(m)["id"]);
                o.category = id;
                o.tab = effect ? effectTab : int(g);
                o.tile = tile++;
                o.number = numberOf(o.id);
                out.push_back(o);
            }
        }
        if (effect) ++effectTab;
    }
    return out;
}

class Picker {
public:
    Picker(const std::string& display, Control& control) : display_(display), control_(control) {
        settle();
        Screen s(display_, kContentWidth, kContentHeight);
        ok_ = s.ok();
        left_ = s.screenX(0);
        top_ = s.screenY(0);
    }
    bool ok() const { return ok_; }
    void settle() { EXPECT_EQ("ok", control_.idle()); }
    void click(int x, int y) {
        programtest::xdotool(display_, "mousemove --sync " + std::to_string(left_ + x) + " " + std::to_string(top_ + y) +
                                           " click 1");
        settle();
    }
    // A tile picked takes effect once the browser's short delay has passed.
    void pickTile(int tile, int firstRowY) {
        click(kTileX[tile % 4], firstRowY + kTileRow * (tile / 4));
        EXPECT_EQ("ok", control_.elapse(100));
        settle();
    }
    bool parametersShown(int slot) {
        return control_.ask("shown params 0 " + std::to_string(slot)).rfind("ok ", 0) == 0;
    }
    // The inspector's pane for the selected block: the browser or the parameters.
    void showBrowser(int slot) {
        if (parametersShown(slot)) clickLabel();
        EXPECT_FALSE(parametersShown(slot)) << "a click on the model label showed no model browser";
    }
    void showParameters(int slot) {
        if (!parametersShown(slot)) clickLabel();
    }
    // Two clicks on one spot in a short time are a double click: a person
    // toggling the panes back and forth moves the pointer a little.
    void clickLabel() {
        labelClicks_ ^= 1;
        click(kLabelX + 20 * labelClicks_, kLabelY);
    }
    // model is picked in slot's browser (already shown); then the unit holds
    // it and the inspector shows the unit's values.
    void pick(const Offered& model, int slot) {
        const bool effect = model.category <= 9;
        click(effect ? kEffectTabX[model.tab] : kGroupTabX[model.tab], effect ? kEffectTabY : kGroupTabY);
        pickTile(model.tile, effect ? kEffectTileY : kGroupTileY);
        EXPECT_EQ("ok " + std::to_string(model.number), control_.ask("model 0 " + std::to_string(slot)))
            << model.id << " picked in slot " << slot;
        showParameters(slot);
        EXPECT_EQ("", programtest::inspectorDisagrees(control_, 0, slot))
            << "the inspector disagrees with the unit after " << model.id << " in slot " << slot;
    }

private:
    std::string display_;
    Control& control_;
    bool ok_ = false;
    int left_ = 0, top_ = 0;
    int labelClicks_ = 0;
};

}  // namespace modelwalk
