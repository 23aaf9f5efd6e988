// The preset form's cost: a flow of ten blocks encoded, packed into a form
// with the other sections and read back; and a setlist of 128 such forms.

#include <benchmark/benchmark.h>

#include "corelib/JxBuffer.h"
#include "corelib/JxMsgPack.h"
#include "devicepreset/DeviceFormFrame.h"
#include "devicepreset/FlowCodec.h"
#include "devicepreset/KasmoDefaultPresetForm.h"

namespace {

FlowRecord tenBlocks() {
    FlowRecord rec;
    resetFlowRecord(rec);
    for (int s = 1; s <= 10; ++s) {
        FlowBlockRecord& b = rec.slots[s];
        b.kind = kFlowModel;
        resetFlowBlockBody(b);
        b.body.model.header.modelIndex = 100 + s;
        b.body.model.blockType = s == 4 ? 19 : 8;
        b.body.model.enabled = 1;
        b.body.model.values.count = 12;
        b.body.model.values.modelParamCount = 11;
        for (int i = 0; i < 12; ++i) {
            b.body.model.values.values[i].kind = kFlowFloat;
            b.body.model.values.values[i].value.f = 0.1f * float(i);
        }
    }
    return rec;
}

// One form out of the default form's sections with a ten-block flow, and back.
void roundTrip(const FlowRecord& flow, const JxVariant& defaults, benchmark::State& state) {
    JxBuffer form;
    DeviceFormWriter writer(form);
    writer.begin(10);
    JxVariant tree;
    for (uint8_t key : kDeviceFormSectionOrder) {
        if (key == 0) {
            encodeFlow(flow, tree);
            writer.addSection(0, tree, 0);
        } else {
            writer.addSection(key, deviceFormSection(defaults, key), key == 2 ? kMsgPackFixedWidthValues : 0);
        }
    }
    writer.finish();
    JxVariant sections;
    if (readDeviceFormFrame(form.data(), form.length(), sections) != 0) state.SkipWithError("frame");
    FlowRecord back;
    if (!decodeFlow(deviceFormSection(sections, 0), back)) state.SkipWithError("flow");
    benchmark::DoNotOptimize(back);
}

JxVariant defaultSections() {
    JxVariant sections;
    const JxBuffer& form = defaultPresetForm();
    readDeviceFormFrame(form.data(), form.length(), sections);
    return sections;
}

void BM_FormRoundTrip(benchmark::State& state) {
    const FlowRecord flow = tenBlocks();
    const JxVariant defaults = defaultSections();
    for (auto _ : state) roundTrip(flow, defaults, state);
}
BENCHMARK(BM_FormRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SetlistOf128(benchmark::State& state) {
    const FlowRecord flow = tenBlocks();
    const JxVariant defaults = defaultSections();
    for (auto _ : state)
        for (int i = 0; i < 128; ++i) roundTrip(flow, defaults, state);
}
BENCHMARK(BM_SetlistOf128)->Unit(benchmark::kMillisecond);

}  // namespace
