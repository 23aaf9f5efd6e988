#pragma once

#include <cstdint>

// Status values of the native dialog layer (0 is success).
enum JxDlgStatus : int32_t {
    kJxDlgCtrlFailed = -1189,      // the native control refused the operation
    kJxDlgNoWindow = -1190,        // the control has no window
    kJxDlgSetFailed = -1191,       // setting a value or text failed
    kJxDlgGetFailed = -1192,       // reading a value or text failed
    kJxDlgNotSupported = -1193,    // not supported by this control
    kJxDlgOutOfRange = -1194,      // index out of range
    kJxDlgWindowExists = -1195,    // the dialog window already exists
    kJxDlgNoImpl = -1196,          // the dialog has no implementation
    kJxDlgWrongThread = -1197,     // not the dialog thread, or the window was not created
    kJxDlgNoMemory = -1198,        // buffer too small, or out of memory
    kJxDlgDismissed = -1199,       // ended by the program, or initialisation refused
    kJxDlgTitleFailed = -1200,     // setting the title failed
};
