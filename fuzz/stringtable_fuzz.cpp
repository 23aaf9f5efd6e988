// Loads arbitrary bytes as a string table, then looks up keys derived from
// the input and formats with them: no crash, no printf of a text whose
// conversions do not fit the arguments.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/JxStringTable.h"
#include "corelib/containers/JxVariant.h"

namespace {

// Every dotted key of the tree (at most a few hundred).
void collectKeys(const JxVariant& node, const std::string& prefix, std::vector<std::string>& out) {
    const JxVariantDictionary* d = node.asDictionary();
    if (!d || out.size() > 256) return;
    for (auto it = d->begin(); !it.atEnd(); it.next()) {
        const JxString* name = it.key().asString();
        if (!name) continue;
        const std::string key = prefix.empty() ? name->cString() : prefix + "." + name->cString();
        out.push_back(key);
        out.push_back(key + ".x");
        collectKeys(it.value(), key, out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    JxStringTable table;
    if (table.loadText(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size)) != 0) {
        if (!table.lookup("app.quitQ", nullptr).isEmpty()) std::abort();
        return 0;
    }
    std::vector<std::string> keys{"", ".", "a..b"};
    collectKeys(table.values(), "", keys);
    for (const std::string& key : keys) {
        const JxString text = table.lookup(key.c_str(), "default");
        if (text.isEmpty()) std::abort();
        (void)jxLocalizedFormat(table, key.c_str(), "%s", "x");
        (void)jxLocalizedFormat(table, key.c_str(), "%d %d", 1, 2);
        (void)jxLocalizedFormat(table, key.c_str(), "%.0f%%", 12.5);
        (void)jxLocalizedFormat(table, key.c_str(), "%s %u", "y", 3u);
    }
    return 0;
}
