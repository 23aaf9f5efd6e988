/*
 * Holds the per-widget state that the layout and paint code reach through d_, including that of
 * parents, children and siblings.
 */
#pragma once

#include "xg/widgets/XGWidget.h"

class XGWidgetAnimation;

struct XGWidgetPrivate {
    uint32_t id = 0;
    // Relative to the parent's top left corner.
    XGRect frame{0, 0, 1, 1};
    XGWidget* parent = nullptr;
    XGArray<XGWidget*> children{32};
    int value = 0;
    int minimum = 0;
    int maximum = 32767;
    XGConverterFn normalizer = nullptr;
    float normLo = 0.0f, normHi = 1.0f;
    XGConverterFn displayConverter = nullptr;
    float displayLo = 0.0f, displayHi = 1.0f;
    XGFormatterFn formatter = nullptr;
    bool valueDirty = true;
    bool enabled = true;
    bool visible = true;
    uint32_t flags = 0;
    XGWidgetCallback callback = nullptr;
    void* callbackData = nullptr;
    XGWidget::INotifyReceiver* controller = nullptr;
    void* controllerContext = nullptr;
    XGMap<uint64_t, XGVariant> properties;
    bool animating = false;
    XGWidgetAnimation* animation = nullptr;  // made by the first animateTo
    int anchors[4] = {-1, -1, -1, -1};  // top, right, bottom, left
    // Percentages of the parent's size; -1 means unset, as with anchors.
    int relX = -1, relY = -1, relW = -1, relH = -1;
    int alignX = 1, alignY = 1;
    // Empty means the widget's own area is used.
    XGRect drawBounds{};
};
