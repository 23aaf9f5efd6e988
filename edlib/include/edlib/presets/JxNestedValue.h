#pragma once

#include <cstdint>

#include "corelib/containers/JxVariant.h"
#include "corelib/text/JxString.h"

// Dotted paths into structured values (a.b.2.c): each component is applied to
// the current value; a decimal component indexes an array, any other component
// (and a decimal one applied to a dictionary) is a string key. An empty
// component makes the path invalid. Used by parameter groups and the preset's
// key listing. No state: any thread, on values the caller owns.

// Largest array index a store may create; a larger decimal component is
// refused so that a key read from a file cannot allocate without bound.
constexpr uint32_t kNestedMaxCreatedIndex = 4095;

// True when text is a decimal integer: an optional sign and at least one digit,
// nothing else. index receives the value when it is 0 or more (saturated at
// UINT64_MAX), UINT64_MAX for a negative value.
bool nestedPathIndex(const JxString& text, uint64_t& index);

// True when the path leads to a value; out receives a copy (null otherwise).
bool getNestedValue(const JxVariant& container, const JxString& path, JxVariant& out);
// Stores a copy of value at the path. With create, missing dictionary keys
// and array elements are made (arrays padded with nulls) and a null container
// becomes an array or dictionary as the component asks. On false the
// container is as it was before the call.
bool setNestedValue(JxVariant& container, const JxString& path, const JxVariant& value,
                    bool create);
// Removes the value at the path: an array element becomes null (later
// elements keep their index; trailing nulls are trimmed), a dictionary key is
// erased; containers emptied on the way are removed from their parent.
bool removeNestedValue(JxVariant& container, const JxString& path);
// Appends to out (as strings) the paths "prefix.key" / "prefix.index" of
// every leaf under value; empty containers add nothing, non-string
// dictionary keys are skipped.
void listNestedKeys(const JxString& prefix, const JxVariant& value, JxVariantArray& out);
