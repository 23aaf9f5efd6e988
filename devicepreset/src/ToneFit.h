#pragma once

#include <cstdint>

class JxVariant;

// What the unit's form carries of a preset payload's "tone": the global
// group and the global-level groups of the preset tree ("footswitch",
// "controller", "irUuidTable", "snapshot<n>"), each an object, and the first
// DSP ("dsp0") with its input, output and ten blocks. Nothing else reaches
// the unit: no second DSP, no level or group under any other key, whatever
// its type. A member that holds nothing (null, an empty object or array)
// loses nothing and fits.
enum class ToneMember { kGroup, kFirstDsp, kOther };

ToneMember toneMemberOf(const char* name, uint32_t length);

// Whether a member of that kind fits: object tells an object from an array,
// entries counts their members or elements, flowEnds how many of them are
// "input" and "output" (an upper bound will do while a text is read).
bool toneMemberFits(ToneMember kind, bool object, uint32_t entries, uint32_t flowEnds);

// Whether every member of the payload's "tone" fits; true when "tone" is
// not an object (the read refuses that on its own).
bool toneFitsUnit(const JxVariant& payload);
