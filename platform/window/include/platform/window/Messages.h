#pragma once

#include <cstdint>

// The window messages, virtual keys and flags the toolkit's window
// procedures see. Numbers are those of the system the toolkit was designed
// for, so code that packs or compares them keeps working unchanged.
namespace platform::window {

enum Message : uint32_t {
    kMsgCreate = 0x0001,  // lParam: the WindowDesc the window is made from
    kMsgDestroy = 0x0002,
    kMsgSize = 0x0005,
    kMsgClose = 0x0010,
    kMsgCopyData = 0x004A,   // lParam: a CopyData
    kMsgActivate = 0x0006,
    kMsgKillFocus = 0x0008,
    kMsgPaint = 0x000F,
    kMsgEraseBackground = 0x0014,
    kMsgSetCursor = 0x0020,
    kMsgNcDestroy = 0x0082,
    kMsgGetDlgCode = 0x0087,
    kMsgNcLButtonDown = 0x00A1,
    kMsgNcRButtonDown = 0x00A4,
    kMsgKeyDown = 0x0100,
    kMsgKeyUp = 0x0101,
    kMsgChar = 0x0102,
    kMsgSysKeyDown = 0x0104,
    kMsgSysKeyUp = 0x0105,
    kMsgCommand = 0x0111,     // wParam: the menu id
    kMsgSysCommand = 0x0112,  // wParam: kScClose, kScMinimize, kScMaximize, kScRestore
    kMsgInitMenu = 0x0116,    // a menu of the window is opening
    kMsgTimer = 0x0113,
    kMsgHScroll = 0x0114,     // wParam: scroll code, position in the high word
    kMsgVScroll = 0x0115,
    kMsgMouseMove = 0x0200,
    kMsgLButtonDown = 0x0201,
    kMsgLButtonUp = 0x0202,
    kMsgLButtonDblClk = 0x0203,
    kMsgRButtonDown = 0x0204,
    kMsgRButtonUp = 0x0205,
    kMsgRButtonDblClk = 0x0206,
    kMsgMButtonDown = 0x0207,
    kMsgMButtonUp = 0x0208,
    kMsgMButtonDblClk = 0x0209,
    kMsgMouseWheel = 0x020A,
    kMsgSizing = 0x0214,      // lParam: the proposed window Rect, changed in place
    kMsgUser = 0x0400,
    // UTF-8 text from the input method: one whole character per message,
    // its bytes packed little-endian in wParam. Not a system message.
    kMsgTextUtf8 = 0x8000 + 0x100,
};

// Scroll codes (low word of a scroll message's wParam).
constexpr uint32_t kScrollLineUp = 0, kScrollLineDown = 1, kScrollPageUp = 2, kScrollPageDown = 3,
                   kScrollThumbPosition = 4, kScrollThumbTrack = 5;
// Hit-test code of the client area (low word of a set-cursor lParam).
constexpr uint32_t kHitClient = 1;
// Activation-message kinds (wParam).
constexpr uint32_t kActivateInactive = 0, kActivateActive = 1;
// What a window wants of the keyboard (answers to kMsgGetDlgCode).
constexpr uint32_t kDlgCodeWantAllKeys = 0x0004, kDlgCodeWantChars = 0x0080;
// Edit controls that hold a selection answer this to kMsgGetDlgCode.
constexpr uint32_t kDlgCodeHasSetSel = 0x0008;
// System commands.
constexpr uint32_t kScMinimize = 0xF020, kScMaximize = 0xF030, kScClose = 0xF060, kScRestore = 0xF120;
// Modifier bits of a key filter.
constexpr uint32_t kModShift = 0x04, kModControl = 0x08, kModAlt = 0x10;

// The payload of kMsgCopyData: data is valid for the send only.
struct CopyData {
    uintptr_t tag = 0;
    uint32_t size = 0;
    const void* data = nullptr;
};

// Size-message kinds.
constexpr uint32_t kSizeRestored = 0, kSizeMinimized = 1, kSizeMaximized = 2;

// Mouse-message key state (wParam).
enum MouseKeyState : uint32_t {
    kMkLButton = 0x0001,
    kMkRButton = 0x0002,
    kMkShift = 0x0004,
    kMkControl = 0x0008,
    kMkMButton = 0x0010,
};

// Key-message lParam: repeat count in the low word, extended-key bit 24,
// previous-state bit 30, transition bit 31.
constexpr uint32_t kKeyExtendedBit = 1u << 24;
constexpr uint32_t kKeyPreviousDownBit = 1u << 30;
constexpr uint32_t kKeyTransitionBit = 1u << 31;

// One wheel notch.
constexpr int kWheelDelta = 120;

// Virtual keys.
enum VirtualKey : uint32_t {
    kVkNone = 0,
    kVkBack = 0x08, kVkTab = 0x09, kVkClear = 0x0C, kVkReturn = 0x0D,
    kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkPause = 0x13, kVkCapital = 0x14,
    kVkEscape = 0x1B, kVkSpace = 0x20,
    kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24,
    kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28,
    kVkPrint = 0x2A, kVkSnapshot = 0x2C, kVkInsert = 0x2D, kVkDelete = 0x2E, kVkHelp = 0x2F,
    kVk0 = 0x30, kVkA = 0x41,
    kVkLWin = 0x5B, kVkRWin = 0x5C, kVkApps = 0x5D, kVkSleep = 0x5F,
    kVkNumpad0 = 0x60, kVkMultiply = 0x6A, kVkAdd = 0x6B, kVkSeparator = 0x6C,
    kVkSubtract = 0x6D, kVkDecimal = 0x6E, kVkDivide = 0x6F,
    kVkF1 = 0x70, kVkF24 = 0x87,
    kVkNumLock = 0x90, kVkScroll = 0x91,
    kVkLShift = 0xA0, kVkRShift = 0xA1, kVkLControl = 0xA2, kVkRControl = 0xA3,
    kVkLMenu = 0xA4, kVkRMenu = 0xA5,
    kVkOem1 = 0xBA,       // ; :
    kVkOemPlus = 0xBB, kVkOemComma = 0xBC, kVkOemMinus = 0xBD, kVkOemPeriod = 0xBE,
    kVkOem2 = 0xBF,       // / ?
    kVkOem3 = 0xC0,       // ` ~
    kVkOem4 = 0xDB,       // [ {
    kVkOem5 = 0xDC,       // \ |
    kVkOem6 = 0xDD,       // ] }
    kVkOem7 = 0xDE,       // ' "
};

inline uint32_t makeLong(int lo, int hi) {
    return (static_cast<uint32_t>(static_cast<uint16_t>(lo))) |
           (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}
inline int16_t loWordSigned(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
inline int16_t hiWordSigned(uint32_t v) { return static_cast<int16_t>(v >> 16); }

}  // namespace platform::window
