#pragma once

#include <cstdint>

#include "corelib/text/JxString.h"

// Dotted parameter paths, names sent to the unit and switch numbers. Pure
// functions: any thread, no state, nothing throws beyond string allocation
// (eJxException 1).

// head = text before the first '.', text = what follows it; without a '.'
// head = the whole text and text = "".
void splitAtFirstDot(JxString& head, JxString& text);

// Splits a dotted path. A first segment beginning "dsp" gives dsp = its
// fourth character's code - '0' and block, param, extra = the next three
// segments; otherwise dsp = -1 and block, param, extra are the first three.
// Missing segments are "". Segments after extra are dropped. The dsp index
// is meaningful only for a digit ("dspx" gives 'x' - '0'); callers check it.
void splitParamPath(const JxString& path, int32_t& dsp, JxString& block, JxString& param,
                    JxString& extra);

// A name the unit can show: the first maxChars characters of text, then
// each control character, DEL and each of \ | ~ ` < > [ ] { } ; becomes
// '?', and so does each whole multi-byte character. A byte that begins no
// character ends the result there.
JxString sanitizeDeviceName(const JxString& text, uint32_t maxChars);

// The longest preset name the unit keeps.
inline constexpr uint32_t kPresetNameChars = 26;

// Footswitch number 1..9: true and out = n; otherwise false and out = 0.
bool checkSwitchNumber(int8_t n, int8_t& out);
// Controller number 3..10 (footswitches 1 to 8 as controllers): true and
// out = n - 2; otherwise false and out = 0.
bool switchNumberToStomp(int8_t n, int8_t& out);
