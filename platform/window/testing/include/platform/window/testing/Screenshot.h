#pragma once

#include <cairo.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/window/Window.h"

// Keeps what a window shows on screen as a PNG in the test's artifacts folder
// (KASMO_TEST_ARTIFACTS_DIR); false when it cannot be read or written.
inline bool keepScreenshot(platform::window::WindowHandle window, const std::string& name) {
    namespace pw = platform::window;
    int width = 0, height = 0;
    pw::getClientSize(window, &width, &height);
    std::vector<uint32_t> pixels;
    if (width <= 0 || height <= 0 || !pw::readWindowPixels(window, pw::Rect{0, 0, width, height}, &pixels))
        return false;
    std::filesystem::create_directories(KASMO_TEST_ARTIFACTS_DIR);
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                             CAIRO_FORMAT_RGB24, width, height, width * 4);
    const std::string path = std::string(KASMO_TEST_ARTIFACTS_DIR) + "/" + name + ".png";
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}
