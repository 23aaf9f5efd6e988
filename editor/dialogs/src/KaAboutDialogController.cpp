/*
 * Shows the program's version, the connected unit's product and firmware, and the licence text, on
 * two tabbed pages. Loading the widget tree builds the tab controller, which makes a page
 * controller for each page it finds in the layout. Application events go from the dialog to the
 * tabs, and the about page rewrites its device line when the unit's state changes. The tab
 * controller lives just as long as the loaded tree, and ready_ keeps events out before and after
 * that.
 */
#include "editor/dialogs/KaAboutDialogController.h"

#include <algorithm>
#include <cstdio>

#include "app/JxVersion.h"
#include "app/IKaEditorHost.h"
#include "app/JxApp.h"
#include "edlib/notifications/KaUIEvent.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGMemoryDrawContext.h"
#include "xg/widgets/XGPanelWidget.h"
#include "xg/widgets/XGRadioWidget.h"
#include "xg/widgets/XGScrollWidget.h"
#include "xg/widgets/XGScrollablePanelWidget.h"
#include "xg/widgets/XGTextWidget.h"
#include "xg/window/XGWindowPort.h"

namespace {

// The legal page measures this text when it loads, so entries can be added without changing a size
// elsewhere. A blank line parts the entries, and a long line is left for the label to wrap.
const char kCredits[] =
    "Kasmo Edit\n"
    "Copyright (c) Jexar. All rights reserved.\n"
    "\n"
    "Kasmo Edit uses the following free software. Each is the work of its own authors and is used under "
    "the licence named here; the full texts come with each library's own distribution.\n"
    "\n"
    "zlib, by Jean-loup Gailly and Mark Adler: the zlib License. https://zlib.net/\n"
    "\n"
    "libusb-1.0: the GNU Lesser General Public License, version 2.1 or later. https://libusb.info/\n"
    "\n"
    "JsonCpp, by Baptiste Lepilleur and the JsonCpp authors: the MIT License. "
    "https://github.com/open-source-parsers/jsoncpp\n"
    "\n"
    "msgpack-c, by the MessagePack authors: the Boost Software License, version 1.0. https://msgpack.org/\n"
    "\n"
    "libxml2, by Daniel Veillard: the MIT License. https://gitlab.gnome.org/GNOME/libxml2\n"
    "\n"
    "Expat, by James Clark and the Expat maintainers: the MIT License. https://libexpat.github.io/\n"
    "\n"
    "GTK 3 and GLib, by the GNOME Project: the GNU Lesser General Public License, version 2.1 or later. "
    "https://www.gtk.org/\n"
    "\n"
    "Cairo and Pango: the GNU Lesser General Public License, version 2.1. https://www.cairographics.org/\n"
    "\n"
    "Fontconfig and FreeType: the Fontconfig licence (MIT style) and the FreeType License. "
    "https://www.freedesktop.org/wiki/Software/fontconfig/\n"
    "\n"
    "libpng: the PNG Reference Library License. http://www.libpng.org/\n"
    "\n"
    "Roboto, by Christian Robertson: the Apache License, version 2.0. https://fonts.google.com/specimen/Roboto";

// In bytes, without the terminator; the device line is cut to this length.
constexpr uint32_t kMaxVersionText = 96;

}  // namespace

const char* kaAboutCreditsText() { return kCredits; }

// An unknown id gives an empty string, not null, because the result is assigned straight to a
// std::string. The device line then starts with " Firmware: ".
const char* kaUnitProductName(int32_t modelId) {
    switch (modelId) {
        case 0x210007: return "Kasmo";
        case 0x210008: return "Kasmo Wireless";
        default: return "";
    }
}

JxString kaAboutDeviceLine(const IKaEditorHost& host) {
    // A unit can be ready while its product id is still -1; both have to be known before a
    // firmware line is built.
    if (!host.unitReady() || host.unitProductId() == -1)
        return host.text("device.status.none", "No device connected.");
    // The text needs 18 bytes: 8 for " (Build ", 8 hex digits, the bracket and the terminator. A
    // build of 0x1a2b prints as 00001a2b.
    char build[32];
    std::snprintf(build, sizeof build, " (Build %08x)", host.unitFirmwareBuild());
    std::string line = kaUnitProductName(host.unitProductId());
    line += " Firmware: ";
    const JxString version = formatVersion(host.unitFirmwareVersion());
    // cString() is tested because appending a null pointer to a std::string is undefined.
    line += version.cString() ? version.cString() : "";
    line += build;
    if (line.size() > kMaxVersionText) line.resize(kMaxVersionText);
    return JxString(line.c_str());
}

// ---- about page

KaAboutViewController::KaAboutViewController(IKaEditorHost* host, XGWidget* page)
    : JxViewController(host->application(), page, false), host_(host) {
    getWidget(appLabel_, XGFourCC("appv"));
    getWidget(deviceLabel_, XGFourCC("devv"));
    // Both labels have to exist. With one missing the page stays blank, and updateDeviceText
    // returns at once for every later event.
    ready_ = appLabel_ && deviceLabel_;
    if (!ready_) return;
    std::string text = app_->productName().cString() ? app_->productName().cString() : "";
    text += ": ";
    const JxString version = formatVersion(app_->version());
    text += version.cString() ? version.cString() : "";
    appLabel_->setText(text.c_str(), true);
    updateDeviceText();
}

void KaAboutViewController::updateDeviceText() {
    if (!ready_) return;
    // The same test as in kaAboutDeviceLine, so the colour and the wording agree: white for a
    // named unit, grey for none. Change the two together.
    const bool known = host_->unitReady() && host_->unitProductId() != -1;
    deviceLabel_->setText(kaAboutDeviceLine(*host_).cString(), false);
    // No unit is no fault: the line is secondary text then, as in the device area.
    deviceLabel_->label().setColor(known ? XGColor(255, 255, 255, 0xCC) : XGColor(0xA2, 0xA7, 0xB0, 255), false);
    deviceLabel_->invalidate();
}

void KaAboutViewController::handleAppEvent(const JxUIEvent& event) {
    // Events 8 and 9 (the unit ready, not ready) count too: they set and
    // clear the connected flag, so a dialog open across them would otherwise
    // keep saying no unit is there, or name one that is not.
    if (kindOf(event) >= KaUIEvent::DeviceBusy && kindOf(event) <= KaUIEvent::UnitNotReady) updateDeviceText();
    JxViewController::handleAppEvent(event);
}

// ---- legal page

KaLegalViewController::KaLegalViewController(IKaEditorHost* host, XGWidget* page)
    : JxViewController(host->application(), page, false) {
    getWidget(panel_, XGFourCC("sv--"));
    getWidget(text_, XGFourCC("lgtx"));
    ready_ = panel_ && text_;
    if (!ready_) return;
    XGTextLabel& label = text_->label();
    label.setAlignment(kXGAlignLeft | kXGAlignTop | kXGAlignMultiLine, false);
    label.setTrimming(0, false);
    text_->setText(kCredits, false);

    // The text keeps its margin on both sides and clear of the scroll bar
    // that a text longer than the page brings.
    const XGRect at = text_->getFrame();
    // The page may have no vertical bar; the text then gets the whole panel width.
    XGScrollWidget* bar = panel_->verticalScrollBar();
    const int width = panel_->getFrame().width() - (bar ? bar->getFrame().width() : 0);
    // With a panel 400 wide, a bar of 16 and a left margin of 10, width is 384 and the text gets
    // 364. A negative margin counts as 0, so it can't make the text wider than the page.
    const int textWidth = width - 2 * std::max(at.left, 0);
    // Nothing is drawn here: one pixel is enough for a context that just measures. The label's own
    // font has to be set first, or the lines would be counted for another one.
    XGMemoryDrawContextGDIplus dc(XGSize{1, 1});
    dc.setFont(label.getFont(), label.getFontSize());
    // A height of 1048576 keeps the rectangle's bottom edge from limiting the line count; the
    // width alone decides the wrapping.
    const XGRect textRect{0, 0, textWidth, 1 << 20};
    const int lines = label.lineCount(&dc, textRect);
    const float spacing = dc.lineSpacing();
    // One ascent and descent are added to the lines as spare room, and 0.5 rounds the sum. 40
    // lines at 14 with ascent 11 and descent 3 give 560 + 14, so 574.
    const int textHeight = static_cast<int>(lines * spacing + dc.fontAscent() + dc.fontDescent() + 0.5f);
    const int height = textHeight + 2 * std::max(at.top, 0);
    if (XGPanelWidget* content = panel_->content()) {
        text_->setFrame(XGRect{at.left, at.top, at.left + textWidth, at.top + textHeight}, false);
        content->setFrame(XGRect{0, 0, width, height}, false);
    }
    // The content size includes the top margin twice, above and below the text. It is set before
    // layoutScrollBars, which has to work with the final size.
    panel_->setContentSize(XGSize{width, height}, false);
    const int line = spacing > 0 ? static_cast<int>(spacing + 0.5f) : 1;
    int hLine = 0, hPage = 0, vLine = 0, vPage = 0;
    // The steps are read first so that the page step can be handed back unchanged; just the line
    // step is replaced, by the height of one text line.
    panel_->getSteps(&hLine, &hPage, &vLine, &vPage);
    panel_->setVerticalStep(line, vPage);
    panel_->layoutScrollBars(true);
}

// ---- tabs

KaAboutTabViewController::KaAboutTabViewController(IKaEditorHost* editorHost, XGWidget* host)
    : JxTabViewController(editorHost->application(), host, false) {
    getWidget(selector_, XGFourCC("tabs"));
    setTabSelector(selector_);
    // The order of the appends is the order of the tabs' pages: about, then legal. A page that the
    // layout lacks is left out, and the one after it moves up.
    JxArray<JxViewController*> pages(2);
    if (XGWidget* page = host->findChild(XGFourCC("atvA"), true)) {
        about_ = new KaAboutViewController(editorHost, page);
        addChild(about_);
        pages.append(about_);
    }
    if (XGWidget* page = host->findChild(XGFourCC("atvL"), true)) {
        legal_ = new KaLegalViewController(editorHost, page);
        addChild(legal_);
        pages.append(legal_);
    }
    setViewControllers(pages);
}

KaAboutTabViewController::~KaAboutTabViewController() = default;

void KaAboutTabViewController::restyleButtons() {
    // The count is tested for zero because the width is divided by it below.
    if (!selector_ || selector_->buttonCount() == 0) return;
    // Each button keeps its share of the selector; the unselected one gives
    // up 2 pixels so the selected tab stands out.
    const int share = selector_->getFrame().width() / selector_->buttonCount();
    // A selector 200 wide with two buttons gives a share of 100: the selected button becomes 100
    // wide, the other 98. The right edge is worked out from the left edge, which stays put, so
    // repeated calls don't shrink a button further.
    for (int i = 0; i < selector_->buttonCount(); ++i) {
        XGRadioButtonWidget* button = selector_->buttonAt(i);
        XGRect frame = button->getFrame();
        frame.right = frame.left + share - (i == selector_->getValue() ? 0 : 2);
        button->setFrame(frame, false);
    }
}

void KaAboutTabViewController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    // Selections made by the program count as well as the user's, so the widths follow the value
    // however it was set.
    if ((code == kXGNotifyValueByUser || code == kXGNotifyValueByProgram) && source && source == selector_)
        restyleButtons();
    JxTabViewController::widgetEvent(code, source, data, context);
    // The source is compared with root_ because children may send the same code. The base class
    // sees the notification before the view is closed.
    if (code == kXGNotifyPortDetaching && source && source == root_) viewClosed();
}

// ---- dialog

KaAboutDialogController::KaAboutDialogController(IKaEditorHost* host)
    : JxXGDialogController(host->application(),
                           host->application()->localizedFormat("dlgtitle.about", "About %s",
                                                                host->application()->productName().cString()),
                           JxString("dlg_about.xml"), 0),
      host_(host) {}

// The member is null before the delete begins, so a call that comes back during it finds no tab
// controller.
KaAboutDialogController::~KaAboutDialogController() { delete std::exchange(tabs_, nullptr); }

bool KaAboutDialogController::widgetsLoaded(XGWidget* top) {
    ready_ = false;
    delete std::exchange(tabs_, nullptr);
    if (!top) return false;
    // The tab host may be the loaded root itself or lie somewhere below it. Without it the load
    // fails before the base class is told of the tree.
    XGWidget* host = top->getId() == XGFourCC("abtb") ? top : top->findChild(XGFourCC("abtb"), true);
    if (!host) return false;
    JxXGDialogController::widgetsLoaded(top);
    tabs_ = new KaAboutTabViewController(host_, host);
    // Set last, when the pages exist, because handleAppEvent takes it as leave to use them.
    ready_ = true;
    return true;
}

void KaAboutDialogController::widgetsUnloaded() {
    ready_ = false;
    // The pages go with the tree; the next opening loads them anew.
    delete std::exchange(tabs_, nullptr);
    JxXGDialogController::widgetsUnloaded();
}

void KaAboutDialogController::handleAppEvent(const JxUIEvent& event) {
    if (!ready_ || !root_) return;
    if (tabs_) tabs_->handleAppEvent(event);
    JxXGDialogController::handleAppEvent(event);
}

void KaAboutDialogController::widgetEvent(int code, XGWidget* source, void* data, void* context) {
    // Return sent by a widget that is the root focus stops here and doesn't reach the base class.
    // The low 16 bits hold the key; the mask drops the rest, so Return counts with other bits set
    // too.
    if (code == kXGNotifyKeyDown && data && source && source->isRootFocus() &&
        (*static_cast<const uint32_t*>(data) & 0xFFFF) == kXGKeyReturn)
        return;
    JxXGDialogController::widgetEvent(code, source, data, context);
}
