#pragma once

// Shared by the JSON and MessagePack tests: a typed dump of variant trees,
// byte helpers, and Debian's python3 as the outside reference.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "corelib/JxBuffer.h"
#include "corelib/JxVariant.h"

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

inline std::string text(const JxBuffer& b) {
    return b.length() ? std::string(reinterpret_cast<const char*>(b.data()), b.length()) : "";
}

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

inline JxBuffer bufferOf(const std::string& s) { return JxBuffer(s.data(), static_cast<uint32_t>(s.size())); }

// Runs script under Debian's python3 (json and msgpack modules) with the
// paths of an input file holding input and of an output file as argv[1] and
// argv[2]; returns what the script wrote. A failing script fails the test.
inline std::string runPython(const std::string& script, const std::string& input) {
    namespace fs = std::filesystem;
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() /
                         ("kasmo_serial_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    const fs::path py = dir / "ref.py", in = dir / "in", out = dir / "out";
    std::ofstream(py) << script;
    std::ofstream(in, std::ios::binary) << input;
    const std::string cmd = std::string("\"") + KASMO_PYTHON3 + "\" \"" + py.string() + "\" \"" +
                            in.string() + "\" \"" + out.string() + "\"";
    const int rc = std::system(cmd.c_str());
    std::ifstream f(out, std::ios::binary);
    std::string result((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    f.close();
    fs::remove_all(dir);
    EXPECT_EQ(rc, 0) << "python3 failed on:\n" << script;
    return result;
}

}  // namespace serial_test
