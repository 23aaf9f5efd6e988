// Arbitrary bytes as a control catalogue: the first four bytes pick the
// parameter (value type, range, forced slider), the rest is "KaControls.json"
// text. Every control it defines goes through the slider factory with the
// shipped templates, each view handed out is driven through values, ranges,
// labels and clones, and each definition's display format prints a few
// values. Whatever the bytes: no crash, no undefined behaviour, no leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "editor/models/KaSliderFactory.h"
#include "editor/models/KaWidgetDisplayFormat.h"
#include "editor/widgets/KaParamViewKit.h"
#include "editor/widgets/KaSliderParamView.h"
#include "editor/widgets/KaWidgetFactory.h"
#include "xg/graphics/XGDrawContext.h"
#include "xg/testing/OffscreenPort.h"
#include "xg/widgets/XGRootWidget.h"

namespace {

// The toolkit, offscreen port and factories are built once and shared by all inputs, since the
// templates load from files. Each input replaces the catalogue by parsing its text, then walks the
// control names, formats numbers for each and drives the views made for it. Views are attached to
// the port only while driven, and are released together at the end of the input.
KaWidgetFactory* widgets = nullptr;
KaSliderFactory* sliders = nullptr;
xgtesting::OffscreenPort* port = nullptr;

void drive(KaParamView* view, int32_t step) {
    port->rootWidget()->addChild(view, false);
    const int lo = view->getMinimum(), hi = view->getMaximum();
    view->setDefaultValue(0.5f);
    view->setValueFromVariant(JxVariant(static_cast<float>(step) * 0.37f), false);
    // The difference is taken in 64 bits because hi - lo can exceed an int, as with a range from
    // -2000000000 to 2000000000.
    view->setValue(static_cast<int>(lo + (int64_t(hi) - lo) / 3), 3, false);
    view->setValue(hi, 3, false);
    view->setAssignment(step & 15, 0, false);
    // Since 5 divides 50, the minimum never exceeds the maximum for the steps used here: step 57
    // gives 2 and 7, step 53 gives the empty range 3 to 3.
    view->setRangeMin(JxVariant(static_cast<float>(step % 5)), false);
    view->setRangeMax(JxVariant(static_cast<float>(step % 50)), false);
    view->setValue(lo, 3, false);
    (void)view->valueAsVariant();
    (void)view->rangeValue(true);
    view->setLabel("Label\nTwo", false);
    if (auto* slider = dynamic_cast<KaSliderParamView*>(view)) {
        slider->buildDiscreteStates();
        slider->setIRNames(KaSliderParamView::ItemNameFn(), 0x210007);
    }
    // Painting must come before removeChild, while the view is still in the port's tree.
    port->paintAll();
    port->rootWidget()->removeChild(view, false);
}

}  // namespace

// libFuzzer calls this once before the first input. The font variable has to be set before the
// toolkit starts, and the templates loaded before any view is requested.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("FONTCONFIG_FILE", KASMO_CONTROLS_FONTS, 1);
    XGSetToolkitFlags(0);
    if (!XGStartGdiplus()) std::abort();
    port = new xgtesting::OffscreenPort(320, 120);
    port->rootWidget()->setFrame(XGRect{0, 0, 320, 120}, false);
    widgets = new KaWidgetFactory(JxString(KASMO_CONTROLS_RES "/xgscripts"));
    sliders = new KaSliderFactory(&kaParamViewKit());
    sliders->loadTemplates(widgets);
    if (!sliders->templateView(0) || !sliders->templateView(2)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int32_t valueType = data[0] % 4;
    const int32_t lo = static_cast<int8_t>(data[1]);
    const int32_t span = data[2];
    const bool force = (data[3] & 1) != 0;
    // Type 1 scales the bounds by a quarter: bytes 0xFE and 10 give -0.5 to 2.0, while the other
    // types get -2 to 8.
    JxVariant minimum = valueType == 1 ? JxVariant(lo * 0.25f) : JxVariant(lo);
    JxVariant maximum = valueType == 1 ? JxVariant((lo + span) * 0.25f) : JxVariant(lo + span);
    // This applies to integer types too, giving them a maximum far beyond the int range.
    if (data[3] & 2) maximum = JxVariant(1e30f);

    JxBuffer text;
    text.append(data + 4, static_cast<uint32_t>(size - 4));
    if (!sliders->parseControls(text)) return 0;
    JxVariantArray names;
    sliders->controls().keys(names);
    for (uint32_t i = 0; i < names.count() && i < 16; ++i) {
        const JxString name = names.at(i).toString();
        KaWidgetDisplayFormat format;
        format.load(name, sliders->controls()[names.at(i)]);
        char buffer[24];
        // Written out, -3e38 has 39 digits, more than the buffer holds, so the format must respect
        // the size it is given.
        for (float v : {0.0f, -0.04f, 1.5f, 999.5f, 1e9f, -3e38f}) {
            format.format(v, true, buffer, sizeof buffer);
            format.setHigherRes(true, v * 1.01f);
            format.format(v, false, buffer, sizeof buffer);
        }
        // The second round requests the same control while the first view is still unreleased.
        for (int round = 0; round < 2; ++round) {
            KaParamView* view = sliders->createParamView(name, valueType, minimum, maximum, force);
            if (!view) break;
            drive(view, static_cast<int32_t>(i) + data[1]);
        }
    }
    sliders->releaseViews();
    return 0;
}
