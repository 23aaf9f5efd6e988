#pragma once

#include <gtest/gtest.h>

#include <string>

#include "corelib/containers/JxBuffer.h"
#include "corelib/serialization/JxJson.h"

// A JSON text the test wrote itself: a reading failure fails the test.
inline JxVariant parseJson(const std::string& text) {
    JxBuffer in(text.data(), static_cast<uint32_t>(text.size()));
    JxVariant v;
    EXPECT_TRUE(readJson(in, v)) << text;
    return v;
}
