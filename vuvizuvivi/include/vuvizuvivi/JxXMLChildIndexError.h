#pragma once
#include <cstdint>
#include <exception>

namespace jxdrv {

// Raised by JxXMLObject::child for an index outside the children, and when the
// child array cannot grow; code() is -1.
class JxXMLChildIndexError : public std::exception {
public:
    int32_t code() const { return -1; }
    const char* what() const noexcept override { return "XML child index"; }
};

} // namespace jxdrv
