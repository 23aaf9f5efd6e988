#pragma once

// A text on a widget background, and the text field that makes it
// editable. The field does not edit text itself: it asks its window port
// to lay an edit field over its text rectangle and takes the typed text
// back through onEditChanged, onEditCommitted and onEditEnded.

#include "xg/widgets/XGTextLabel.h"
#include "xg/widgets/XGWidget.h"

enum : int {
    kXGNotifyTextChanged = 16,      // keep-active-text field: the text as typed
    kXGNotifyEditEnded = 17,        // data: pointer to the end reason
    kXGNotifySecureCommitted = 18,  // data: the typed password (UTF-8)
};

// Reasons of onEditEnded.
enum : int {
    kXGEditEndedByReturn = 0,
    kXGEditEndedOtherwise = 1,
    kXGEditEndedByPort = 2,
    kXGEditNotBegun = 4,
};

class XGTextWidget : public XGWidget {
public:
    XGTextWidget(uint32_t id, const XGRect& frame, const char* text, const XGFont& font, int fontSize,
                 const XGColor& textColour, const XGColor& background, XGImage* image);

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    // No border while an image is set.
    bool hasBorder() override;
    XGRect getBounds() override;
    void draw(XGDrawContext* dc) override;

    virtual void setText(const char* text, bool redraw);
    virtual const char* getText();
    virtual XGRect getTextRect();

    void setTextLimit(unsigned characters) { label_.setTextLimit(characters); }
    unsigned textLimit() const { return label_.getTextLimit(); }
    void setTrimming(int mode, bool wrap) { label_.setTrimming(mode, wrap); }
    // The first baseline's start inside getTextRect: (left inset, baseline offset).
    XGPoint textOrigin();
    void setFixedTextSize(int width, int height) {
        fixedWidth_ = width;
        fixedHeight_ = height;
    }
    XGTextLabel& label() { return label_; }

protected:
    XGTextLabel label_;
    int fixedWidth_ = 0;
    int fixedHeight_ = 0;
};

class XGWindowPort;

class XGTextEditWidget : public XGTextWidget {
public:
    XGTextEditWidget(uint32_t id, const XGRect& frame, const char* text, const XGFont& font, int fontSize,
                     const XGColor& textColour, const XGColor& background, XGImage* image, bool keepActiveText);
    ~XGTextEditWidget() override;

    XGWidget* clone(bool deep) override;
    void copyFrom(XGWidget* source, bool deep) override;
    uint32_t typeCode() override;
    void draw(XGDrawContext* dc) override;
    void onMouseDown(const XGPoint& p, int button, uint32_t modifiers) override;
    void onDoubleClick(const XGPoint& p, int button, uint32_t modifiers) override;
    void onFocusChanged(bool focused) override;
    void setText(const char* text, bool redraw) override;
    const char* getText() override;

    virtual bool keepsActiveText();
    // Opens the port's edit field; true when it opened.
    virtual bool beginEditing();
    virtual void onEditCommitted(const char* text);
    virtual void onEditChanged(const char* text);
    virtual void onEditEnded(int reason);

    // The same pointer changes nothing; null frees the copy.
    void setActiveText(const char* text);
    const char* activeText() const { return activeText_; }
    void setKeepActiveText(bool on);
    void setSecure(bool on, bool redraw);
    bool isSecure() const { return secure_; }
    void setActivateOnFocus(bool on) { activateOnFocus_ = on; }
    bool activatesOnFocus() const { return activateOnFocus_; }
    void setWantsReturn(bool on) { wantsReturn_ = on; }
    bool wantsReturn() const { return wantsReturn_; }
    // opacity is clamped to 0..1 and scales the label colour's alpha.
    void setCueText(const char* text, float opacity, bool redraw);
    bool isCueOn() const { return cueOn_; }
    XGTextLabel& cueLabel() { return cue_; }
    bool isEditing() const { return editing_; }

private:
    char* activeText_ = nullptr;
    bool keepActiveText_;
    bool secure_ = false;
    bool activateOnFocus_ = false;
    bool wantsReturn_ = false;
    bool cueOn_ = false;
    XGTextLabel cue_;
    bool editing_ = false;
    XGWindowPort* editPort_ = nullptr;
};
