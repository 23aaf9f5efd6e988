/*
 * Holds the fixed data of the main window and the logic that needs no window: menu and shortcut
 * tables, key texts, file probing, placement and the handover format. Menu ids tie the tables
 * together: translateAccelerator turns a key into an id, menuIdToCommand an id into a command, and
 * acceleratorText an id back into key texts. probeFileType reads from disk and leaves the judging
 * to probeFileBytes or to the schema name. encodeHandover and decodeHandover are the two ends of
 * one byte format and have to change together.
 */
#include "app/KaShell.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "edlib/files/EnvelopeScan.h"
#include "edlib/notifications/KaUIEvent.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/serialization/JxJson.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/files/JxFile.h"
#include "platform/files/FileSystem.h"
#include "platform/window/Messages.h"

namespace {
namespace pw = platform::window;

// Id 0 marks a separator. The key text in the second column is separate from kAccels, which
// translateAccelerator goes by, so changing a shortcut means changing both. Quit has command 0
// because it is handled by its id.
constexpr KaMenuItem kFile[] = {
    {"&Save Preset", "Ctrl+S", 32779, toCode(KaMenuCommand::SavePreset)},
    {"S&ave Preset As...", "Ctrl+Shift+S", 32907, toCode(KaMenuCommand::SavePresetAs)},
    {"", "", 0, 0},
    {"&Import Preset...", "Ctrl+I", 32780, toCode(KaMenuCommand::ImportPreset)},
    {"&Export Preset...", "Ctrl+E", 32781, toCode(KaMenuCommand::ExportPreset)},
    {"", "", 0, 0},
    {"I&mport Setlist...", "Ctrl+Alt+I", 32782, toCode(KaMenuCommand::ImportSetlist)},
    {"E&xport Setlist...", "Ctrl+Alt+E", 32783, toCode(KaMenuCommand::ExportSetlist)},
    {"", "", 0, 0},
    {"&Create Backup...", "", 32786, toCode(KaMenuCommand::CreateBackup)},
    {"&Restore From Backup...", "", 32787, toCode(KaMenuCommand::RestoreBackup)},
    {"", "", 0, 0},
    {"&Preferences...", "Alt+Enter", 32771, toCode(KaMenuCommand::Preferences)},
    {"", "", 0, 0},
    {"&Quit", "Ctrl+Q", kKaQuitMenuId, 0},
};
constexpr KaMenuItem kEdit[] = {
    {"&Undo", "Ctrl+Z", 32905, toCode(KaMenuCommand::Undo)},
    {"&Redo", "Ctrl+Shift+Z", 32906, toCode(KaMenuCommand::Redo)},
    {"", "", 0, 0},
    {"Cu&t", "Ctrl+X", 32774, toCode(KaMenuCommand::Cut)},
    {"&Copy", "Ctrl+C", 32775, toCode(KaMenuCommand::Copy)},
    {"&Paste", "Ctrl+V", 32776, toCode(KaMenuCommand::Paste)},
    {"C&lear", "Del", 32777, toCode(KaMenuCommand::Clear)},
    {"", "", 0, 0},
    {"&Select All", "Ctrl+A", 32778, toCode(KaMenuCommand::SelectAll)},
    {"", "", 0, 0},
    {"R&ename", "Ctrl+R, F2", 32791, toCode(KaMenuCommand::Rename)},
};
constexpr KaMenuItem kSnapshots[] = {
    {"&Copy Snapshot", "Ctrl+Shift+C", 32792, toCode(KaMenuCommand::CopySnapshot)},
    {"&Paste Snapshot", "Ctrl+Shift+V", 32793, toCode(KaMenuCommand::PasteSnapshot)},
    {"", "", 0, 0},
    {"&1:", "Ctrl+1", 32795, toCode(KaMenuCommand::Snapshot1)},
    {"&2:", "Ctrl+2", 32796, toCode(KaMenuCommand::Snapshot2)},
    {"&3:", "Ctrl+3", 32797, toCode(KaMenuCommand::Snapshot3)},
    {"&4:", "Ctrl+4", 32898, toCode(KaMenuCommand::Snapshot4)},
};
constexpr KaMenuItem kWindow[] = {
    {"Show &Bypass/Control", "Ctrl+B", 32788, toCode(KaMenuCommand::ShowBypassControl)},
    {"", "", 0, 0},
    {"&Global EQ...", "Ctrl+G", 32790, toCode(KaMenuCommand::GlobalEQ)},
};
constexpr KaMenuItem kHelp[] = {
    {"%1 &Online Help", "", 32773, toCode(KaMenuCommand::OnlineHelp)},
    {"%1 Application &User Guide", "F1", 32772, toCode(KaMenuCommand::UserGuide)},
    {"", "", 0, 0},
    {"&About %1...", "Alt+?", 104, toCode(KaMenuCommand::About)},
};

constexpr uint8_t V = kAccelVirtKey, C = kAccelControl, S = kAccelShift, A = kAccelAlt;
// An entry with kAccelVirtKey compares the virtual key, one without it the typed character. The
// first match wins, and an id may occur more than once, as 32791 does for Ctrl+R and F2.
const KaAccelEntry kAccels[] = {
    {A, '/', 104},
    {A, '?', 104},
    {V, pw::kVkDelete, 32777},
    {V | C, 'C', 32775},
    {V | C | S, 'C', 32792},
    {V | C, 'X', 32774},
    {V | C, 'E', 32781},
    {V | C | A, 'E', 32783},
    {V | C, 'G', 32790},
    {V | C, 'I', 32780},
    {V | C | A, 'I', 32782},
    {V | C, 'V', 32776},
    {V | C | S, 'V', 32793},
    {V, pw::kVkF1, 32772},
    {V | A, pw::kVkReturn, 32771},
    {V | C | S, 'Z', 32906},
    {V | C, 'R', 32791},
    {V, pw::kVkF1 + 1, 32791},
    {V | C, 'S', 32779},
    {V | C | S, 'S', 32907},
    {V | C, 'A', 32778},
    {V | C, '1', 32795},
    {V | C, '2', 32796},
    {V | C, '3', 32797},
    {V | C, '4', 32898},
    {V | C, 'B', 32788},
    {V | C, 'Z', 32905},
    {V | C, 'Q', kKaQuitMenuId},
};

// The empty text for a key not listed leaves keyName with just the modifiers.
const char* virtualKeyText(uint32_t key) {
    switch (key) {
    case pw::kVkBack: return "Backspace";
    case pw::kVkTab: return "Tab";
    case pw::kVkReturn: return "Enter";
    case pw::kVkEscape: return "Esc";
    case pw::kVkSpace: return "Space";
    case pw::kVkPrior: return "Page Up";
    case pw::kVkNext: return "Page Down";
    case pw::kVkEnd: return "End";
    case pw::kVkHome: return "Home";
    case pw::kVkLeft: return "Left Arrow";
    case pw::kVkUp: return "Up Arrow";
    case pw::kVkRight: return "Right Arrow";
    case pw::kVkDown: return "Down Arrow";
    case pw::kVkDelete: return "Del";
    case pw::kVkOem1: return ";";
    case pw::kVkOemPlus: return "+";
    case pw::kVkOemComma: return ",";
    case pw::kVkOemMinus: return "-";
    case pw::kVkOemPeriod: return ".";
    case pw::kVkOem2: return "?";
    case pw::kVkOem3: return "~";
    case pw::kVkOem4: return "[";
    case pw::kVkOem5: return "|";
    case pw::kVkOem6: return "]";
    case pw::kVkOem7: return "'";
    default: return "";
    }
}

// Upper limit for the path bytes decodeHandover accepts, 1,048,576. A larger length prefix is an
// error at once, not a reason to wait for more data.
constexpr uint32_t kMaxHandover = 1u << 20;
}  // namespace

const std::vector<KaMenu>& kaMainMenu() {
    // Built once, on the first call. The entries point at the tables above, which live as long as
    // the program.
    static const std::vector<KaMenu> menu = {
        {"&File", kFile, std::size(kFile)},
        {"&Edit", kEdit, std::size(kEdit)},
        {"&Snapshots", kSnapshots, std::size(kSnapshots)},
        {"&Window", kWindow, std::size(kWindow)},
        {"&Help", kHelp, std::size(kHelp)},
    };
    return menu;
}

const std::vector<KaAccelEntry>& kaAccelerators() {
    static const std::vector<KaAccelEntry> table(std::begin(kAccels), std::end(kAccels));
    return table;
}

int32_t menuIdToCommand(uint32_t menuId) {
    // The result 0 means no command: it comes back for separators, unknown ids and the quit item
    // alike.
    if (menuId == 0) return 0;
    for (const KaMenu& menu : kaMainMenu())
        for (size_t i = 0; i < menu.count; ++i)
            if (menu.items[i].menuId == menuId) return menu.items[i].command;
    return 0;
}

JxString keyName(const KaAccelEntry& entry) {
    std::string text;
    if (entry.flags & kAccelControl) text += "Ctrl+";
    if (entry.flags & kAccelAlt) text += "Alt+";
    if (entry.flags & kAccelShift) text += "Shift+";
    const uint32_t key = entry.key;
    // Virtual key codes of digits and capital letters equal their ASCII codes, so they print as
    // they are, like a character entry.
    const bool digitOrLetter = (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z');
    if (!(entry.flags & kAccelVirtKey) || digitOrLetter) {
        if (key != 0) text += static_cast<char>(key);
    } else if (key >= pw::kVkF1 && key <= pw::kVkF24) {
        text += 'F';
        text += std::to_string(key - pw::kVkF1 + 1);
    } else {
        text += virtualKeyText(key);
    }
    return JxString(text.c_str());
}

JxString acceleratorText(uint32_t menuId) {
    std::string text;
    for (const KaAccelEntry& entry : kaAccelerators()) {
        if (entry.menuId != menuId) continue;
        // The tab comes before the first key only. Id 32791 gives a tab and then Ctrl+R,F2.
        text += text.empty() ? "\t" : ",";
        text += keyName(entry).cString();
    }
    return JxString(text.c_str());
}

JxString substituteProductName(const char* text, const char* name) {
    std::string out = text ? text : "";
    const std::string with = name ? name : "";
    // The search goes on behind the inserted name, so a name that itself contains %1 cannot make
    // the loop run forever.
    for (size_t at = out.find("%1"); at != std::string::npos; at = out.find("%1", at + with.size()))
        out.replace(at, 2, with);
    return JxString(out.c_str());
}

uint32_t translateAccelerator(uint32_t virtualKey, uint32_t character, uint8_t modifiers) {
    const uint8_t mods = modifiers & (kAccelShift | kAccelControl | kAccelAlt);
    for (const KaAccelEntry& entry : kaAccelerators()) {
        if (entry.flags & kAccelVirtKey) {
            // Modifiers must match exactly: Ctrl+Shift+C is id 32792 and never the 32775 of
            // Ctrl+C.
            if (entry.key == virtualKey && (entry.flags & ~kAccelVirtKey) == mods) return entry.menuId;
        } else if (character != 0 && entry.key == character &&
                   (entry.flags & (kAccelControl | kAccelAlt)) == (mods & (kAccelControl | kAccelAlt))) {
            // A character entry already includes its shift state in the character.
            return entry.menuId;
        }
    }
    return 0;
}

namespace {

// Kinds are 2 for a preset, 3 for a setlist and 5 for an impulse response; 6 stands for anything
// not recognised. The probes below add 1 for a folder and 4 for a WAVE file.
int32_t schemaProbeKind(const JxString& schema) {
    if (schema == "JxPreset") return 2;
    if (schema == "JxSetlist") return 3;
    if (schema == "JxImpulseResponse") return 5;
    return 6;
}

}  // namespace

int32_t probeFileBytes(const uint8_t* data, size_t size) {
    // Twelve bytes hold the RIFF tag, a 4-byte size and the WAVE tag; shorter data counts as
    // unknown, even if it were JSON. The second pair of tags is the first with the bytes of each
    // tag reversed.
    if (!data || size < 12) return 6;
    if ((std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0) ||
        (std::memcmp(data, "FFIR", 4) == 0 && std::memcmp(data + 8, "EVAW", 4) == 0))
        return 4;
    // The brace has to be the very first byte: a leading blank or byte order mark makes the data
    // kind 6.
    if (data[0] != '{') return 6;
    JxVariant root;
    if (!readJson(JxBuffer(data, static_cast<uint32_t>(size)), root)) return 6;
    const JxString* schema = root["schema"].asString();
    return schema ? schemaProbeKind(*schema) : 6;
}

int32_t probeFileType(const JxString& path) {
    if (path.directoryExists()) return 1;
    // Through the file layer: a pipe or device is refused, never waited on.
    JxFile file(path);
    if (file.open(true, false, false) < 0) return 6;
    const int64_t size = file.size();
    uint8_t head[12];
    if (size < int64_t(sizeof head) || file.read(head, sizeof head) != sizeof head) return 6;
    // Without a brace the twelve bytes settle it, so a long WAVE file is never read in full.
    if (head[0] != '{') return probeFileBytes(head, sizeof head);
    if (size > kProbeWholeBytes) {
        // A large text is judged by its schema alone, found without holding
        // it: a drop or an argument must not read hundreds of megabytes.
        JxString schema;
        if (scanEnvelopeSchema(file, schema) != 0) return 6;
        return schemaProbeKind(schema);
    }
    JxBuffer bytes;
    if (file.readAll(bytes) != 0) return 6;
    return probeFileBytes(bytes.data(), bytes.length());
}

int32_t imageFrameCount(const JxString& baseName) {
    const std::string name = baseName.cString();
    const size_t at = name.rfind('%');
    // A name like knob%64 has 64 frames. No percent sign, or one at either end, means a single
    // image.
    if (at == std::string::npos || at == 0 || at + 1 >= name.size()) return 1;
    long long value = 0;
    for (size_t i = at + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 1;
        value = value * 10 + (name[i] - '0');
        // Checked after each digit, so value stays far below the range of long long however long
        // the number is.
        if (value > 0x7FFFFFFF) return 1;
    }
    return value > 0 ? static_cast<int32_t>(value) : 1;
}

KaRect centreRect(const KaRect& rect, const KaRect& reference, const KaRect& workArea, uint32_t deviceKey) {
    const int w = width(rect), h = height(rect);
    KaRect r;
    // A window of 870 by 640 in a 1920 by 1080 area at 0,0 starts at (1920 - 870) / 2 = 525 and
    // (1080 - 640) / 2 = 220.
    r.left = reference.left + (width(reference) - w) / 2;
    r.top = reference.top + (height(reference) - h) / 2;
    r.right = r.left + w;
    r.bottom = r.top + h;
    auto shift = [&](int dx, int dy) { r.left += dx; r.right += dx; r.top += dy; r.bottom += dy; };
    // Right and bottom are corrected before left and top, so a window larger than the area ends up
    // with its top left corner at that of the area.
    if (r.right > workArea.right) shift(workArea.right - r.right, 0);
    if (r.bottom > workArea.bottom) shift(0, workArea.bottom - r.bottom);
    if (r.left < workArea.left) shift(workArea.left - r.left, 0);
    if (r.top < workArea.top) shift(0, workArea.top - r.top);
    // Key 2 moves by 30 and key 3 by 60, so centred windows of different keys do not cover each
    // other exactly; keys 0 and 1 stay put.
    if (deviceKey >= 2) {
        const int step = static_cast<int>(30 * (deviceKey - 1));
        shift(step, step);
    }
    return r;
}

JxString fileArgument(int argc, const char* const* argv) {
    // One null or overlong argument, even an unused later one, rejects the whole command line;
    // otherwise just the first argument counts.
    for (int i = 1; i < argc; ++i)
        if (!argv[i] || utf8CharCount(argv[i]) >= 2048) return JxString();
    if (argc < 2) return JxString();
    return JxString(argv[1]);
}

KaFileEntry fileEntryKind(const JxString& path) {
    platform::files::FileAttributes attributes;
    if (platform::files::getFileAttributes(path.cString(), &attributes) != 0) return KaFileEntry::kMissing;
    if (attributes.directory) return KaFileEntry::kFolder;
    return attributes.system ? KaFileEntry::kOther : KaFileEntry::kFile;
}

JxString copyDataText(const void* data, size_t size) {
    if (!data) return JxString();
    const char* bytes = static_cast<const char*>(data);
    // Senders may include the terminator in the size, so the text ends at the first zero byte;
    // without one, all bytes count.
    const void* nul = std::memchr(bytes, 0, size);
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : size;
    JxString text;
    if (length == 0) return text;   // assignBytes looks at the first byte even for no bytes
    if (length > 0x7FFFFFFF || !text.assignBytes(bytes, static_cast<int32_t>(length))) return JxString();
    return text;
}

std::vector<uint8_t> encodeHandover(const JxString& path) {
    // Four bytes of length in the machine's own byte order, then the text without a terminator: /a
    // becomes 6 bytes.
    const uint32_t length = path.byteLength();
    std::vector<uint8_t> out(sizeof length + length);
    std::memcpy(out.data(), &length, sizeof length);
    if (length) std::memcpy(out.data() + sizeof length, path.cString(), length);
    return out;
}

bool decodeHandover(std::vector<uint8_t>& buffer, JxString* path, bool* error) {
    *error = false;
    uint32_t length = 0;
    // False without error means the message is not complete yet: the caller keeps the buffer, adds
    // what arrives and asks again.
    if (buffer.size() < sizeof length) return false;
    std::memcpy(&length, buffer.data(), sizeof length);
    if (length > kMaxHandover) {
        *error = true;
        return false;
    }
    if (buffer.size() < sizeof length + length) return false;
    *path = copyDataText(buffer.data() + sizeof length, length);
    // Takes out just this message; bytes behind it stay in the buffer.
    buffer.erase(buffer.begin(), buffer.begin() + sizeof length + length);
    return true;
}
