#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corelib/text/JxString.h"

// The constant tables of the program (title, menu, accelerator keys) and the
// small rules of its shell, kept free of windows so they can be checked alone.

inline constexpr const char* kKaWindowClass = "CORVANEEDIT";
inline constexpr const char* kKaWindowTitle = "Kasmo Edit";   // string 102
inline constexpr uint32_t kKaQuitMenuId = 105;

// Accelerator entry flags.
enum : uint8_t { kAccelVirtKey = 0x01, kAccelShift = 0x04, kAccelControl = 0x08, kAccelAlt = 0x10 };

struct KaAccelEntry {
    uint8_t flags;
    uint16_t key;       // a virtual key, or a character without kAccelVirtKey
    uint16_t menuId;
};

struct KaMenuItem {
    const char* label;      // "" for a separator; "%1" stands for the product name
    const char* keys;       // the key text shown, "" for none
    uint16_t menuId;        // 0 for a separator
    int32_t command;        // 0: none (Quit is handled by the window procedure)
};

struct KaMenu {
    const char* title;
    const KaMenuItem* items;
    size_t count;
};

const std::vector<KaMenu>& kaMainMenu();
const std::vector<KaAccelEntry>& kaAccelerators();

// 0 when the id has no command.
int32_t menuIdToCommand(uint32_t menuId);
JxString keyName(const KaAccelEntry& entry);
// "\tCtrl+R,F2" for Rename; "" for an id without keys.
JxString acceleratorText(uint32_t menuId);
// Every "%1" replaced by name.
JxString substituteProductName(const char* text, const char* name);

// The menu id of the accelerator a key press matches, or 0. modifiers use the
// accelerator flags (shift, control, alt).
uint32_t translateAccelerator(uint32_t virtualKey, uint32_t character, uint8_t modifiers);

// Kinds of files by their contents: 1 folder, 2 preset, 3 setlist, 4 WAV,
// 5 impulse response, 6 anything else. A text larger than kProbeWholeBytes
// is judged by its envelope's schema, without reading the rest.
constexpr int64_t kProbeWholeBytes = 2 << 20;
int32_t probeFileType(const JxString& path);
int32_t probeFileBytes(const uint8_t* data, size_t size);

// Frames of an image named "name%N.png": N when it follows the last "%"
// (at position 1 or later) and parses completely above 0, else 1.
int32_t imageFrameCount(const JxString& baseName);

struct KaRect { int left = 0, top = 0, right = 0, bottom = 0; };
inline int width(const KaRect& r) { return r.right - r.left; }
inline int height(const KaRect& r) { return r.bottom - r.top; }

// Centres rect in reference, moves it back inside the work area (right edge,
// bottom, left, top in that order) and steps it 30 px per device key from 2.
KaRect centreRect(const KaRect& rect, const KaRect& reference, const KaRect& workArea, uint32_t deviceKey);

// A proposed window rectangle kept only along the axes the client accepts.
// frameW/frameH: window size minus client size.
template <class AcceptW, class AcceptH>
KaRect sizingRect(const KaRect& current, const KaRect& proposed, int frameW, int frameH, AcceptW acceptsWidth,
                  AcceptH acceptsHeight) {
    KaRect out = current;
    if (acceptsWidth(width(proposed) - frameW)) { out.left = proposed.left; out.right = proposed.right; }
    if (acceptsHeight(height(proposed) - frameH)) { out.top = proposed.top; out.bottom = proposed.bottom; }
    return out;
}

// The file argument of the command line: the first argument, or "" when
// there is none or any argument is 2048 characters or longer.
JxString fileArgument(int argc, const char* const* argv);

// What stands at a path the user asked to open; only looked at, never opened
// (opening a pipe would wait for its writer).
enum class KaFileEntry { kFile, kMissing, kFolder, kOther /* device, pipe, socket */ };
KaFileEntry fileEntryKind(const JxString& path);

// The text a forwarded-file message carries: at most size bytes, up to the
// first NUL.
JxString copyDataText(const void* data, size_t size);

// The bytes a second start sends: a 32-bit length (host order) and the path.
std::vector<uint8_t> encodeHandover(const JxString& path);
// Consumes one whole message from buffer; false while incomplete. A length
// over 1 MiB is refused (error set).
bool decodeHandover(std::vector<uint8_t>& buffer, JxString* path, bool* error);
