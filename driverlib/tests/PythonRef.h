#pragma once
// Runs Debian's python3 as an outside reference for encoders and escapes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace pyref {

inline std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Evaluates `expr` with `s` bound to the UTF-8 text `text`; answers what it prints.
inline std::string eval(const std::string& imports, const std::string& text, const std::string& expr)
{
    std::string script = "import sys\n" + imports + "\ns = bytes.fromhex('" + hex(text) +
                         "').decode('utf-8')\nsys.stdout.buffer.write((" + expr +
                         ").encode('utf-8'))\n";
    // One script file per test and call: ctest runs tests as parallel processes.
    static int calls = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = std::string(::testing::TempDir()) + "pyref_" +
                       (info ? info->name() : "none") + "_" + std::to_string(++calls) + ".py";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return "<no script>";
    std::fwrite(script.data(), 1, script.size(), f);
    std::fclose(f);
    std::string cmd = std::string(KASMO_PYTHON3) + " " + path;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return "<no python>";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    std::remove(path.c_str());
    return out;
}

} // namespace pyref
