// Forms and presets kept from an earlier build: the bytes a preset writes and
// the preset a form reads into must not move when the converter changes.
// KASMO_FORM_GOLDEN_WRITE=1 rewrites the kept files from this build (only
// after a change of the form that is meant).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "FormFixture.h"
#include "corelib/serialization/JxJson.h"

using namespace formtest;

namespace {

const std::string kGoldenDir = std::string(KASMO_TEST_DATA_DIR) + "/golden/";

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Compares text with the kept file of that name, or rewrites the file.
void expectKept(const std::string& name, const std::string& text) {
    const std::string path = kGoldenDir + name;
    if (std::getenv("KASMO_FORM_GOLDEN_WRITE")) {
        std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
        return;
    }
    const std::string kept = readFile(path);
    ASSERT_FALSE(kept.empty()) << "no kept file " << path;
    if (kept == text) return;
    size_t at = 0;
    while (at < kept.size() && at < text.size() && kept[at] == text[at]) ++at;
    ADD_FAILURE() << name << ": " << text.size() << " bytes against " << kept.size()
                  << " kept, first difference at byte " << at;
}

std::string bytes(const JxBuffer& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.length()); }

// The preset as payload JSON with its modified flag: two presets that read
// alike to every user of the preset give the same text.
std::string presetText(const JxKasmoPreset& p) {
    JxVariant v;
    p.toVariant(v);
    JxBuffer json;
    EXPECT_TRUE(writeJson(v, json));
    return bytes(json) + (p.isModified() ? "\nmodified\n" : "\nunmodified\n");
}

class GoldenTest : public FormTest {
public:
    // Writes the preset, keeps the form; reads it into a fresh preset, keeps
    // that; writes the fresh one and keeps that form too.
    void keepRoundTrip(const std::string& name, JxKasmoPreset& p) {
        JxBuffer out;
        JxVariant meta;
        ASSERT_EQ(KasmoPresetForm(p).toDeviceForm(&info, out, meta), 0) << name;
        expectKept(name + ".form", bytes(out));
        JxKasmoPreset back(JxKasmoPreset::kDeviceKasmo, 7, &defs);
        ASSERT_EQ(KasmoPresetForm(back).fromDeviceForm(&info, out.data(), out.length(), false), 0) << name;
        expectKept(name + ".read.json", presetText(back));
        JxBuffer again;
        ASSERT_EQ(KasmoPresetForm(back).toDeviceForm(&info, again, meta), 0) << name;
        expectKept(name + ".again.form", bytes(again));
    }

    // Edits that reach every section: blocks of several kinds, assignments,
    // snapshot values and states, bypass flags, impulse responses, cursor.
    void edit(JxKasmoPreset& p) {
        p.setGroupModel(0, "block2", "Amp");
        p.setParamValue(0, "block2", "@type", JxVariant(uint32_t(1)), true);
        p.setParamValue(0, "block2", "@position", JxVariant(uint32_t(2)), true);
        p.setParamValue(0, "block2", "Gain", JxVariant(7.25f), true);
        p.setParamValue(0, "block2", "Drive", JxVariant(int32_t(99)), true);   // clamped on the way
        p.setParamValue(0, "block2", "@no_snapshot_bypass", JxVariant(true), true);
        p.setGroupModel(0, "block3", "Delay");
        p.setParamValue(0, "block3", "@type", JxVariant(uint32_t(5)), true);
        p.setParamValue(0, "block3", "@position", JxVariant(uint32_t(3)), true);
        p.setParamValue(0, "block3", "@enabled", JxVariant(false), true);
        p.setParamValue(0, "block3", "Time", JxVariant(int32_t(250)), true);
        p.setGroupModel(0, "block8", "VQ2_ImpulseResponse2048Mono");
        p.setParamValue(0, "block8", "@type", JxVariant(uint32_t(3)), true);
        p.setParamValue(0, "block8", "@position", JxVariant(uint32_t(8)), true);
        p.setParamValue(0, "block8", "@uuid", JxVariant("fedcba9876543210fedcba9876543210"), true);
        p.setParamValue(-1, "controller", "dsp0.block2.Gain.@controller", JxVariant(uint32_t(1)), true);
        p.setParamValue(-1, "controller", "dsp0.block3.Mix.@controller", JxVariant(uint32_t(2)), true);
        p.setParamValue(-1, "footswitch", "dsp0.block3.@fs_index", JxVariant(uint32_t(3)), true);
        p.setParamValue(-1, "footswitch", "dsp0.block2.@fs_index", JxVariant(uint32_t(1)), true);
        p.setParamValue(-1, "global", "@tempo", JxVariant(141.5f), true);
        p.setParamValue(-1, "global", "@cursor_group", JxVariant("block3"), true);
        p.setParamValue(-1, "global", "@current_snapshot", JxVariant(uint32_t(2)), true);
        for (uint32_t s = 0; s < 4; ++s) {
            const JxString g = JxString::formatted("snapshot%u", s);
            p.setParamValue(-1, g, "@name", JxVariant(JxString::formatted("Part %u", s)), true);
            p.setParamValue(-1, g, "@tempo", JxVariant(int32_t(100 + s)), true);
            p.setParamValue(-1, g, "@pedalstate", JxVariant(uint32_t(s)), true);
            p.setParamValue(-1, g, "@ledcolor", JxVariant(uint32_t(s * 5)), true);
            p.setParamValue(-1, g, "@valid", JxVariant(s != 3), true);
            p.setParamValue(-1, g, "blocks.dsp0.block3", JxVariant(s % 2 == 0), true);
            p.setParamValue(-1, g, "controllers.dsp0.block2.Gain.@value", JxVariant(float(s)), true);
            p.setParamValue(-1, g, "controllers.dsp0.block2.Gain.@fs_enabled", JxVariant(s == 1), true);
        }
        p.setParamValue(-1, "irUuidTable", "000", JxVariant("00112233445566778899aabbccddeeff"), true);
        p.setParamValue(-1, "irUuidTable", "127", JxVariant("ffeeddccbbaa99887766554433221100"), true);
        p.setProperty(JxVariant(uint32_t(2)), "build_sha", JxVariant("0badc0de"));
    }
};

TEST_F(GoldenTest, BuiltInFormAndEditedPresetKeepTheirBytes) {
    ASSERT_EQ(form.initNewPreset(info), 0);
    expectKept("new.preset.json", presetText(preset));
    keepRoundTrip("new", preset);
    edit(preset);
    keepRoundTrip("edited", preset);
}

TEST_F(GoldenTest, OutsideFormReadsWholeAndInPartAsBefore) {
    const std::vector<uint8_t> form = pythonForm();
    ASSERT_FALSE(form.empty());
    JxKasmoPreset whole(-1, 0, &defs);
    ASSERT_EQ(KasmoPresetForm(whole).fromDeviceForm(&info, form.data(), uint32_t(form.size()), true), 0);
    expectKept("outside.preset.json", presetText(whole));
    keepRoundTrip("outside", whole);

    // The partial read goes into a preset with edits of its own: what it
    // replaces, keeps and flags as modified is kept too.
    ASSERT_EQ(KasmoPresetForm(preset).initNewPreset(info), 0);
    edit(preset);
    preset.setModified(false);
    ASSERT_EQ(KasmoPresetForm(preset).readAssignmentsFromDeviceForm(&info, form.data(), uint32_t(form.size())), 0);
    expectKept("outside.partial.json", presetText(preset));
}

}  // namespace
