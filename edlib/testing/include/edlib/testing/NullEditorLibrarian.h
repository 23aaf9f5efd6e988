#pragma once

// A librarian without an edit buffer, for tests, fuzz targets and benchmarks:
// no edit buffer to lock, every edit operation refused with -3. A fake
// derives from it and overrides only what it answers for.

#include "edlib/presets/IJxEditorLibrarian.h"

class NullEditorLibrarian : public IJxEditorLibrarian {
public:
    IKasmoEditBufferContext* lockEditBuffer() override { return nullptr; }
    void unlockEditBuffer() override {}
    int32_t setParamValue(const JxParamEdit&) override { return -3; }
    int32_t setDeviceSetting(const JxVariant&, const JxVariant&, uint32_t) override { return -3; }
    int32_t moveBlock(int32_t, const JxVariant&, const JxVariant&, uint32_t) override { return -3; }
    int32_t insertBlock(int32_t, const JxVariant&, const JxVariant&, uint32_t) override { return -3; }
    int32_t removeBlock(int32_t, const JxVariant&, uint32_t) override { return -3; }
    int32_t setPresetData(const JxBuffer&) override { return -3; }
    int32_t loadPreset(const JxString&, uint32_t) override { return -3; }
    int32_t clearAllBlocks() override { return -3; }
    void setPresetModified(bool) override {}
};
