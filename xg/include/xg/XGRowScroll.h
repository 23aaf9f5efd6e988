#pragma once

// The vertical scroll position of the list and tree widgets, kept here
// until they take the toolkit's scroll bar widget as their "!vsb" child:
// the same scroll information (visible rows, total, line and page steps,
// position), the same clamping and auto hide, and value changes reported
// to the owner with the scroll bar's notification codes (3 by the user,
// 4 by the program). It draws nothing; the row area still leaves room
// for the bar's width while it would be shown.

#include <functional>

class XGRowScroll {
public:
    explicit XGRowScroll(int width) : width_(width) {}

    void setScrollInfo(int visible, int total, int lineStep, int pageStep, int position, bool redraw);
    int value() const { return value_; }
    int minimum() const { return 0; }
    int maximum() const { return maximum_; }
    int visibleRows() const { return visible_; }
    int total() const { return total_; }
    // Auto hide: shown only while not everything fits.
    bool isVisible() const { return total_ > visible_; }
    int width() const { return width_; }
    void setWidth(int width) { width_ = width; }
    // Clamped to the range; the owner hears code 3 (byUser) or 4 on a change.
    void setValue(int value, bool byUser, bool redraw);
    void scrollByLines(int lines) { setValue(value_ + lines * lineStep_, true, true); }

    std::function<void(int code, bool redraw)> onChange;

private:
    int width_;
    int value_ = 0;
    int maximum_ = 0;
    int visible_ = 0;
    int total_ = 0;
    int lineStep_ = 1;
    int pageStep_ = 1;
};
