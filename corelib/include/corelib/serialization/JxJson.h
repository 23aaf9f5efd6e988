#pragma once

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

// The same mappings through JsonCpp's value type. variantToJsonValue fails
// only when a non-null variant has no JSON form (buffers, opaque values).
bool variantToJsonValue(const JxVariant& value, Json::Value& out);
bool variantFromJsonValue(const Json::Value& value, JxVariant& out);
