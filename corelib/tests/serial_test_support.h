#pragma once

// Shared by the JSON and MessagePack tests: a typed dump of variant trees,
// byte helpers, and Debian's python3 as the outside reference.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"
#include "buffer_text.h"

namespace serial_test {

// One line per tree, every value tagged with its type, so a test sees the
// widths and kinds a reader produced, not only the numbers.
inline std::string dump(const JxVariant& v) {
    char buf[64];
    switch (v.type()) {
    case JxVariant::kInt8: return "i8:" + std::to_string(v.toInt64());
    case JxVariant::kUInt8: return "u8:" + std::to_string(v.toUInt64());
    case JxVariant::kInt16: return "i16:" + std::to_string(v.toInt64());
    case JxVariant::kUInt16: return "u16:" + std::to_string(v.toUInt64());
    case JxVariant::kInt32: return "i32:" + std::to_string(v.toInt64());
    case JxVariant::kUInt32: return "u32:" + std::to_string(v.toUInt64());
    case JxVariant::kInt64: return "i64:" + std::to_string(v.toInt64());
    case JxVariant::kUInt64: return "u64:" + std::to_string(v.toUInt64());
    case JxVariant::kFloat:
        std::snprintf(buf, sizeof buf, "f:%.9g", static_cast<double>(variantToFloat(v, 0.0f)));
        return buf;
    case JxVariant::kNull: return v.isNull() ? "null" : "opaque";
    case JxVariant::kString:
        return v.isNull() ? "null" : "\"" + std::string(v.toString().cString()) + "\"";
    case JxVariant::kBool: return v.toBool() ? "true" : "false";
    case JxVariant::kArray: {
        std::string s = "[";
        for (uint32_t i = 0; i < v.count(); ++i) s += (i ? ", " : "") + dump(v.at(i));
        return s + "]";
    }
    case JxVariant::kDictionary: {
        std::string s = "{";
        bool first = true;
        const JxVariantDictionary* d = v.asDictionary();
        for (auto it = d->begin(); !it.atEnd(); it.next()) {
            s += (first ? "" : ", ") + dump(it.key()) + "=" + dump(it.value());
            first = false;
        }
        return s + "}";
    }
    case JxVariant::kBuffer: {
        std::string s = "buf:";
        const uint8_t* p = v.getBufferData();
        for (uint32_t i = 0; i < v.count(); ++i) {
            std::snprintf(buf, sizeof buf, "%02x", p[i]);
            s += buf;
        }
        return s;
    }
    }
    return "?";
}

using ::text;

inline std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", p[i]);
        s += buf;
    }
    return s;
}

inline std::string hex(const JxBuffer& b) { return hex(b.data(), b.length()); }

inline std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    return std::vector<uint8_t>(list.begin(), list.end());
}

// A dictionary key that orders by position: position in the high half.
inline uint32_t tag(uint32_t position, uint32_t t) { return (position << 16) | t; }

inline JxBuffer bufferOf(const std::string& s) { return JxBuffer(s.data(), static_cast<uint32_t>(s.size())); }

// Runs script under Debian's python3 (json and msgpack modules) with the
// paths of an input file holding input and of an output file as argv[1] and
// argv[2]; returns what the script wrote. A failing script fails the test.
inline std::string runPython(const std::string& script, const std::string& input) {
    testsupport::TempFolder dir("kasmo-serial");
    dir.write("in", input);
    const auto r = testsupport::runPython(
        script, testsupport::shellQuote(dir / "in") + " " + testsupport::shellQuote(dir / "out"));
    EXPECT_EQ(r.status, 0) << "python3 failed on:\n" << script << r.output;
    return dir.read("out");
}

}  // namespace serial_test
