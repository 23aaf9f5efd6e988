// Arbitrary bytes as a layout file: read through the test XML engine, built
// with the fixture bundles and a delegate that also makes custom widgets,
// attached under a root and painted. Whatever the bytes, the build ends with
// a consistent tree and nothing leaks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/skin/XGSkin.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/testing/XGSTestXmlEngine.h"
#include "xg/widgets/XGPanelWidget.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const std::string& scratchPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/layout_fuzz-" + std::to_string(::getpid()) + ".xml";
    }();
    return path;
}

// Supplies the kinds without a stock widget yet, so their subtrees and
// attachment rules are exercised too. Later kinds add their own here.
struct FuzzDelegate : XGS_WidgetCreateDelegate {
    static XGWidget* panel(uint32_t id) { return new XGPanelWidget(id, XGRect{0, 0, 1, 1}, XGColor{}, nullptr); }
    XGWidget* createCustom(uint32_t id, uint32_t) override { return id % 7 == 3 ? nullptr : panel(id); }
    XGWidget* createRadioButton(uint32_t id, uint32_t) override { return panel(id); }
    XGWidget* createRadioGroup(uint32_t id, uint32_t) override { return panel(id); }
    XGWidget* createToggle(uint32_t id, uint32_t) override { return panel(id); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        if (!XGStartGdiplus()) return false;
        XGImageDB::instance()->addBundle(KASMO_LAYOUT_FIXTURES "/layouts.xgim");
        return true;
    }();
    check(started);

    const std::string& path = scratchPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    xgtesting::XGSTestXmlEngine engine;
    FuzzDelegate delegate;
    xgtesting::OffscreenPort port(64, 48);
    XGRootWidget* root = port.rootWidget();
    XGWidget* first = root;
    const int status = XGSBuildFromFile(&engine, path.c_str(), &delegate, root, true, &first);
    check(status == 0 || status == -100 || status == -101);
    if (status != 0) check(first == nullptr);
    if (first) check(first->getParent() == root);
    port.paintAll();
    root->dispatchMouse(4, -1, XGPoint{10, 10}, 0);
    // A click, a hover move and keys reach whichever kinds sit there.
    root->dispatchMouse(5, 0, XGPoint{20, 20}, 0);
    root->dispatchMouse(1, 0, XGPoint{20, 20}, 0);
    root->dispatchMouse(2, 0, XGPoint{20, 20}, 0);
    root->dispatchKey(1, 60, 0);
    root->dispatchKey(1, 62, 0x1);
    root->dispatchTimer(100);

    // Without a parent only the first widget comes back, and it is the caller's.
    XGWidget* loose = nullptr;
    if (XGSBuildFromFile(&engine, path.c_str(), &delegate, nullptr, false, &loose) == 0 && loose) {
        check(loose->getParent() == nullptr);
        delete loose;
    }
    std::remove(path.c_str());
    return 0;
}
