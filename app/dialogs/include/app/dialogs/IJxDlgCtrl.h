#pragma once

#include <cstdint>


// One control of a native dialog, reached by its control id. Value and text
// operations return a JxDlgStatus; readers leave the reason in lastError().
class IJxDlgCtrl {
public:
    virtual ~IJxDlgCtrl() = default;
    virtual int32_t getId() = 0;
    // The native control (platform::dialogs::ControlHandle), or null.
    virtual void* getHandle() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() = 0;
    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() = 0;
    virtual int32_t setValue(int32_t value) = 0;
    // -1 or 0 on failure, with the reason in lastError().
    virtual int32_t getValue() = 0;
    // false saves the current value; true puts it back when it changed since.
    virtual void rememberValue(bool restore) = 0;
    virtual int32_t setText(const char* utf8) = 0;
    // length: the buffer's size in, the text's UTF-8 length + 1 out.
    virtual int32_t getText(char* buffer, int32_t* length) = 0;
    // The control's own operations; see each adapter.
    virtual int32_t command(int32_t kind, intptr_t a, intptr_t b, intptr_t c, intptr_t d, const void* pointer,
                            void* out) = 0;
    virtual int32_t lastError() = 0;
};

// Stands for an id the dialog does not hold: every call fails softly.
class JxNullCtrl final : public IJxDlgCtrl {
public:
    // The one instance of the program.
    static JxNullCtrl& instance();

    int32_t getId() override { return -1; }
    void* getHandle() override { return nullptr; }
    void setEnabled(bool) override {}
    bool isEnabled() override { return false; }
    void setVisible(bool) override {}
    bool isVisible() override { return false; }
    int32_t setValue(int32_t) override;
    int32_t getValue() override { return 0; }
    void rememberValue(bool) override {}
    int32_t setText(const char*) override;
    int32_t getText(char* buffer, int32_t* length) override;
    int32_t command(int32_t, intptr_t, intptr_t, intptr_t, intptr_t, const void*, void*) override { return -1; }
    int32_t lastError() override { return 0; }
};
