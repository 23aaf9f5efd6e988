#pragma once

#include <cstdint>

class JxBuffer;
class JxVariant;
namespace Json {
class Value;
}

// Variant trees as JSON text: the file envelope, model definitions, symbol
// table, preferences, string tables and catalogues. JsonCpp parses; the text
// is written by our own writer in the layout our files use (one-space indent,
// members in byte order of their names, reals with 6 significant digits,
// UTF-8 unescaped). Every call has its own state: any thread may use them.

// Resets out and writes value's JSON text into it (no NUL at the end).
// False with out empty when value is a buffer or an opaque type-9 value,
// or when out is locked or cannot grow. Inside arrays and objects such values
// are left out. Integers are written whole at every width; dictionary keys
// that are not strings are named by their display text.
bool writeJson(const JxVariant& value, JxBuffer& out);

// Makes out an empty dictionary, then parses in (comments allowed, any value
// at the top, nothing but white space and comments after it). False on a
// syntax error, out then still the empty dictionary. Integers read as int32,
// uint32 above the int32 range, int64 or uint64 beyond 32 bits; other numbers
// as float. Never throws.
bool readJson(const JxBuffer& in, JxVariant& out);

// A reader's look at a text while readJson builds its tree, so that a text
// far beyond what the reader takes is refused before all of it is built.
class JxJsonReadWatch {
public:
    // One step from the top value down: a member's name, or an element's
    // index (name null).
    struct Step {
        const char* name;
        uint32_t length;   // the name's bytes, or the index
        bool is(const char* text) const;
    };
    virtual ~JxJsonReadWatch() = default;
    // Before the members or elements of each object or array are read: the
    // steps to it (depth of them, 0 for the top value), whether it is an
    // array and how many it holds. False stops the read.
    virtual bool enter(const Step* path, uint32_t depth, bool array, uint32_t size) = 0;
};

// As readJson, asking watch (when not null) before each container is read;
// false, out the empty dictionary, when the watch stopped it.
bool readJson(const JxBuffer& in, JxVariant& out, JxJsonReadWatch* watch);

// The same mappings through JsonCpp's value type. variantToJsonValue fails
// only when a non-null variant has no JSON form (buffers, opaque values).
bool variantToJsonValue(const JxVariant& value, Json::Value& out);
bool variantFromJsonValue(const Json::Value& value, JxVariant& out);
