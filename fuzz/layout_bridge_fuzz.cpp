// Arbitrary bytes as a layout file read through the application's XML
// bridge: every element's name, text and attributes copied whole and cut at
// sizes taken from the input (a cut copy writes exactly its size and never
// past it), a child's freeDocument leaving the tree alone, the document
// saved and read back with the same shape, and the layout built through the
// widget factory. Nothing leaks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/JxXGWidgetFactory.h"
#include "app/JxXmlBridge.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/widgets/XGWidget.h"

namespace {

void checkAt(bool ok, int line) {
    if (!ok) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}
#define check(ok) checkAt((ok), __LINE__)

std::string scratch(const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/layout_bridge_fuzz-" + std::to_string(::getpid()) + suffix;
}

// Copies whole and cut: the cut copy writes min(length, size) bytes, no more.
void checkCopies(int length, const std::function<void(char*, int)>& copy, int cut) {
    if (length < 1) std::fprintf(stderr, "length %d\n", length);
    check(length >= 1);
    std::vector<char> whole(static_cast<size_t>(length) + 8, '\x5a');
    copy(whole.data(), length);
    check(whole[static_cast<size_t>(length) - 1] == '\0');
    check(std::strlen(whole.data()) == static_cast<size_t>(length) - 1);
    for (size_t i = length; i < whole.size(); ++i) check(whole[i] == '\x5a');
    std::vector<char> part(static_cast<size_t>(cut) + 8, '\x5a');
    copy(part.data(), cut);
    const int written = cut < length ? cut : length;
    check(std::memcmp(part.data(), whole.data(), static_cast<size_t>(written)) == 0);
    for (size_t i = written; i < part.size(); ++i) check(part[i] == '\x5a');
}

int walk(JxXmlBridge& b, XGSElement e, const uint8_t* data, size_t size, size_t& at, int depth) {
    const int cut = size ? data[at++ % size] % 40 : 3;
    check(b.getName(e) != nullptr);
    checkCopies(b.getTextLength(e), [&](char* buf, int n) { b.getText(e, buf, n); }, cut);
    checkCopies(b.getAttributeLength(e, "id"), [&](char* buf, int n) { b.getAttribute(e, "id", buf, n); }, cut);
    int count = 1;
    const int children = b.getChildCount(e);
    check(b.getChild(e, children) == nullptr);
    for (int i = 0; i < children && depth < 200; ++i) {
        XGSElement child = b.getChild(e, i);
        check(child && b.getParent(child) == e);
        if (i == 0) b.freeDocument(child);   // inside a tree: left alone
        count += walk(b, child, data, size, at, depth + 1);
    }
    check(b.getChildCount(e) == children);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = XGStartGdiplus();
    (void)started;
    if (size > 1u << 16) return 0;
    const std::string in = scratch(".xml"), out = scratch("-saved.xml");
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    JxXmlBridge bridge;
    XGSElement root = reinterpret_cast<XGSElement>(1);
    const int status = bridge.loadDocument(in.c_str(), &root);
    check(status == 0 || status == JxXmlBridge::kNotXml);
    check((status == 0) == (root != nullptr));
    if (root) {
        size_t at = 0;
        const int elements = walk(bridge, root, data, size, at, 0);
        if (bridge.saveDocument(out.c_str(), root) == 0) {
            XGSElement again = nullptr;
            check(bridge.loadDocument(out.c_str(), &again) == 0);
            size_t at2 = 0;
            check(walk(bridge, again, data, size, at2, 0) == elements);
            bridge.freeDocument(again);
        }
        bridge.freeDocument(root);
    }

    const std::string folder = in.substr(0, in.rfind('/'));
    JxStockWidgetFactory factory{JxString(folder.c_str())};
    int32_t built = 1;
    XGWidget* top = factory.loadLayout(in.substr(in.rfind('/') + 1).c_str(), nullptr, &built);
    if (built != 0) check(top == nullptr);
    delete top;
    std::remove(in.c_str());
    std::remove(out.c_str());
    return 0;
}
