/*
 * Provides both ends of a drag: one panel starts it through the root widget, the other answers as
 * its target. A test sets the public fields beforehand to choose the answers, then reads the
 * counters, the saved results and the shared log. The log belongs to the test and must outlive the
 * widgets, and a null log turns logging off.
 */
#pragma once

// Widgets that take part in drags, logging what they are told as
// "<id>:<operation>", for the drag-and-drop tests.

#include <cstring>
#include <string>

#include "WidgetTestSupport.h"
#include "xg/widgets/XGRootWidget.h"
#include "xg/window/XGDragData.h"

namespace xgtest {

// A drag can reach a target without a source widget, which shows in the log as "none".
inline std::string sourceName(XGWidget* w) { return w ? std::to_string(w->getId()) : std::string("none"); }

// A drop target (flag 0x4 unless told otherwise) answering a fixed effect
// for one format.
class DropWidget : public XGPanelWidget {
public:
    DropWidget(Log* log, uint32_t id, const XGRect& frame, bool dropFlag = true)
        : XGPanelWidget(id, frame, XGColor{90, 90, 200, 255}, nullptr), log_(log) {
        // Without the flag the widget can still answer, which lets a test see whether the flag
        // alone keeps drags away from it.
        if (dropFlag) setFlags(kXGWidgetDropTarget, true, false);
    }
    uint32_t typeCode() override { return XGFourCC("tdrp"); }
    bool acceptsDrop(XGWidget*, XGDragData*) override { return accepts; }
    void onDragOver(XGWidget* source, bool entered, const XGPoint& p, uint32_t modifiers, XGDragData* payload,
                    uint32_t allowed, XGDropResult* result) override {
        ++overs;
        // Copied into a string so that a test can look at it after the payload is gone. The block
        // is read up to its NUL, whatever blockBytes says, so its data must be terminated.
        lastPayloadFiles = payload && payload->find(0x58474649) && payload->find(0x58474649)->data
                               ? static_cast<const char*>(payload->find(0x58474649)->data)
                               : "";
        lastPayloadFileCount = payload ? payload->blockCount(0x58474649) : 0;
        // Entering at (5,6) from source 7 with allowed 3 and no modifiers, widget 2 logs
        // "2:over+(5,6)s7a3m0"; later moves lack the plus. This comes before the answers check, so
        // a widget that declines is logged too.
        add(std::string("over") + (entered ? "+" : "") + pt(p) + "s" + sourceName(source) + "a" +
            std::to_string(allowed) + "m" + std::to_string(modifiers));
        if (!answers) {
            XGWidget::onDragOver(source, entered, p, modifiers, payload, allowed, result);
            return;
        }
        // With effect 2, an allowed mask of 3 gives 2 and a mask of 1 gives 0.
        result->effect = (allowed & effect) ? effect : 0;
        result->format = format;
        result->cursor = cursor;
    }
    void onDragLeave(XGWidget* source, XGDragData*) override { add("leave s" + sourceName(source)); }
    bool onDrop(XGWidget* source, const XGPoint& p, void* first, XGDropResult* result) override {
        const auto* b = static_cast<const XGDragData::Block*>(first);
        const char* block = b ? static_cast<const char*>(b->data) : nullptr;
        // Set blockBytes for data that holds zeros or lacks a terminator; it must not exceed the
        // block's size, which is not checked here.
        dropped = block ? std::string(block, blockBytes ? blockBytes : std::strlen(block)) : std::string("<none>");
        add("drop" + pt(p) + "s" + sourceName(source) + "e" + std::to_string(result->effect));
        ++drops;
        return true;
    }

    bool accepts = true;
    bool answers = true;   // false: the base onDragOver (no effect)
    uint8_t effect = 2;
    uint32_t format = 0x58474649;
    uint8_t cursor = 0;
    size_t blockBytes = 0;  // 0: the block is a NUL-terminated string
    int overs = 0;
    int drops = 0;
    std::string dropped;
    std::string lastPayloadFiles;
    uint32_t lastPayloadFileCount = 0;

private:
    void add(const std::string& s) {
        if (log_) log_->push_back(std::to_string(getId()) + ":" + s);
    }
    Log* log_;
};

// Starts a drag of its payload on the first mouse drag after a press.
class DragSourceWidget : public XGPanelWidget {
public:
    DragSourceWidget(Log* log, uint32_t id, const XGRect& frame)
        : XGPanelWidget(id, frame, XGColor{200, 120, 40, 255}, nullptr), log_(log) {}
    uint32_t typeCode() override { return XGFourCC("tdsw"); }
    void onMouseDown(const XGPoint&, int, uint32_t) override {
        pressed = true;
        started = false;
    }
    void onMouseDrag(bool, const XGPoint&, const XGPoint&, uint32_t) override {
        // Drag events keep coming while the button is held, so started limits them to one
        // startDrag for each press; onMouseDown arms it again.
        if (!pressed || started) return;
        started = true;
        // The root gets a pointer to this widget's own payload, not a copy, so the widget must
        // stay alive and the payload in place while the drag runs.
        if (getRoot()) getRoot()->startDrag(this, &payload, effects, image, 0.7f, XGPoint{4, 4}, nullptr);
    }
    void onMouseUp(bool, const XGPoint&, int, uint32_t) override { pressed = false; }
    void onDragSourceFeedback(bool here, XGDropResult* f) override {
        ++feedbacks;
        // Copied, so the test does not depend on how long the caller's result lives.
        lastFeedback = *f;
        lastFeedbackHere = here;
    }
    void onDragSourceEnd(bool here, XGDropResult* r) override {
        // Effect 2 and format 5 with here false, on widget 1, log as "1:endawaye2f5".
        add(std::string("end") + (here ? "here" : "away") + "e" + std::to_string(r->effect) + "f" +
            std::to_string(r->format));
        ended = true;
        endResult = *r;
    }

    XGDragData payload;
    uint32_t effects = 3;
    // Not released by this class; whoever sets it keeps it alive for the drag.
    XGImage* image = nullptr;
    bool pressed = false;
    bool started = false;
    bool ended = false;
    int feedbacks = 0;
    bool lastFeedbackHere = false;
    XGDropResult lastFeedback;
    XGDropResult endResult;

private:
    void add(const std::string& s) {
        if (log_) log_->push_back(std::to_string(getId()) + ":" + s);
    }
    Log* log_;
};

}  // namespace xgtest
