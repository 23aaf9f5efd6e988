// Feeds arbitrary bytes to the preset form reader: the frame and flow codec
// alone, then a whole read into a preset. Nothing may be read outside the
// input; a flow that decodes must encode, pack and decode again to the same
// slots; a preset read from the bytes that writes again must read again; and
// the same sections in the reverse order (read the general way, where the
// writer's order is read in one pass) must read alike.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "corelib/serialization/JxMsgPack.h"
#include "corelib/serialization/JxMsgPackCursor.h"
#include "corelib/containers/JxVariant.h"
#include "devicepreset/DeviceFormFrame.h"
#include "devicepreset/FlowCodec.h"
#include "devicepreset/JxKasmoPreset.h"
#include "devicepreset/KasmoPresetForm.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "../devicepreset/tests/FormCatalogue.h"

namespace {

struct Catalogue {
    CorvaneSymbolTable symbols;
    JxEdLibModelDefs defs;
    Catalogue() {
        const std::string sym = formtest::symbolFile();
        symbols.load(JxBuffer(sym.data(), uint32_t(sym.size())));
        const std::string cat = formtest::catalogue();
        defs.load(JxBuffer(cat.data(), uint32_t(cat.size())), false);
    }
};

void checkFlowRoundTrip(const FlowRecord& flow) {
    JxVariant tree;
    encodeFlow(flow, tree);
    JxBuffer packed;
    if (!writeMsgPack(tree, packed, 0)) std::abort();
    JxVariant wire;
    if (readMsgPack(packed.data(), packed.length(), wire, false) != packed.length()) std::abort();
    FlowRecord again;
    if (!decodeFlow(wire, again)) std::abort();
    for (int s = 0; s < kFlowSlotCount; ++s) {
        const int32_t kind = flow.slots[s].kind;
        if (kind >= 0 && kind <= 7 && again.slots[s].kind != kind) std::abort();
    }
}

// The form with its section map's entries in the reverse order; false when
// the map does not walk whole, has a key twice (which the order decides) or
// a key that is no tag: keys of mixed kinds compare inconsistently, so the
// map's own lookups may miss them in one order and not the other.
bool reversedForm(const uint8_t* data, uint32_t size, std::vector<uint8_t>& out) {
    uint32_t used;
    if (readDeviceFormHead(data, size, used) != 0) return false;
    JxMsgPackCursor c(data + used, size - used);
    uint32_t n;
    if (!c.mapHeader(n)) return false;
    const uint8_t* const end = data + size;
    std::vector<std::pair<const uint8_t*, const uint8_t*>> entries;
    std::vector<uint64_t> keys;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* start = end - c.left();
        uint64_t key;
        if (!c.tagKey(key)) return false;
        for (const uint64_t k : keys)
            if (k == key) return false;
        keys.push_back(key);
        if (!c.skip(1)) return false;
        entries.emplace_back(start, end - c.left());
    }
    const uint8_t* mapEnd = end - c.left();
    out.assign(data, entries.empty() ? mapEnd : entries.front().first);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) out.insert(out.end(), it->first, it->second);
    out.insert(out.end(), mapEnd, end);
    return true;
}

// The form a preset read from bytes writes, or its status.
std::pair<int32_t, std::vector<uint8_t>> readAndWrite(const KasmoDeviceInfo& info, Catalogue& catalogue,
                                                      const uint8_t* data, uint32_t size) {
    JxKasmoPreset preset(-1, 0, &catalogue.defs);
    const int32_t status = KasmoPresetForm(preset).fromDeviceForm(&info, data, size, true);
    if (status != 0) return {status, {}};
    JxBuffer out;
    JxVariant meta;
    const int32_t written = KasmoPresetForm(preset).toDeviceForm(&info, out, meta);
    return {written, written == 0 ? std::vector<uint8_t>(out.data(), out.data() + out.length()) : std::vector<uint8_t>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    static Catalogue catalogue;

    JxVariant sections;
    if (readDeviceFormFrame(data, uint32_t(size), sections) != 0) {
        readMsgPack(data, uint32_t(size), sections, false);   // the bytes as one bare flow tree
        FlowRecord flow;
        if (decodeFlow(sections, flow)) checkFlowRoundTrip(flow);
        return 0;
    }
    FlowRecord flow;
    if (decodeFlow(deviceFormSection(sections, 0), flow)) checkFlowRoundTrip(flow);

    KasmoDeviceInfo info;
    info.deviceId = JxKasmoPreset::kDeviceKasmo;
    info.symbols = &catalogue.symbols;
    std::vector<uint8_t> reversed;
    if (reversedForm(data, uint32_t(size), reversed) &&
        readAndWrite(info, catalogue, data, uint32_t(size)) !=
            readAndWrite(info, catalogue, reversed.data(), uint32_t(reversed.size())))
        std::abort();

    JxKasmoPreset preset(-1, 0, &catalogue.defs);
    KasmoPresetForm form(preset);
    if (form.fromDeviceForm(&info, data, uint32_t(size), true) != 0) return 0;
    JxBuffer out;
    JxVariant meta;
    if (form.toDeviceForm(&info, out, meta) != 0) return 0;
    JxKasmoPreset again(-1, 0, &catalogue.defs);
    if (KasmoPresetForm(again).fromDeviceForm(&info, out.data(), out.length(), true) != 0) std::abort();
    return 0;
}
