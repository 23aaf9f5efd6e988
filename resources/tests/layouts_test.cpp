// Every layout of res/xgscripts built through the skin engine with a
// recording delegate: the ids, kinds and nesting the screens look up, the
// window sizes they are fitted to, the pictures and fonts they need from the
// assembled folder; each is also painted off screen and kept as a PNG.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ResourcePaths.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/files/JxFile.h"
#include "corelib/serialization/JxJson.h"
#include "resources/testing/KaResourceScan.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/skin/XGSkin.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/XGSTestXmlEngine.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGPopupMenuWidget.h"
#include "xg/widgets/XGTextMenuWidget.h"

namespace {

// Turns a four-byte id into the text the tables use, highest byte first: 0x6D61696E gives "main".
// An id with a byte that is not a visible ASCII character is written as a decimal number instead.
std::string idText(uint32_t id) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((id >> shift) & 0xFF);
        // The number stands for the whole id, and characters gathered so far are dropped. A space
        // (0x20) is refused too, which matters because parseRows splits rows at spaces.
        if (c < 0x21 || c > 0x7E) return std::to_string(id);
        s += c;
    }
    return s;
}

using Row = std::tuple<std::string, std::string, std::string>;  // id, kind, parent id ("-" for none)

// Records what the engine asks for; builds nothing itself, so the stock
// widgets are built (and custom kinds, which have none, are only recorded).
struct RecordingDelegate : XGS_WidgetCreateDelegate {
    std::vector<Row> rows;
    XGWidget* note(const char* kind, uint32_t id, uint32_t parent) {
        rows.emplace_back(idText(id), kind, parent ? idText(parent) : "-");
        return nullptr;
    }
    // The kind strings passed from here on are the vocabulary of kLayouts: a table row matches
    // only when its second word is spelled as in one of these calls.
    XGWidget* createPanel(uint32_t i, uint32_t p) override { return note("panel", i, p); }
    XGWidget* createScrollablePanel(uint32_t i, uint32_t p) override { return note("scroller", i, p); }
    XGWidget* createImage(uint32_t i, uint32_t p) override { return note("image", i, p); }
    XGWidget* createImageMenu(uint32_t i, uint32_t p) override { return note("imagemenu", i, p); }
    XGWidget* createToggle(uint32_t i, uint32_t p) override { return note("toggle", i, p); }
    XGWidget* createPushButton(uint32_t i, uint32_t p) override { return note("button", i, p); }
    XGWidget* createRadioButton(uint32_t i, uint32_t p) override { return note("radiobutton", i, p); }
    XGWidget* createRadioGroup(uint32_t i, uint32_t p) override { return note("radio", i, p); }
    XGWidget* createKnob(uint32_t i, uint32_t p) override { return note("knob", i, p); }
    XGWidget* createSlider(uint32_t i, uint32_t p) override { return note("slider", i, p); }
    XGWidget* createStatusBar(uint32_t i, uint32_t p) override { return note("statusbar", i, p); }
    XGWidget* createText(uint32_t i, uint32_t p) override { return note("text", i, p); }
    XGWidget* createTextEdit(uint32_t i, uint32_t p) override { return note("textedit", i, p); }
    XGWidget* createNumberTextEdit(uint32_t i, uint32_t p) override { return note("number", i, p); }
    XGWidget* createTextMenu(uint32_t i, uint32_t p) override { return note("textmenu", i, p); }
    XGWidget* createListBox(uint32_t i, uint32_t p) override { return note("listbox", i, p); }
    XGWidget* createTree(uint32_t i, uint32_t p) override { return note("tree", i, p); }
    XGWidget* createUpDown(uint32_t i, uint32_t p) override { return note("updown", i, p); }
    XGWidget* createCustom(uint32_t i, uint32_t p) override { return note("custom", i, p); }
};

// One layout file with what it must contain. The rows need not name every widget, as ids left out
// are not checked, but an id that is named must be listed as often as it is built.
struct Layout {
    const char* file;
    int width, height;  // the size it is built and checked at
    // "id kind parent" rows, separated by ';'. Every row must be built so.
    const char* rows;
};

// What the controllers find: ids, the class their code expects (the widget
// factory turns panels with these ids into the editor's own classes), and the
// parent where a Part requires it (a selector's radio group, a view's slider).
const Layout kLayouts[] = {
    {"main.xml", 870, 640,
     "main panel -; livw panel main; edvw panel main; stvw panel main; devw panel main; errb panel main;"
     "etxt text errb"},
    {"view_editor.xml", 610, 610, "edvw panel -; hdvw panel edvw; sfvc panel edvw; sfvx panel sfvc; insp panel edvw"},
    {"view_device.xml", 870, 610,
     "nodv image dvvw; notx text dvvw; reco button dvvw; cnst statusbar dvvw; jxlo image dvvw; kalo image dvvw"},
    {"view_librarian.xml", 260, 610,
     "lise panel livw; radi radio lise; togl radiobutton radi; prvw panel livw; irvw panel livw;"
     "plst listbox prvw; ilst listbox irvw; ^ppr panel prvw; pptx text ^ppr; ppba statusbar ^ppr;"
     "pcop button prvw; ppas button prvw; pren button prvw; pimp button prvw; pexp button prvw;"
     "^ipr panel irvw; iptx text ^ipr; ipba statusbar ^ipr; icop button irvw; ipas button irvw;"
     "iren button irvw; iimp button irvw; iexp button irvw; iclr button irvw"},
    {"view_status.xml", 870, 30, "hlpm textmenu stbr; hlpb button stbr; sett button stbr; updt toggle stbr"},
    {"view_header.xml", 610, 52,
     "pinc updown hdvw; pnvw panel hdvw; pidx text pnvw; pnam textedit pnvw; psav button hdvw;"
     "sspu textmenu hdvw; tsel textmenu hdvw; tapt button hdvw; undb button hdvw; redb button hdvw"},
    {"view_inspector.xml", 610, 408,
     "insp panel -; mbar panel insp; mlab panel mbar; mimg image mlab; mcat text mlab; mnam text mlab;"
     "mptg toggle mbar; ctrl toggle mbar; bypa toggle mbar; PRVW panel insp; insl panel PRVW; radi radio insl;"
     "scpv scroller PRVW; prms panel scpv; cavw panel PRVW; MSVW panel insp; mgsv scroller MSVW;"
     "mgrd panel mgsv; irlb panel MSVW; fxsl panel MSVW; amsl panel MSVW; casl panel MSVW;"
     "radi radio fxsl; radi radio amsl; radi radio casl"},
    {"view_ctrlAssign.xml", 610, 136,
     "cavw panel -; csel panel cavw; tog1 toggle csel; tog2 toggle csel; pmnu textmenu cavw; prms panel cavw;"
     "clos button cavw"},
    {"ctrlAssignPopup.xml", 365, 134, "capu panel capp; tog1 toggle capu; tog2 toggle capu; clos button capp; labl text capp"},
    {"ctrlAssignTable.xml", 340, 220, "catv panel catp; labl text catp; clra button catp; clos button catp"},
    {"sliderWidget.xml", 290, 48,
     "slvw panel -; name text slvw; ctrl image slvw; sync toggle slvw; sldr slider slvw; edit number slvw;"
     "menu textmenu slvw; mmlb panel slvw; text text mmlb"},
    {"sliderWidget_GEQ.xml", 116, 36,
     "slvw panel -; name text slvw; ctrl image slvw; sync toggle slvw; sldr slider slvw; edit number slvw;"
     "menu textmenu slvw; mmlb panel slvw; text text mmlb"},
    {"segmentedWidget.xml", 290, 48, "sgvw panel -; name text sgvw; ctrl image sgvw; sync toggle sgvw; radi radio sgvw; seg0 radiobutton radi"},
    {"view_updater.xml", 760, 420,
     "webv panel upvw; stal text upvw; upba statusbar upvw; upsp image upvw; uvbb button upvw; uvnb button upvw;"
     "urnb button upvw; cvlo image upvw"},
    {"dlg_update.xml", 420, 180, "okay button dupd; canc button dupd; rlsn button dupd; updd text dupd; titl text dupd"},
    {"dlg_backup.xml", 480, 300,
     "info panel dbak; fldr text info; brws button info; file textedit info; desc textedit info; doit button dbak;"
     "abrt button dbak; stat text dbak; tree tree dbak; canc button dbak"},
    {"dlg_restore.xml", 480, 380,
     "info panel dres; fldr text info; brws button info; file textmenu info; nofi text info; date text info;"
     "devi text info; vers text info; desc text info; doit button dres; inst text dres; tree tree dres;"
     "canc button dres"},
    {"dlg_globaleq.xml", 860, 420,
     "canc button dgeq; eqxx panel dgeq; bypa toggle dgeq; rest button dgeq; sbay panel dgeq; bysh panel dgeq"},
    {"dlg_prefs.xml", 440, 240,
     "fact button dprf; pftb panel dprf; tabs radio pftb; ptbV panel pftb; ptbP panel pftb; ptbD panel pftb;"
     "chud button ptbV; simn textmenu ptbP; ltel text ptbD; ltem textmenu ptbD"},
    {"dlg_savetolibrary.xml", 320, 480,
     "pnam textedit dstl; sets panel dstl; radi radio sets; plst listbox dstl; canc button dstl; okay button dstl"},
    {"dlg_about.xml", 420, 300,
     "abtb panel dabt; tabs radio abtb; atvA panel abtb; atvL panel abtb; appv text atvA; devv text atvA;"
     "sv-- scroller atvL; lgtx text lgcn"},
};

// Splits a table string first at ';' and then at white space: "main panel -; livw panel main"
// gives (main, panel, -) and (livw, panel, main).
std::vector<Row> parseRows(const std::string& text) {
    std::vector<Row> rows;
    std::stringstream all(text);
    std::string item;
    while (std::getline(all, item, ';')) {
        std::stringstream one(item);
        Row r;
        // Only a piece with all three words becomes a row, so each table entry needs its parent,
        // or "-", written out.
        if (one >> std::get<0>(r) >> std::get<1>(r) >> std::get<2>(r)) rows.push_back(r);
    }
    return rows;
}

std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The numbers of every <image>N</image> element of a layout.
std::vector<uint32_t> imageKeys(const std::string& text) {
    std::vector<uint32_t> keys;
    // Matches only the start of the tag, so tags with attributes are found, and so are longer
    // names such as imagemenu; the digit test below drops whatever does not hold a plain number.
    for (size_t at = text.find("<image"); at != std::string::npos; at = text.find("<image", at + 1)) {
        const size_t open = text.find('>', at);
        const size_t close = text.find("</image>", at);
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        // With a tag without attributes at 0 and the text 28, open is 6 and close is 9, so the two
        // characters from 7 are taken.
        const std::string number = text.substr(open + 1, close - open - 1);
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
            keys.push_back(static_cast<uint32_t>(std::stoul(number)));
    }
    return keys;
}

// Loads the assembled resources once for the whole suite. The image database is global, so what
// the scan registers serves the builds and lookups of all these tests.
class LayoutsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool scanned = false;
        if (scanned) return;
        // Set before the scan runs, so a failed scan is not tried again. A repeated run of the
        // suite in the same process skips it too, as a second scan would double the counts the
        // tests compare.
        scanned = true;
        ASSERT_EQ(0, kasmotesting::kaScanResources(JxString(restest::assembledRes().c_str()), counts()));
    }
    // A function-local static gives the static set-up and the tests the same record; the scan only
    // adds to it.
    static kasmotesting::KaResourceScanCounts& counts() {
        static kasmotesting::KaResourceScanCounts c;
        return c;
    }
    std::string xgscripts() const { return restest::assembledRes() + "/xgscripts/"; }
    // googletest makes a new fixture for each test, so one engine serves all layouts of a test but
    // is not shared between tests.
    xgtesting::XGSTestXmlEngine engine;
};

// Compares in three steps: each table row must have been built, each listed id must occur the
// listed number of times, and each file in the folder must have a table.
TEST_F(LayoutsTest, EveryLayoutHasItsIdsKindsAndParents) {
    namespace fs = std::filesystem;
    std::set<std::string> covered;
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.file);
        covered.insert(l.file);
        // New for each layout, so that rows of one file cannot satisfy the table of another.
        RecordingDelegate delegate;
        // Id 0: the top widget is built with no parent id, as a layout loaded alone.
        XGPanelWidget parent(0, XGRect{0, 0, l.width, l.height}, XGColor{}, nullptr);
        XGWidget* first = nullptr;
        // The checks below read through first, so a failed build ends the whole test here instead
        // of going on to the next layout.
        ASSERT_EQ(0, XGSBuildFromFile(&engine, (xgscripts() + l.file).c_str(), &delegate, &parent, false, &first));
        ASSERT_NE(nullptr, first);
        // The layout's top widget is the view: it has the size the window gives it.
        EXPECT_EQ(l.width, first->getFrame().width());
        EXPECT_EQ(l.height, first->getFrame().height());
        for (const Row& want : parseRows(l.rows)) {
            const std::string& id = std::get<0>(want);
            const std::string& parentId = std::get<2>(want);
            // All three columns must match in the same recorded row, which matters for an id such
            // as "radi" that occurs under several parents.
            const bool found = std::find_if(delegate.rows.begin(), delegate.rows.end(), [&](const Row& got) {
                                   return std::get<0>(got) == id && std::get<1>(got) == std::get<1>(want) &&
                                          (parentId == "-" ? std::get<2>(got) == "-" : std::get<2>(got) == parentId);
                               }) != delegate.rows.end();
            EXPECT_TRUE(found) << id << " " << std::get<1>(want) << " under " << parentId;
        }
        // The controllers find ids by a recursive search, which takes the first:
        // an id appears as often as its table lists it (once, unless it is a
        // part repeated in each selector, such as "radi").
        const std::vector<Row> table = parseRows(l.rows);
        for (const Row& want : table) {
            const std::string& id = std::get<0>(want);
            const auto listed = std::count_if(delegate.rows.begin(), delegate.rows.end(),
                                              [&](const Row& r) { return std::get<0>(r) == id; });
            // Repeats are allowed exactly as listed: in view_inspector.xml "radi" stands under
            // insl, fxsl, amsl and casl, so four must be recorded, and a fifth would fail.
            const auto wanted = std::count_if(table.begin(), table.end(),
                                              [&](const Row& r) { return std::get<0>(r) == id; });
            EXPECT_EQ(wanted, listed) << id;
        }
    }
    // The reverse check: a file added to xgscripts without an entry in kLayouts fails here.
    for (const auto& e : fs::directory_iterator(xgscripts()))
        EXPECT_TRUE(covered.count(e.path().filename().string())) << "no table for " << e.path().filename();
}

// Every widget lies inside its parent at the size the layout is made for.
void expectInside(XGWidget* w, const std::string& path) {
    // Only the width and height are used: a child's frame is measured from its parent's top left
    // corner, so the parent's own position does not matter.
    const XGRect bounds = w->getFrame();
    for (int i = 0; i < w->childCount(); ++i) {
        XGWidget* c = w->childAt(i);
        const XGRect f = c->getFrame();
        const std::string here = path + "/" + idText(c->getId());
        // Edges may touch: in a parent 290 wide a right edge of 290 passes and 291 fails. An
        // expectation, not an assertion, lets the walk go on and report other widgets too.
        EXPECT_TRUE(f.left >= 0 && f.top >= 0 && f.right <= bounds.width() && f.bottom <= bounds.height())
            << here << " at " << f.left << "," << f.top << " " << f.width() << "x" << f.height() << " in "
            << bounds.width() << "x" << bounds.height();
        // The path grows with the depth, for example "slvw/mmlb/text", which tells equal ids in
        // different parents apart.
        expectInside(c, here);
    }
}

// Builds each layout in an off-screen port of its own size, checks the frames, then paints and
// saves the result. The saved picture is not compared with anything here.
TEST_F(LayoutsTest, EveryLayoutFitsItsWindowAndIsPaintedOffScreen) {
    namespace fs = std::filesystem;
    fs::create_directories(KASMO_TEST_ARTIFACTS_DIR);
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.file);
        xgtesting::OffscreenPort port(l.width, l.height);
        XGS_WidgetCreateDelegate stock;
        XGWidget* first = nullptr;
        ASSERT_EQ(0, XGSBuildFromFile(&engine, (xgscripts() + l.file).c_str(), &stock, port.rootWidget(), true,
                                      &first));
        ASSERT_NE(nullptr, first);
        expectInside(first, idText(first->getId()));
        port.paintAll();
        XGImage* shot = port.captureImage(XGRect{0, 0, l.width, l.height});
        ASSERT_NE(nullptr, shot);
        // The stem drops the extension, so view_editor.xml is saved as view_editor.png.
        const std::string png = std::string(KASMO_TEST_ARTIFACTS_DIR) + "/" + fs::path(l.file).stem().string() + ".png";
        // An expectation, so that the image is still released when writing fails.
        EXPECT_TRUE(xgtesting::writePng(png, shot));
        shot->release();
    }
}

// Every list a layout's menus open hilites its row in the one highlight
// colour, never the toolkit's inverted default.
void collectTextMenus(XGWidget* w, std::vector<XGTextMenuWidget*>& out) {
    // The dynamic cast also accepts classes derived from XGTextMenuWidget and gives null for other
    // widgets, whose children are searched all the same.
    if (auto* m = dynamic_cast<XGTextMenuWidget*>(w)) out.push_back(m);
    for (int i = 0; i < w->childCount(); ++i) collectTextMenus(w->childAt(i), out);
}

TEST_F(LayoutsTest, EveryMenuHilitesInTheAccent) {
    const XGColor accent{0x4c, 0x9f, 0xfe, 255}, white{255, 255, 255, 255};
    // Counted over all layouts, since a single layout may have no text menu; the check after the
    // loop keeps the test from passing with none found.
    int menus = 0;
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.file);
        XGS_WidgetCreateDelegate stock;
        XGPanelWidget parent(0, XGRect{0, 0, l.width, l.height}, XGColor{}, nullptr);
        XGWidget* first = nullptr;
        ASSERT_EQ(0, XGSBuildFromFile(&engine, (xgscripts() + l.file).c_str(), &stock, &parent, true, &first));
        std::vector<XGTextMenuWidget*> found;
        collectTextMenus(&parent, found);
        for (XGTextMenuWidget* m : found) {
            EXPECT_EQ(accent, m->menu()->hiliteBackgroundColor()) << idText(m->getId());
            EXPECT_EQ(white, m->menu()->hiliteTextColor()) << idText(m->getId());
        }
        menus += int(found.size());
    }
    EXPECT_GT(menus, 0);
}

// The EQ bands' pictures: a cut falls away outside its band, so the high
// cut is the low cut's mirror, not a peak.
TEST_F(LayoutsTest, HighCutPictureMirrorsTheLowCut) {
    XGImage* high = XGImageDB::instance()->imageForKey(28);
    XGImage* low = XGImageDB::instance()->imageForKey(30);
    XGImage* peak = XGImageDB::instance()->imageForKey(29);
    ASSERT_TRUE(high && low && peak);
    ASSERT_EQ(low->width(), high->width());
    ASSERT_EQ(low->height(), high->height());
    const int w = high->width(), h = high->height();
    const auto alpha = [](XGImage* image, int x, int y) {
        // Rows are stored one after another, so pixel (x, y) is at y * width + x: with a width of
        // 24, (3, 2) is at 51. The shift leaves the top byte of the pixel, its alpha.
        return int(image->lockPixels()[size_t(y) * size_t(image->width()) + size_t(x)] >> 24);
    };
    int mirrored = 0, peaked = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Column x of the high cut meets the column equally far from the low cut's right edge:
            // with w 24, x 0 meets 23. Each comparison adds 0 or 1, so alphas 200 and 130, 70
            // apart, count as one pixel, while 200 and 140 do not count.
            mirrored += std::abs(alpha(high, x, y) - alpha(low, w - 1 - x, y)) > 64;
            peaked += std::abs(alpha(high, x, y) - alpha(peak, x, y)) > 64;
        }
    // Each sample above locks its image, so the pixels are given back only when both counts are
    // done.
    for (XGImage* image : {high, low, peak}) image->unlockPixels();
    // Edge pixels of the two strokes may shade apart a little; the old peak-like picture differed in 75.
    EXPECT_LE(mirrored, 20);
    // The opposite test, without the flip: a high cut drawn like the peak would give a count near
    // 0 here.
    EXPECT_GT(peaked, 10);
}

TEST_F(LayoutsTest, PicturesAndFontsResolveInTheAssembledFolder) {
    // These totals come from the scan in SetUpTestSuite, so adding or removing a bundle or a font
    // in the assembled folder means changing the numbers here.
    EXPECT_EQ(1, counts().bundles);
    EXPECT_EQ(3, counts().fonts);
    EXPECT_EQ(0, counts().fontsFailed);
    // Bundle keys the layouts name.
    int keys = 0;
    for (const Layout& l : kLayouts) {
        for (const uint32_t key : imageKeys(readText(xgscripts() + l.file))) {
            EXPECT_NE(nullptr, XGImageDB::instance()->imageForKey(key)) << l.file << " key " << key;
            ++keys;
        }
    }
    // Guards against a search that finds nothing, which would leave the loop above without a
    // single check.
    EXPECT_GT(keys, 5);
    // Pictures the catalogue names, by name; a strip registers its frames.
    JxBuffer bytes;
    ASSERT_EQ(0, JxFile(JxString((restest::assembledRes() + "/KaModelCatalog.json").c_str())).readAll(bytes));
    JxVariant catalog;
    ASSERT_TRUE(readJson(bytes, catalog));
    // A set, as several models may share a picture. It starts with one name that is looked up
    // whether or not the catalogue mentions it.
    std::set<std::string> names{"FX_Ka_Category_None.png"};
    const JxVariant& categories = catalog["categories"];
    for (uint32_t i = 0; i < categories.count(); ++i) {
        const JxVariant& c = categories.at(i);
        // A category and its subcategories are read alike, each for an image and a list of models.
        // The pointers lead into catalog, which is not changed while they are in use.
        std::vector<const JxVariant*> groups{&c};
        const JxVariant& subs = c["subcategories"];
        for (uint32_t k = 0; k < subs.count(); ++k) groups.push_back(&subs.at(k));
        for (const JxVariant* g : groups) {
            if (const JxString* s = (*g)["image"].asString()) names.insert(s->cString());
            const JxVariant& models = (*g)["models"];
            for (uint32_t k = 0; k < models.count(); ++k)
                if (const JxString* s = models.at(k)["image"].asString()) names.insert(s->cString());
        }
    }
    // The starting name is one of these, so the catalogue must bring at least 17 others.
    EXPECT_GE(names.size(), 18u);
    for (const std::string& n : names) {
        XGImage* picture = XGImageDB::instance()->imageNamed(n.c_str());
        ASSERT_NE(nullptr, picture) << n;
        EXPECT_EQ(1u, picture->frameCount()) << n;
    }
    // The lookup uses the full file name, "%12" included; the scan cut off only the extension
    // before it read 12 from "ka_led%12".
    XGImage* strip = XGImageDB::instance()->imageNamed("ka_led%12.png");
    ASSERT_NE(nullptr, strip);
    EXPECT_EQ(12u, strip->frameCount());
}

TEST(ResourceScan, FrameRowsFromTheName) {
    // Most refused names break a rule of their own: "led%" has nothing after the sign, "led%0"
    // gives zero, "led%12a" leaves a letter unparsed, "%12" starts with the sign. In "a%b%3" the
    // last sign counts, giving 3. "led%-2" and "led% 2" fail because a digit must follow at once;
    // strtoul alone would accept the minus or the space.
    struct Case {
        const char* base;
        unsigned rows;
    } cases[] = {{"led%12", 12}, {"led%", 1}, {"led%0", 1}, {"led%12a", 1}, {"%12", 1},
                 {"knob%64", 64}, {"a%b%3", 3}, {"led%-2", 1}, {"led% 2", 1}, {"plain", 1}};
    for (const Case& c : cases) EXPECT_EQ(c.rows, kasmotesting::kaFrameRowsForName(c.base)) << c.base;
}

}  // namespace
