/*
 * Feeds impulse response envelopes, JSON texts carrying a WAV as Base64, to JxImpulseResponse and
 * checks what is loaded or refused. A small WAV is written in memory, wrapped by envelope and
 * handed to read. Failures fall into two groups: a wrong envelope leaves the loaded audio as it
 * was, while a payload that does not parse as WAV has already replaced it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_Tools.h"
#include "corelib/files/JxMemoryFile.h"
#include "corelib/serialization/JxJson.h"
#include "edlib/audio/JxImpulseResponse.h"
#include "edlib/audio/JxWAVFile.h"
#include "edlib/files/JxBase64.h"
#include "edlib/files/JxEdLibIFF.h"
#include "edlib/files/JxFileEnvelope.h"

using audiotest::Bytes;

namespace {

Bytes wavFile(const char* name) {
    JxWAVFile wav;
    wav.setSampleRate(48000);
    wav.setData("\x01\x02\x03\x04", 4);
    wav.setName(name);
    JxMemoryFile file;
    file.open(false, true, true);
    EXPECT_EQ(wav.write(file), 0);
    return audiotest::bytesOf(file);
}

// The envelope as JSON text: payload bytes as Base64, compressed on request.
Bytes envelope(const char* schema, uint32_t version, const Bytes& payload, bool compress = false) {
    JxVariant root;
    root.makeDictionary();
    root["schema"] = schema;
    root["version"] = version;
    root["encoding"] = "Base64";
    JxBuffer bytes(payload.data(), uint32_t(payload.size()));
    // Compression comes first because the Base64 text below is made from what it leaves in bytes.
    // Its description goes into the envelope only for compressed payloads.
    if (compress) {
        JxVariant compression;
        EXPECT_EQ(zlibCompressPayload(bytes, compression), 0);
        root["compression"] = compression;
    }
    // The extra byte leaves room for a terminator. Base64 text has no zero bytes of its own, so
    // c_str() below passes on the whole encoding.
    std::string text(base64EncodedLength(bytes.length()) + 1, '\0');
    EXPECT_EQ(base64Encode(bytes.data(), bytes.length(), text.data()), 0);
    root["encoded_data"] = text.c_str();
    JxBuffer json;
    EXPECT_TRUE(writeJson(root, json));
    return Bytes(json.data(), json.data() + json.length());
}

int32_t read(JxImpulseResponse& ir, const Bytes& bytes) {
    JxVariant info;
    return ir.readFromBuffer(bytes.data(), uint32_t(bytes.size()), "fallback", info);
}

}  // namespace

TEST(IrEnvelope, ReadsWavPayloadPlainAndCompressed) {
    for (bool compress : {false, true}) {
        JxImpulseResponse ir;
        ASSERT_EQ(read(ir, envelope("JxImpulseResponse", 1, wavFile("Cab"), compress)), 0) << compress;
        ASSERT_NE(ir.audio(), nullptr);
        EXPECT_EQ(ir.getName(), "Cab");
        EXPECT_EQ(ir.audio()->getDataSize(), 4u);
        EXPECT_EQ(ir.audio()->getData()[3], 4);
    }
    JxImpulseResponse unnamed;
    ASSERT_EQ(read(unnamed, envelope("JxImpulseResponse", 1, wavFile(""))), 0);
    EXPECT_EQ(unnamed.getName(), "fallback");
}

TEST(IrEnvelope, RefusalsKeepTheCurrentAudio) {
    JxVariant preset, payload;
    payload.makeDictionary();
    payload["blocks"] = 1;
    ASSERT_EQ(writePresetEnvelope(preset, payload, JxVariant(), 6), 0);
    JxBuffer presetText;
    ASSERT_TRUE(writeJson(preset, presetText));

    struct Case {
        const char* what;
        Bytes bytes;
        int32_t status;
    };
    const Bytes wav = wavFile("x");
    const std::string notJson = "RIFF, not JSON";
    const Case cases[] = {
        {"a preset envelope", Bytes(presetText.data(), presetText.data() + presetText.length()), kIRBadSchema},
        {"an encoded setlist", envelope("JxSetlist", 1, wav), kIRBadSchema},
        {"an empty payload", envelope("JxImpulseResponse", 1, {}), kIRBadSchema},
        {"version 2", envelope("JxImpulseResponse", 2, wav), kIRBadVersion},
        {"not JSON", Bytes(notJson.begin(), notJson.end()), kEnvelopeNotEnvelope},
    };
    for (const Case& c : cases) {
        // A fresh object is loaded for each case, so no case sees what another left. The name "x"
        // comes from the WAV itself, and finding it after the refusal shows that the object was
        // not reset.
        JxImpulseResponse ir;
        ASSERT_EQ(ir.readWav(wav.data(), uint32_t(wav.size()), ""), 0);
        EXPECT_EQ(read(ir, c.bytes), c.status) << c.what;
        EXPECT_EQ(ir.getName(), "x") << c.what;
    }

    JxImpulseResponse ir;
    JxVariant info;
    EXPECT_EQ(ir.readFromBuffer(nullptr, 5, "", info), -4);
    EXPECT_EQ(ir.readFromBuffer(wav.data(), 0, "", info), -4);
    // A payload that is not a WAV file replaces the audio with an empty one.
    const Bytes aiff = {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'};
    ASSERT_EQ(ir.readWav(wav.data(), uint32_t(wav.size()), ""), 0);
    // The envelope is accepted, so the object has already given up its old audio when the payload
    // turns out to start with FORM and not RIFF. A caller that needs the old audio has to keep it
    // elsewhere.
    EXPECT_EQ(read(ir, envelope("JxImpulseResponse", 1, aiff)), kAudioNotAudioFile);
    ASSERT_NE(ir.audio(), nullptr);
    EXPECT_EQ(ir.audio()->getDataSize(), 0u);
}
