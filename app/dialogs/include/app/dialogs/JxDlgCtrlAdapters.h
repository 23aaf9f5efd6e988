#pragma once

#include <cstdint>

#include "app/dialogs/IJxDlgCtrl.h"
#include "platform/dialogs/NativeControls.h"

class JxDlgImplWin32;

// IJxDlgCtrl over one native control of a dialog. Every change the program
// makes to a control's value is reported to the dialog as a change by
// program. Created when the dialog window is initialised; the dialog's
// control map owns them and deletes them before the controls go.
class JxHWNDCtrlAdapter : public IJxDlgCtrl {
public:
    JxHWNDCtrlAdapter(platform::dialogs::ControlHandle control, JxDlgImplWin32* owner)
        : control_(control), owner_(owner) {}
    ~JxHWNDCtrlAdapter() override = default;

    int32_t getId() override;
    void* getHandle() override { return control_; }
    void setEnabled(bool enabled) override;
    bool isEnabled() override;
    void setVisible(bool visible) override;
    bool isVisible() override;
    int32_t setValue(int32_t value) override;
    int32_t getValue() override;
    void rememberValue(bool restore) override;
    int32_t setText(const char* utf8) override;
    int32_t getText(char* buffer, int32_t* length) override;
    int32_t command(int32_t kind, intptr_t a, intptr_t b, intptr_t c, intptr_t d, const void* pointer,
                    void* out) override;
    int32_t lastError() override { return lastError_; }

protected:
    void reportChange();
    int32_t fail(int32_t status) { lastError_ = status; return status; }
    int32_t commandFailed() { lastError_ = -1189; return -1; }

    platform::dialogs::ControlHandle control_;
    JxDlgImplWin32* owner_;
    int32_t lastError_ = 0;
    int32_t saved_ = 0;
};

// The text as a signed number; command 1 read-only, 2 length limit, 3
// digits only. Leaving the field clamps it into its up-down buddy's range.
class JxHWNDEditBoxAdapter final : public JxHWNDCtrlAdapter {
public:
    JxHWNDEditBoxAdapter(platform::dialogs::ControlHandle control, JxDlgImplWin32* owner);
    void setEnabled(bool enabled) override;
    void setVisible(bool visible) override;
    int32_t setValue(int32_t value) override;
    int32_t getValue() override;
    int32_t command(int32_t kind, intptr_t a, intptr_t b, intptr_t c, intptr_t d, const void* pointer,
                    void* out) override;
    // The field lost the keyboard focus.
    void focusLost();
    platform::dialogs::ControlHandle buddy() const { return buddy_; }

private:
    platform::dialogs::ControlHandle buddy_ = nullptr;
    bool digitsOnly_ = false;
};

// Command 1 (a): make it the dialog's default button or not.
class JxHWNDButtonAdapter final : public JxHWNDCtrlAdapter {
public:
    using JxHWNDCtrlAdapter::JxHWNDCtrlAdapter;
    int32_t command(int32_t kind, intptr_t a, intptr_t b, intptr_t c, intptr_t d, const void* pointer,
                    void* out) override;
};

// 1 checked, else 0.
class JxHWNDToggleAdapter final : public JxHWNDCtrlAdapter {
public:
    using JxHWNDCtrlAdapter::JxHWNDCtrlAdapter;
    int32_t setValue(int32_t value) override;
    int32_t getValue() override;
};

// The index of the checked button of the group the control opens.
class JxHWNDRadioAdapter final : public JxHWNDCtrlAdapter {
public:
    using JxHWNDCtrlAdapter::JxHWNDCtrlAdapter;
    void setVisible(bool visible) override;
    int32_t setValue(int32_t value) override;
    int32_t getValue() override;

private:
    std::vector<platform::dialogs::ControlHandle> group() const;
};

class JxHWNDComboBoxAdapter final : public JxHWNDCtrlAdapter {
public:
    JxHWNDComboBoxAdapter(platform::dialogs::ControlHandle control, JxDlgImplWin32* owner);
    int32_t setValue(int32_t value) override;
    int32_t getValue() override;
    int32_t command(int32_t kind, intptr_t a, intptr_t b, intptr_t c, intptr_t d, const void* pointer,
                    void* out) override;

private:
    bool listStyle_;
};

// Position; command 1 detent (value, distance in pixels), 2 range.
class JxHWNDSliderAdapter final : public JxHWNDCtrlAdapter {
public:
    JxHWNDSliderAdapter(platform::dialogs::ControlHandle control, JxDlgImplWin32* owner);
    int32_t setValue(int32_t value) override;
    int32_t getValue() override;
    int32_t command(int32_t kind, intptr_t a, intptr_t b, intptr_t c, intptr_t d, const void* pointer,
                    void* out) override;
    // Pointer input before the slider sees it: true swallows it.
    bool pointer(int kind, int x, bool ctrl);

private:
    int32_t detentStart_ = -1;
    int32_t detentValue_ = 0;
    int32_t detentDistance_ = 0;
};

class JxHWNDProgressAdapter final : public JxHWNDCtrlAdapter {
public:
    using JxHWNDCtrlAdapter::JxHWNDCtrlAdapter;
    int32_t setValue(int32_t value) override;
    int32_t getValue() override;
    int32_t command(int32_t kind, intptr_t a, intptr_t b, intptr_t c, intptr_t d, const void* pointer,
                    void* out) override;
};

// The selected page's id; command 1 (page, show) shows or hides a page's
// tab, 2 (page) whether its tab is present.
class JxHWNDTabAdapter final : public JxHWNDCtrlAdapter {
public:
    using JxHWNDCtrlAdapter::JxHWNDCtrlAdapter;
    void setVisible(bool visible) override;
    int32_t setValue(int32_t value) override;
    int32_t getValue() override;
    int32_t command(int32_t kind, intptr_t a, intptr_t b, intptr_t c, intptr_t d, const void* pointer,
                    void* out) override;
};

// The current frame; command 1 (rows, columns, PNG resource name) loads a
// frame grid, 2 (icon name) an icon.
class JxHWNDStaticImageAdapter final : public JxHWNDCtrlAdapter {
public:
    using JxHWNDCtrlAdapter::JxHWNDCtrlAdapter;
    int32_t setValue(int32_t value) override;
    int32_t getValue() override;
    int32_t command(int32_t kind, intptr_t a, intptr_t b, intptr_t c, intptr_t d, const void* pointer,
                    void* out) override;
};

// Columns, rows with data, text and icon cells, the selection (commands 1-15).
class JxHWNDListViewAdapter final : public JxHWNDCtrlAdapter {
public:
    using JxHWNDCtrlAdapter::JxHWNDCtrlAdapter;
    int32_t command(int32_t kind, intptr_t a, intptr_t b, intptr_t c, intptr_t d, const void* pointer,
                    void* out) override;
};

// The adapter for a control by its class and style; null when none fits.
IJxDlgCtrl* jxCreateControlAdapter(platform::dialogs::ControlHandle control, JxDlgImplWin32* owner);

// PNG resources by (module instance, name); a null module is the program.
// The bytes must outlive every dialog that loads them.
void registerPngResource(void* moduleInstance, const char* name, const uint8_t* data, size_t size);
