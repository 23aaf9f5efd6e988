/*
 * Exchanges a 32-bit value and a byte string with the clipboard as one block under a named format.
 * A name must be registered in this process before it can be read or written; its id is then
 * looked up in a table shared by all threads. An operation that needs both opens the clipboard
 * before it locks the table, an order that new code must keep.
 */
#include "corelib/system/JxClipboard.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "clipboard/Clipboard.h"
#include "corelib/containers/JxDictionary.h"

namespace {

constexpr int32_t kOutOfMemory = -2;

// Registered format names and their ids; entries are never removed.
struct FormatTable {
    std::mutex mutex;
    JxDictionary<JxString, uint32_t> ids;
};

FormatTable& formats() {
    static FormatTable table;
    return table;
}

// Holds the clipboard open for one operation.
class OpenClipboard {
public:
    OpenClipboard() : open_(clipboard::openClipboard()) {}
    ~OpenClipboard() {
        if (open_)
            clipboard::closeClipboard();
    }
    bool isOpen() const { return open_; }

private:
    bool open_;
};

}  // namespace

uint32_t clipboardFormatId(const JxString& name) {
    FormatTable& t = formats();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Id 0 stands for an unknown name, which is why registration refuses to store a 0.
    auto it = t.ids.find(name);
    return it.atEnd() ? 0 : it.value();
}

bool registerClipboardFormat(const JxString& name) {
    OpenClipboard open;
    if (!open.isOpen())
        return false;
    uint32_t id = clipboard::registerClipboardFormat(name.cString());
    if (id == 0)
        return false;
    FormatTable& t = formats();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.ids.getOrCreate(name) = id;
    return true;
}

int32_t writeClipboardData(const JxString& formatName, int32_t value, const JxBuffer& bytes) {
    OpenClipboard open;
    if (!open.isOpen())
        return kJxClipboardOpenFailed;
    uint32_t id = clipboardFormatId(formatName);
    if (id == 0)
        return kJxClipboardNotPut;
    // The value comes first, in native byte order, and the bytes follow: 3 bytes make a block of
    // 7.
    std::vector<uint8_t> block(sizeof value + bytes.length());
    std::memcpy(block.data(), &value, sizeof value);
    if (bytes.length())
        std::memcpy(block.data() + sizeof value, bytes.data(), bytes.length());
    return clipboard::setClipboardData(id, block.data(), block.size()) ? 0 : kJxClipboardNotPut;
}

int32_t readClipboardData(const JxString& formatName, int32_t& value, JxBuffer& bytes) {
    OpenClipboard open;
    if (!open.isOpen())
        return kJxClipboardOpenFailed;
    uint32_t id = clipboardFormatId(formatName);
    std::vector<uint8_t> block;
    // A block of exactly 4 bytes is valid and carries an empty byte string.
    if (id == 0 || !clipboard::getClipboardData(id, block) || block.size() < sizeof value)
        return kJxClipboardNoItem;
    uint32_t rest = static_cast<uint32_t>(block.size() - sizeof value);
    // The full size is checked before append sees the narrowed count. value is set only
    // afterwards, so a failure leaves it unchanged.
    if (block.size() - sizeof value > UINT32_MAX ||
        (rest && !bytes.append(block.data() + sizeof value, rest)))
        return kOutOfMemory;
    std::memcpy(&value, block.data(), sizeof value);
    return 0;
}
