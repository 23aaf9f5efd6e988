#pragma once

#include <cstdint>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// The librarian's role for views that handle library items: files ("file:")
// and items inside the connected unit ("jxdevice:") by locator, and preset
// files held in buffers. Callable from any thread, usually the librarian's
// worker. Each returns a status, negative on failure (-3 where the librarian
// has no such operation).
class IJxLibraryItems {
public:
    virtual ~IJxLibraryItems() = default;

    // An item's values, all (replace: drop those not given) or by key.
    virtual int32_t setItemValues(const JxString& locator, const JxVariant& values, bool replace) {
        (void)locator; (void)values; (void)replace;
        return -3;
    }
    virtual int32_t getItemValues(const JxString& locator, JxVariant& out) { (void)locator; (void)out; return -3; }
    virtual int32_t setItemValue(const JxString& locator, const JxVariant& key, const JxVariant& value) {
        (void)locator; (void)key; (void)value;
        return -3;
    }
    virtual int32_t getItemValue(const JxString& locator, const JxVariant& key, JxVariant& out) {
        (void)locator; (void)key; (void)out;
        return -3;
    }
    // An item's identity number, its name, and what it is.
    virtual int32_t getItemTnid(const JxString& locator, uint64_t& out) { (void)locator; out = 0; return -3; }
    virtual int32_t setItemName(const JxString& locator, const JxString& name) { (void)locator; (void)name; return -3; }
    virtual int32_t getItemName(const JxString& locator, JxString& out) { (void)locator; (void)out; return -3; }
    // The name as last read from the unit, without asking it: for the UI
    // thread, which must never wait for the unit. Negative when none is held.
    virtual int32_t getCachedItemName(const JxString& locator, JxString& out) {
        (void)locator;
        out = JxString();
        return -3;
    }
    virtual int32_t getItemInfo(const JxString& locator, JxVariant& out) { (void)locator; (void)out; return -3; }
    // Copies an item to a target locator; meta describes the copy.
    virtual int32_t copyItem(const JxString& source, const JxString& target, JxVariant& meta, uint32_t flags) {
        (void)source; (void)target; (void)meta; (void)flags;
        return -3;
    }
    int32_t copyItem(const JxString& source, const JxString& target, JxVariant& meta) {
        return copyItem(source, target, meta, 0);
    }
    // Writes the bytes of an item under a name at a locator.
    virtual int32_t importItem(const JxString& locator, const JxBuffer& data, const JxString& name, JxVariant& meta,
                               uint32_t reserved) {
        (void)locator; (void)data; (void)name; (void)meta; (void)reserved;
        return -3;
    }
    int32_t importItem(const JxString& locator, const JxBuffer& data, const JxString& name, JxVariant& meta) {
        return importItem(locator, data, name, meta, 0);
    }
    // Reads the bytes of an item.
    virtual int32_t exportItem(const JxString& locator, JxBuffer& out, JxVariant& meta, uint32_t flags) {
        (void)locator; (void)out; (void)meta; (void)flags;
        return -3;
    }
    int32_t exportItem(const JxString& locator, JxBuffer& out, JxVariant& meta) { return exportItem(locator, out, meta, 0); }
    // Moves an item within its list.
    virtual int32_t moveItem(const JxString& locator, int32_t newIndex) { (void)locator; (void)newIndex; return -3; }
    // How many items a list holds.
    virtual int32_t getItemCount(const JxString& locator, uint32_t& out) { (void)locator; out = 0; return -3; }
    // Empties an item.
    virtual int32_t clearItem(const JxString& locator) { (void)locator; return -3; }
    // Saves the edit buffer's preset to a locator.
    virtual int32_t savePreset(const JxString& locator) { (void)locator; return -3; }
    // Records where the edit buffer's preset now lives.
    virtual void setEditBufferURL(const JxString& locator) { (void)locator; }
    // Stops the transfers under way, and lets new ones start again.
    virtual void abortTransfers() {}
    virtual void resetAbortTransfers() {}

    // Preset files held in buffers: values by key, or all at once (replace:
    // drop those not given).
    virtual int32_t setPresetBufferValues(JxBuffer& preset, const JxVariant& values, bool replace) {
        (void)preset; (void)values; (void)replace;
        return -3;
    }
    virtual int32_t getPresetBufferValues(const JxBuffer& preset, JxVariant& out) { (void)preset; (void)out; return -3; }
    virtual int32_t setPresetBufferValue(JxBuffer& preset, const JxVariant& key, const JxVariant& value) {
        (void)preset; (void)key; (void)value;
        return -3;
    }
    virtual int32_t getPresetBufferValue(const JxBuffer& preset, const JxVariant& key, JxVariant& out) {
        (void)preset; (void)key; (void)out;
        return -3;
    }
};
