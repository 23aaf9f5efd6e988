#pragma once

// One application on an off-screen port over the resources folder, HOME and
// the XDG folders in the test's temporary folder; the views' layouts are
// loaded through its widget factory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "editor/testing/AppOnPort.h"
#include "editor/testing/KaBench.h"
#include "edlib/notifications/KaUIEvent.h"
#include "xg/graphics/XGImage.h"
#include "xg/testing/OffscreenPort.h"

namespace viewrig {

inline std::string str(const JxString& s) { return s.cString() ? s.cString() : ""; }

constexpr uint32_t id(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

using kabench::PortApp;

struct ViewBench : kabench::AppOnPort {
    ViewBench() : AppOnPort("kasmo-views") { drain(); }
    void unitArrives(uint32_t product, uint32_t version, bool ready = true) {
        AppOnPort::unitArrives(product, version, ready);
        drain();
    }
    // The window's picture under the build tree's test-artifacts/editor/.
    bool shot(const std::string& name) {
        xgtesting::OffscreenPort& port = app.port;
        port.paintAll();
        XGImage* image = port.captureImage(XGRect{0, 0, port.width(), port.height()});
        if (!image) return false;
        const std::string dir = kabench::KaBench::artifactsDir();
        std::filesystem::create_directories(dir);
        const bool ok = xgtesting::writePng(dir + "/" + name + ".png", image);
        image->release();
        return ok;
    }
    std::vector<JxUIEvent> drainCode(KaUIEvent code) {
        std::vector<JxUIEvent> out;
        for (auto& e : drain())
            if (kindOf(e) == code) out.push_back(e);
        return out;
    }
};

}  // namespace viewrig
