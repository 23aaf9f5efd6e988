/*
 * Runs a grid of child controls as a window class. On creation it copies the caller's record, has
 * layoutGrid compute the cells and makes one child window per cell, plus a spin window where a
 * cell asks for one. Scrolling changes only vPos and hPos; placeCells then moves or hides the
 * children and paintGrid redraws the lines and the header to match. All state sits in one GridInfo
 * per window, which is added on the create message and erased on destroy. The two query functions
 * at the end read the same map.
 */
#include "controlpanel/GridWindow.h"

#include "ControlPanelSupport.h"

#include <cairo.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <vector>

#include "controlpanel/MeterWindow.h"
#include "platform/dialogs/DialogWindow.h"
#include "platform/dialogs/NativeControls.h"
#include "platform/window/Window.h"

namespace controlpanel {

namespace {

namespace pw = platform::window;

// vPos counts whole rows while hPos counts pixels. fittingRows is the number of rows shown at a
// time, whatever the scroll position.
struct GridInfo {
    GridRecord record;
    GridLayout layout;
    std::vector<std::vector<pw::WindowHandle>> cells;  // by column, one per row
    std::vector<pw::WindowHandle> spins;               // by cell index, null without one
    int headerHeight = 0;
    int fittingRows = 0;
    int vPos = 0, hPos = 0;
};

// One UI thread only.
std::map<pw::WindowHandle, GridInfo>& grids() {
    // References to a map's entries stay valid while others are added or erased, so a GridInfo&
    // may be held while other grids come and go.
    static std::map<pw::WindowHandle, GridInfo> m;
    return m;
}

// Each cell is a child window; a native class's control fills it, so moving
// and showing the cell moves and shows the control.
pw::WindowHandle createCell(pw::WindowHandle grid, const GridColumn* col, const std::string& cls, int32_t id,
                            uint32_t style, const GridRect& r) {
    namespace pd = platform::dialogs;
    // A native class gets a plain cell window with the control hosted inside it, a class
    // registered with the window layer becomes the cell window itself, and an unknown class leaves
    // a plain empty cell.
    const bool native = pd::isNativeControlClass(cls.c_str());
    pw::WindowDesc d;
    d.className = !native && pw::isClassRegistered(cls.c_str()) ? cls.c_str() : nullptr;
    d.parent = grid;
    d.controlId = static_cast<uint32_t>(id);
    d.x = r.left;
    d.y = r.top;
    d.clientWidth = r.right - r.left;
    d.clientHeight = r.bottom - r.top;
    d.visible = true;
    pw::WindowHandle w = pw::createWindow(d);
    if (!w || !native) return w;
    // Check boxes and radio buttons get a caption of one space.
    const bool checkKind = isClass(cls, "Button") && (style & 0x3) != 0;
    pd::ControlHandle c = pd::createHostedControl(w, cls.c_str(), id, style | pd::kStyleVisible, checkKind ? " " : "");
    // col is null for spin windows, which have no column text colour.
    if (c && col && isClass(cls, "Static")) pd::setControlTextColour(c, col->textColour);
    return w;
}

void placeCells(GridInfo& g) {
    const int columns = static_cast<int>(g.record.columns.size());
    for (size_t i = 0; i < g.layout.cells.size(); ++i) {
        const GridCell& cell = g.layout.cells[i];
        pw::WindowHandle w = g.cells[cell.column][cell.row];
        const int row = cell.row - g.vPos;
        const bool shown = row >= 0 && row < g.fittingRows;
        // Moves a cell from layout to window coordinates. With a header of 20, rows of 18 and vPos
        // 3, dy is 20 - 54 = -34, so row 3, at 54 in the layout, lands at 20, right below the
        // header.
        const int dy = g.headerHeight - g.vPos * g.record.rowHeight;
        if (w) {
            pw::moveWindow(w, cell.rect.left - g.hPos, cell.rect.top + dy);
            // Rows outside the visible range are hidden as well as moved; as child windows they
            // would otherwise lie over the header or below the last whole row.
            pw::showWindow(w, shown);
        }
        // spins runs row by row like layout.cells, unlike cells, which is split by column.
        if (pw::WindowHandle s = g.spins[cell.row * columns + cell.column]) {
            pw::moveWindow(s, cell.spinRect.left - g.hPos, cell.spinRect.top + dy);
            pw::showWindow(s, shown);
        }
    }
}

void create(pw::WindowHandle w, const pw::WindowDesc& desc) {
    auto* source = static_cast<const GridRecord*>(desc.createParam);
    GridInfo& g = grids()[w];
    // The record is copied, so the caller's may go away after creation. Without one the grid keeps
    // the default record.
    if (source) g.record = *source;
    if (!(g.record.windowStyle & kGridNoHeaderStyle)) {
        int cy = 12;
        // Converts in place: cy goes in as 12 dialog units and comes out in pixels.
        platform::dialogs::dialogUnitsToPixels(nullptr, nullptr, nullptr, &cy);
        g.headerHeight = cy;
    }
    int checkBoxWidth = 12;
    platform::dialogs::dialogUnitsToPixels(nullptr, nullptr, &checkBoxWidth, nullptr);
    int width = 0, height = 0;
    pw::getClientSize(w, &width, &height);
    // The cells get the height below the header, or 0 when the header alone fills the window.
    const int cellHeight = std::max(0, height - g.headerHeight);
    g.layout = layoutGrid(g.record, width, cellHeight, g.headerHeight, checkBoxWidth);
    // The scroll maximum is the number of rows that don't fit, so subtracting it gives those that
    // do: 10 rows with a maximum of 4 show 6.
    g.fittingRows = g.layout.vertical.enabled ? g.record.rows - g.layout.vertical.maximum : g.record.rows;
    // Cuts the window to the height from layoutGrid, so no partial row shows at the bottom.
    if (g.layout.vertical.enabled) pw::setClientSize(w, width, g.layout.windowHeight);

    const size_t columns = g.record.columns.size();
    // Every place starts as null, and placeCells and kGridCellWindow cope with a cell whose window
    // could not be created.
    g.cells.assign(columns, std::vector<pw::WindowHandle>(static_cast<size_t>(std::max(0, g.record.rows)), nullptr));
    g.spins.assign(g.layout.cells.size(), nullptr);
    for (size_t i = 0; i < g.layout.cells.size(); ++i) {
        const GridCell& cell = g.layout.cells[i];
        const GridColumn& col = g.record.columns[cell.column];
        pw::WindowHandle c = createCell(w, &col, col.className, cell.id, col.style, cell.rect);
        g.cells[cell.column][cell.row] = c;
        if (cell.spin) {
            namespace pd = platform::dialogs;
            constexpr uint32_t kArrowKeys = 0x20, kSetBuddyInteger = 0x2;
            // Made after the edit cell, because the spin control is tied to that cell's control as
            // its buddy. It starts at the minimum of the column's range.
            g.spins[i] = createCell(w, nullptr, "msctls_updown32", 0, kArrowKeys | kSetBuddyInteger, cell.spinRect);
            pd::ControlHandle spin = pd::hostedControl(g.spins[i]);
            pd::setUpDownBuddy(spin, pd::hostedControl(c));
            pd::setUpDownRange(spin, col.spinMinimum, col.spinMaximum);
            pd::setUpDownPosition(spin, col.spinMinimum);
        }
        // Meters paint their own background, so they are told to use the white that paintGrid
        // fills the grid with.
        if (c && isClass(col.className, kMeterClass)) pw::sendMessage(c, kMeterSetBackground, 0xFFFFFF, 0);
    }
    // The cells were created visible at their layout positions. This adds the header offset and
    // hides the rows that don't fit.
    placeCells(g);
}

void setSource(cairo_t* cr, double grey) { cairo_set_source_rgb(cr, grey / 255.0, grey / 255.0, grey / 255.0); }

void paintGrid(pw::WindowHandle w, const GridInfo& g) {
    auto* cr = static_cast<cairo_t*>(pw::paintSurface(w));
    if (!cr) return;
    int width = 0, height = 0;
    pw::getClientSize(w, &width, &height);
    setSource(cr, 255);
    cairo_paint(cr);
    cairo_set_line_width(cr, 1);
    int total = 0;
    for (const GridColumn& c : g.record.columns) total += c.width;
    const int rh = g.record.rowHeight;
    // Grid lines, clipped below the header band.
    cairo_save(cr);
    // Rows scrolled off the top get a y above the header's lower edge, and their lines would run
    // through the header without this clip.
    cairo_rectangle(cr, 0, g.headerHeight, width, height - g.headerHeight);
    cairo_clip(cr);
    setSource(cr, 192);
    for (int r = 0; r <= g.record.rows; ++r) {
        // The half pixel puts a line of width 1 in the middle of a pixel row, so it is drawn sharp
        // instead of spread over two rows.
        const double y = g.headerHeight + (r - g.vPos) * rh + 0.5;
        cairo_move_to(cr, -g.hPos, y);
        cairo_line_to(cr, total - g.hPos, y);
    }
    int x = 0;
    // One line more than there are columns, to close the right side; the row loop above does the
    // same for the bottom.
    for (size_t c = 0; c <= g.record.columns.size(); ++c) {
        const double lx = x - g.hPos + 0.5;
        cairo_move_to(cr, lx, g.headerHeight);
        cairo_line_to(cr, lx, g.headerHeight + (g.record.rows - g.vPos) * rh);
        if (c < g.record.columns.size()) x += g.record.columns[c].width;
    }
    cairo_stroke(cr);
    cairo_restore(cr);
    if (g.headerHeight == 0) return;
    setSource(cr, 224);
    cairo_rectangle(cr, 0, 0, width, g.headerHeight);
    cairo_fill(cr);
    x = -g.hPos;
    for (const GridColumn& c : g.record.columns) {
        setSource(cr, 128);
        cairo_rectangle(cr, x + 0.5, 0.5, c.width - 1, g.headerHeight - 1);
        cairo_stroke(cr);
        setSource(cr, 0);
        cairo_set_font_size(cr, std::max(8, g.headerHeight * 2 / 3));
        cairo_text_extents_t e;
        cairo_text_extents(cr, c.header.c_str(), &e);
        // Centres the ink of the text, not its origin, by taking off the bearings. In a column 80
        // wide, a text 30 wide with a bearing of 1 starts at x + 25 - 1.
        cairo_move_to(cr, x + (c.width - e.width) / 2 - e.x_bearing, (g.headerHeight - e.height) / 2 - e.y_bearing);
        cairo_show_text(cr, c.header.c_str());
        x += c.width;
    }
}

// Returns the new position without storing it. The low word of wParam is the scroll code and the
// high word the thumb position. The result is kept in the range: at 190 of 0 to 200, a page of 20
// down gives 200, not 210.
int scrolled(int pos, const GridScroll& range, uint32_t wParam, int line) {
    const uint32_t code = wParam & 0xFFFF;
    const int thumb = static_cast<int>((wParam >> 16) & 0xFFFF);
    switch (code) {
    case pw::kScrollLineUp: pos -= line; break;
    case pw::kScrollLineDown: pos += line; break;
    case pw::kScrollPageUp: pos -= range.page; break;
    case pw::kScrollPageDown: pos += range.page; break;
    case pw::kScrollThumbPosition:
    case pw::kScrollThumbTrack: pos = thumb; break;
    default: break;
    }
    return std::clamp(pos, range.minimum, range.maximum);
}

// Cuts UTF-8 text after 256 characters, never inside one.
std::string headerText(const char* text) {
    std::string s = text ? text : "";
    int chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and aren't counted. The cut
        // therefore falls just before the first byte of character 257.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (++chars > 256) return s.substr(0, i);
    }
    return s;
}

intptr_t gridProc(pw::WindowHandle w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Handled before the lookup, because create is what adds the window's entry to the map.
    if (message == pw::kMsgCreate) {
        create(w, *reinterpret_cast<const pw::WindowDesc*>(lParam));
        return 0;
    }
    auto& all = grids();
    auto it = all.find(w);
    // Messages that arrive before creation or after destruction find no entry and get the default
    // handling.
    if (it == all.end()) return pw::defaultWindowProc(w, message, wParam, lParam);
    GridInfo& g = it->second;
    switch (message) {
    // g refers into the erased entry, so nothing may use it after this.
    case pw::kMsgDestroy: all.erase(it); return 0;
    case pw::kMsgPaint: paintGrid(w, g); return 0;
    // Reports the background as erased, since paintGrid fills the whole client area itself.
    case pw::kMsgEraseBackground: return 1;
    case pw::kMsgVScroll:
    case pw::kMsgHScroll: {
        const bool vertical = message == pw::kMsgVScroll;
        const GridScroll& range = vertical ? g.layout.vertical : g.layout.horizontal;
        if (!range.enabled) return 0;
        // A reference, so the assignment below updates the grid's own position.
        int& pos = vertical ? g.vPos : g.hPos;
        // The line step of 1 means one row vertically but one pixel horizontally.
        const int next = scrolled(pos, range, wParam, 1);
        if (next != pos) {
            pos = next;
            placeCells(g);
            pw::invalidateRect(w, nullptr);
        }
        return 0;
    }
    case kGridCellWindow: {
        const int index = gridCellIndex(g.record, static_cast<uint32_t>(wParam));
        if (index < 0) return 0;
        const int columns = static_cast<int>(g.record.columns.size());
        // Takes the row-by-row index apart again, because cells is stored by column: index 17 with
        // 5 columns is column 2, row 3.
        return reinterpret_cast<intptr_t>(g.cells[index % columns][index / columns]);
    }
    case kGridRowCount: return g.record.rows;
    case kGridColumnCount: return static_cast<intptr_t>(g.record.columns.size());
    case kGridSetHeader:
        // Here 1 means failure, for a column that doesn't exist, and 0 success. wParam is
        // unsigned, so one comparison is enough.
        if (wParam >= g.record.columns.size()) return 1;
        g.record.columns[wParam].header = headerText(reinterpret_cast<const char*>(lParam));
        pw::invalidateRect(w, nullptr);
        return 0;
    default: return pw::defaultWindowProc(w, message, wParam, lParam);
    }
}

}  // namespace

bool registerGridClass() { return pw::registerClass(kGridClass, gridProc); }
bool unregisterGridClass() { return pw::unregisterClass(kGridClass); }

bool gridScrollOf(void* window, GridScrollState* out) {
    auto it = grids().find(static_cast<pw::WindowHandle>(window));
    // False for a window that isn't a live grid and for a null out, which is then left unwritten.
    if (it == grids().end() || !out) return false;
    const GridInfo& g = it->second;
    *out = GridScrollState{g.layout.vertical, g.layout.horizontal, g.vPos, g.hPos, g.headerHeight};
    return true;
}

void* gridSpinWindow(void* window, int column, int row) {
    auto it = grids().find(static_cast<pw::WindowHandle>(window));
    if (it == grids().end()) return nullptr;
    const GridInfo& g = it->second;
    const int columns = static_cast<int>(g.record.columns.size());
    if (column < 0 || column >= columns || row < 0 || row >= g.record.rows) return nullptr;
    const size_t index = static_cast<size_t>(row * columns + column);
    // Null also for a valid cell whose column has no spin control.
    return index < g.spins.size() ? g.spins[index] : nullptr;
}

}  // namespace controlpanel
