// Files a user opens that are far larger than the unit's own: a preset of
// 100,000 blocks, one of 40,000 blocks in a second DSP, 20,000 blocks in the
// first, second or a third DSP, a setlist of 1,000 slots, a layout of 100,000
// widgets, a preset inflating to 200 MB, a 200 MB preset of spaces, 200 MB
// of noise named as a preset, ten minutes of audio listed or imported as an
// impulse response. Each case is made once in the temporary folder; run one
// filter at a time under /usr/bin/time -v for its peak memory.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corelib/containers/JxBuffer.h"
#include "FormLibrarian.h"
#include "corelib/files/JxFile.h"
#include "devicepreset/JxKasmoPreset.h"
#include "devicepreset/JxKasmoSetlist.h"
#include "edlib/audio/JxImpulseResponse.h"
#include "edlib/files/JxBase64.h"
#include "librarian/KasmoLibraryItems.h"
#include "xg/skin/XGSkin.h"
#include "xg/testing/XGSTestXmlEngine.h"
#include "xg/widgets/XGPanelWidget.h"

namespace {

// An empty TMPDIR counts as unset. The process id keeps two runs at the same time from writing
// over each other's files: process 4321 asking for "long.wav" gets
// /tmp/kasmo-file-limits-4321-long.wav when TMPDIR is unset.
std::string tempPath(const char* name) {
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/kasmo-file-limits-" + std::to_string(::getpid()) + "-" + name;
}

// Deletes the files made by the cases when the program exits normally, as the destructor of a
// global runs after main. A path listed twice does no harm, because the second remove merely fails
// and its result is not looked at.
struct Removed {
    std::vector<std::string> paths;
    ~Removed() {
        for (const std::string& p : paths) std::remove(p.c_str());
    }
} gRemoved;

// The text is built on the first call and kept until exit, so the two cases that use it share one
// copy and neither times its making.
const std::string& manyBlocksPreset() {
    static const std::string text = [] {
        std::string t = R"({"schema": "JxPreset", "version": 6, "meta": {}, "data": {"device": 2162695, )"
                        R"("device_version": 0, "meta": {"name": "Many blocks"}, "tone": {"dsp0": {)";
        for (int i = 0; i < 100000; ++i)
            t += (i ? ", " : "") + std::string("\"block") + std::to_string(i) + "\": {\"@position\": 0}";
        // Four objects are still open after the last block: dsp0, tone, data and the outermost
        // one.
        return t + "}}}}";
    }();
    return text;
}

// Passes the two flags of readFromBuffer the other way round from the load case below, over the
// same text, so the two times can be compared directly. The preset is new in each pass, and its
// construction and destruction are counted.
void BM_PresetOf100000BlocksName(benchmark::State& state) {
    const std::string& t = manyBlocksPreset();
    for (auto _ : state) {
        JxKasmoPreset preset(-1, 0, nullptr);
        benchmark::DoNotOptimize(preset.readFromBuffer(reinterpret_cast<const uint8_t*>(t.data()),
                                                       uint32_t(t.size()), false, true));
    }
}
BENCHMARK(BM_PresetOf100000BlocksName)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PresetOf100000BlocksLoad(benchmark::State& state) {
    const std::string& t = manyBlocksPreset();
    for (auto _ : state) {
        JxKasmoPreset preset(-1, 0, nullptr);
        // The result is reported as a counter instead of failing the run, so a file that is turned
        // down still shows its time and its code.
        state.counters["status"] = preset.readFromBuffer(reinterpret_cast<const uint8_t*>(t.data()),
                                                         uint32_t(t.size()), true, false);
    }
}
BENCHMARK(BM_PresetOf100000BlocksLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

// Leaves dsp0 empty and puts all the blocks under dsp1. Unlike the 100,000-block case, each block
// names a model and the preset is given model definitions.
void BM_PresetOf40000SecondDspBlocksLoad(benchmark::State& state) {
    static const std::string t = [] {
        std::string text = R"({"schema": "JxPreset", "version": 6, "meta": {}, "data": {"device": 2162695, )"
                           R"("device_version": 0, "meta": {"name": "Second DSP"}, "tone": {"dsp0": {}, "dsp1": {)";
        for (int i = 0; i < 40000; ++i)
            text += (i ? ", " : "") + std::string("\"block") + std::to_string(i) +
                    "\": {\"@model\": \"Amp\", \"@position\": 0}";
        return text + "}}}}";
    }();
    // Made once, outside the timed loop, and kept until exit, so the definitions passed to each
    // preset outlive it.
    static FormLibrarian librarian("bench");
    state.counters["file_kb"] = double(t.size()) / 1024;
    for (auto _ : state) {
        JxKasmoPreset preset(0x210007, 0x301, librarian.modelDefs());
        state.counters["status"] = preset.readFromBuffer(reinterpret_cast<const uint8_t*>(t.data()),
                                                         uint32_t(t.size()), true, false);
    }
}
BENCHMARK(BM_PresetOf40000SecondDspBlocksLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

// 20,000 blocks of a few values each (about 1.5 MB) under one key of "tone":
// the second DSP, a third the unit never had, or the first.
std::string twentyThousandBlocks(const char* level) {
    // The level becomes the only key under "tone": with "dsp2" the text holds "tone": {"dsp2":
    // {"block0": ...}}. The names run from block0 to block19999 and do not repeat, so no block
    // replaces another.
    std::string text = R"({"schema": "JxPreset", "version": 6, "meta": {}, "data": {"device": 2162695, )"
                       R"("device_version": 0, "meta": {"name": "Many"}, "tone": {)";
    text += std::string("\"") + level + "\": {";
    for (int i = 0; i < 20000; ++i)
        text += (i ? ", " : "") + std::string("\"block") + std::to_string(i) +
                "\": {\"@model\": \"Amp\", \"@position\": 0, \"@enabled\": true, \"Gain\": 5.0}";
    return text + "}}}}";
}

// The text depends on the level, so it is built anew for each call, before the timing starts. The
// librarian does not, and the three cases share it.
void loadTwentyThousandBlocks(benchmark::State& state, const char* level) {
    const std::string t = twentyThousandBlocks(level);
    static FormLibrarian librarian("bench");
    state.counters["file_kb"] = double(t.size()) / 1024;
    for (auto _ : state) {
        JxKasmoPreset preset(0x210007, 0x301, librarian.modelDefs());
        state.counters["status"] = preset.readFromBuffer(reinterpret_cast<const uint8_t*>(t.data()),
                                                         uint32_t(t.size()), true, false);
    }
}
void BM_PresetOf20000BlocksInFirstDsp(benchmark::State& state) { loadTwentyThousandBlocks(state, "dsp0"); }
void BM_PresetOf20000BlocksInSecondDsp(benchmark::State& state) { loadTwentyThousandBlocks(state, "dsp1"); }
void BM_PresetOf20000BlocksInThirdDsp(benchmark::State& state) { loadTwentyThousandBlocks(state, "dsp2"); }
BENCHMARK(BM_PresetOf20000BlocksInFirstDsp)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PresetOf20000BlocksInSecondDsp)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PresetOf20000BlocksInThirdDsp)->Unit(benchmark::kMillisecond)->Iterations(1);

// A setlist of 1,000 slots of ten-block presets (about 3.5 MB), plain.
void BM_SetlistOf1000Slots(benchmark::State& state) {
    // One slot's text is made and then repeated 1,000 times. Each of its ten blocks has 3 fixed
    // values and 16 parameters, so a slot carries 190 block values and the whole setlist 190,000.
    static const std::string t = [] {
        std::string slot = R"({"device": 2162695, "device_version": 0, "meta": {"name": "Slot"}, "tone": {"dsp0": {)";
        for (int b = 0; b < 10; ++b) {
            slot += (b ? ", " : "") + std::string("\"block") + std::to_string(b) + "\": {\"@model\": \"Amp\", " +
                    "\"@position\": " + std::to_string(b) + ", \"@enabled\": true";
            for (int p = 0; p < 16; ++p) slot += ", \"Param" + std::to_string(p) + "\": 0.5";
            slot += "}";
        }
        // Closes dsp0, adds an empty dsp1, then closes tone and the slot itself.
        slot += "}, \"dsp1\": {}}}";
        std::string text = R"({"schema": "JxSetlist", "version": 2, "meta": {"device": 2162695, )"
                           R"("device_version": 0, "name": "Many"}, "data": {"meta": {"name": "Many"}, "presets": [)";
        for (int i = 0; i < 1000; ++i) text += (i ? ", " : "") + slot;
        return text + "]}}";
    }();
    static FormLibrarian librarian("bench");
    state.counters["file_kb"] = double(t.size()) / 1024;
    // Filled before the loop, so the time covers reading the setlist and not the making of the
    // buffer.
    const JxBuffer file(t.data(), uint32_t(t.size()));
    for (auto _ : state) {
        JxKasmoSetlist setlist(librarian, 0x210007, 0x301);
        JxVariant info;
        state.counters["status"] = setlist.readFromBuffer(file, info);
    }
}
BENCHMARK(BM_SetlistOf1000Slots)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LayoutOf100000Widgets(benchmark::State& state) {
    const std::string path = tempPath("wide.xml");
    {
        // One outer panel with id 1 holds all the others. Their ids run from 2 (i = 0) to 100001
        // (i = 99999), so none is used twice.
        std::string t = "<xg><panel_widget id=\"1\">";
        for (int i = 0; i < 100000; ++i) t += "<panel_widget id=\"" + std::to_string(i + 2) + "\" width=\"4\"/>";
        t += "</panel_widget></xg>";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(t.data(), 1, t.size(), f);
        // Closing flushes what is still buffered; the engine opens the file by its path and would
        // otherwise miss the end of it.
        std::fclose(f);
        gRemoved.paths.push_back(path);
    }
    xgtesting::XGSTestXmlEngine engine;
    XGS_WidgetCreateDelegate stock;
    for (auto _ : state) {
        // The parent belongs to the pass, so its destruction is inside the measured time along
        // with the build.
        XGPanelWidget parent(77, XGRect{0, 0, 800, 600}, XGColor{}, nullptr);
        XGWidget* first = nullptr;
        if (XGSBuildFromFile(&engine, path.c_str(), &stock, &parent, false, &first) != 0 || !first)
            state.SkipWithError("build");
    }
}
BENCHMARK(BM_LayoutOf100000Widgets)->Unit(benchmark::kMillisecond)->Iterations(1);

// A preset whose payload is 200 MB of spaces, compressed to a few hundred KB.
const std::string& bombPreset() {
    // Compresses 200 MB without ever holding it in memory: one 1 MB string of spaces is fed again
    // and again, and only the small packed output grows. The result is kept for the whole run.
    static const std::string text = [] {
        const std::string head = R"({"device": 2162695, "device_version": 0, "meta": {"name": "Bomb"}, "tone": {})";
        const uint32_t total = 200u << 20;
        // The empty braces matter: deflateInit reads the allocator fields, and null there selects
        // zlib's own allocation functions.
        z_stream z{};
        deflateInit(&z, 9);
        std::vector<uint8_t> packed;
        std::vector<uint8_t> out(1 << 16);
        const std::string spaces(1 << 20, ' ');
        uLong crc = crc32(0, nullptr, 0);
        // Adds a piece to the checksum and to the stream together, so the checksum covers the
        // uncompressed bytes in the order they are packed.
        auto feed = [&](const std::string& piece, int flush) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), uInt(piece.size()));
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
            z.avail_in = uInt(piece.size());
            // A full output buffer means that deflate may hold more, so it is called again until
            // it leaves room. Stopping after one call could lose packed bytes.
            do {
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                deflate(&z, flush);
                packed.insert(packed.end(), out.data(), out.data() + out.size() - z.avail_out);
            } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in));
        };
        // The last byte of head is held back, yet fed counts it, which reserves room for the brace
        // that ends the final piece. Head has 77 bytes: 76 go in here, then 199 full pieces of
        // spaces, then 1,048,499 spaces and the brace, which comes to exactly 209,715,200.
        feed(head.substr(0, head.size() - 1), Z_NO_FLUSH);
        uint32_t fed = uint32_t(head.size());
        while (fed + spaces.size() < total) {
            feed(spaces, Z_NO_FLUSH);
            fed += uint32_t(spaces.size());
        }
        feed(std::string(total - fed, ' ') + "}", Z_FINISH);
        deflateEnd(&z);
        // One byte more than the reported length is allocated for the encoder and cut off again
        // below, so that no stray zero byte ends up inside the JSON string.
        std::string encoded(size_t(base64EncodedLength(packed.size())) + 1, '\0');
        base64Encode(packed.data(), uint32_t(packed.size()), encoded.data());
        encoded.resize(encoded.size() - 1);
        // Both the checksum and decompressed_size describe the data before compression. The size
        // must agree with the bytes fed above, which is why they are counted so exactly.
        return R"({"schema": "JxPreset", "version": 6, "meta": {}, "encoding": "Base64", "compression": )"
               R"({"type": "zlib", "crc32": )" + std::to_string(crc) + R"(, "decompressed_size": )" +
               std::to_string(total) + R"(}, "encoded_data": ")" + encoded + "\"}";
    }();
    return text;
}

// Reads with the same flags as the 100,000-block name case. The file_kb counter gives the packed
// size, to set against the 200 MB it inflates to.
void BM_PresetInflatingTo200MB(benchmark::State& state) {
    const std::string& t = bombPreset();
    state.counters["file_kb"] = double(t.size()) / 1024;
    for (auto _ : state) {
        JxKasmoPreset preset(-1, 0, nullptr);
        state.counters["status"] =
            preset.readFromBuffer(reinterpret_cast<const uint8_t*>(t.data()), uint32_t(t.size()), false, true);
    }
}
BENCHMARK(BM_PresetInflatingTo200MB)->Unit(benchmark::kMillisecond)->Iterations(1);

// Ten minutes of 48 kHz 24-bit stereo, written once in pieces.
const std::string& longWav() {
    static const std::string path = [] {
        const std::string p = tempPath("long.wav");
        // A frame is 2 channels of 3 bytes, so 6 bytes. Ten minutes are 28,800,000 frames or
        // 172,800,000 bytes, well inside the 32 bits that a WAV size field has.
        const uint32_t frames = 48000 * 600, block = 6;
        const uint32_t dataSize = frames * block;
        FILE* f = std::fopen(p.c_str(), "wb");
        // Writes the number in the host's byte order. RIFF fields are little-endian, so the header
        // comes out right on a little-endian machine.
        auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
        auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
        std::fwrite("RIFF", 1, 4, f);
        // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk, 8
        // for the data chunk's header and the samples, 172,800,036 in all.
        u32(4 + 8 + 16 + 8 + dataSize);
        std::fwrite("WAVEfmt ", 1, 8, f);
        u32(16);
        u16(1);
        u16(2);
        u32(48000);
        // Bytes per second: 48,000 frames of 6 bytes are 288,000.
        u32(48000 * block);
        u16(block);
        u16(24);
        std::fwrite("data", 1, 4, f);
        u32(dataSize);
        // Holds one second, 288,000 bytes, which is written 600 times. That must add up to
        // dataSize, or the header would promise a different length from the one in the file.
        std::vector<uint8_t> piece(block * 48000);
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = uint8_t(i * 7 + 3);
        for (uint32_t s = 0; s < 600; ++s) std::fwrite(piece.data(), 1, piece.size(), f);
        std::fclose(f);
        gRemoved.paths.push_back(p);
        return p;
    }();
    return path;
}

// What copying the file to a unit's impulse-response slot does before the
// unit is asked: the file item read, then the record made.
void importLongWav(benchmark::State& state, bool forImport) {
    // Asking for the path first writes the file if no earlier case has done so, which keeps the
    // writing out of the timed loop.
    const JxString path(longWav().c_str());
    for (auto _ : state) {
        JxBuffer data;
        JxVariant meta;
        int32_t kind = -1;
        JxString name;
        if (readFileItem(path, data, meta, kind, name, forImport) != 0) state.SkipWithError("read");
        JxImpulseResponse ir;
        JxBuffer record;
        JxVariant info;
        // The record is written only if the audio was read, since a failure on the left skips the
        // right side.
        if (ir.readAudio(data.data(), data.length(), 0, name) != 0 ||
            ir.writeDeviceRecord(record, info, JxImpulseResponse::kAverage) != 0)
            state.SkipWithError("import");
        // Shows how much of the file was really taken into memory. The whole file would give about
        // 164.8, so a smaller number means that only a part was read.
        state.counters["read_mb"] = double(data.length()) / (1 << 20);
    }
}
void BM_ImportTenMinuteWavWhole(benchmark::State& state) { importLongWav(state, false); }
void BM_ImportTenMinuteWavForImport(benchmark::State& state) { importLongWav(state, true); }
BENCHMARK(BM_ImportTenMinuteWavWhole)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ImportTenMinuteWavForImport)->Unit(benchmark::kMillisecond)->Iterations(2);

// A file of 200 MB made in pieces: head, then fill, then tail.
std::string largeFile(const char* name, const std::string& head, char fill, const std::string& tail) {
    const std::string p = tempPath(name);
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(head.data(), 1, head.size(), f);
    std::string piece(1 << 20, fill);
    // A fill of 0 does not write zero bytes but asks for noise: each byte is taken from the middle
    // bits of its index times a large odd constant. Index 1 gives 2654435761 >> 13 = 324027, whose
    // low byte is 0xBB. The same 1 MB of noise is then written 200 times.
    if (fill == 0)
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = char((i * 2654435761u) >> 13);
    for (int i = 0; i < 200; ++i) std::fwrite(piece.data(), 1, piece.size(), f);
    std::fwrite(tail.data(), 1, tail.size(), f);
    std::fclose(f);
    gRemoved.paths.push_back(p);
    return p;
}

// The path comes in as a finished file, so callers write it before any timing. Status and kind are
// reported and not tested, and a kind still at -1 means that the reader did not set one.
void readLargeItem(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        JxBuffer data;
        JxVariant meta;
        int32_t kind = -1;
        JxString name;
        state.counters["status"] = readFileItem(JxString(path.c_str()), data, meta, kind, name);
        state.counters["kind"] = kind;
        state.counters["read_mb"] = double(data.length()) / (1 << 20);
    }
}

void BM_ReadPresetOf200MBSpaces(benchmark::State& state) {
    // The head leaves just the outermost object open, so the spaces are plain JSON whitespace and
    // the tail closes a valid text. A parser has to pass all of them before it can know that.
    readLargeItem(state, largeFile("spaces.kap", R"({"schema": "JxPreset", "version": 6, "data": {"tone": {}})", ' ', "}"));
}
BENCHMARK(BM_ReadPresetOf200MBSpaces)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Read200MBNoiseAsPreset(benchmark::State& state) {
    // With no head or tail, the name's ending is the only thing that speaks for a preset.
    readLargeItem(state, largeFile("noise.kap", "", 0, ""));
}
BENCHMARK(BM_Read200MBNoiseAsPreset)->Unit(benchmark::kMillisecond)->Iterations(1);

// Large texts whose kind the first member name cannot tell: the name is
// escaped, or not ASCII before noise; a nest of arrays; an impulse-response
// envelope of the largest size with its schema last, as the writer orders it.
void BM_ReadEscapedNameOf200MB(benchmark::State& state) {
    readLargeItem(state, largeFile("escaped.kap", R"({"\u0073chema":"JxPreset","data":)", ' ', "}"));
}
BENCHMARK(BM_ReadEscapedNameOf200MB)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadNonAsciiNameOf200MB(benchmark::State& state) {
    // The two bytes C3 A9 are one accented letter in UTF-8. An ordinary string is used here
    // because a raw one would write the escapes out as text.
    readLargeItem(state, largeFile("accent.kap", "{\"\xC3\xA9\":", 0, ""));
}
BENCHMARK(BM_ReadNonAsciiNameOf200MB)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadNestOf200MBArrays(benchmark::State& state) {
    // Opens more than 200 million arrays and closes none, so the depth grows with every byte. A
    // parser that recurses without a limit would run out of stack.
    readLargeItem(state, largeFile("nest.kap", "{\"a\":", '[', ""));
}
BENCHMARK(BM_ReadNestOf200MBArrays)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ListLargestImpulseResponseEnvelope(benchmark::State& state) {
    const std::string p = tempPath("large.ir");
    {
        FILE* f = std::fopen(p.c_str(), "wb");
        const std::string head = R"({"data": {"samples": ")";
        const std::string tail = R"("}, "schema": "JxImpulseResponse", "version": 1})";
        std::fwrite(head.data(), 1, head.size(), f);
        const std::string piece(1 << 20, 'A');
        // 511 pieces of 1 MB and the short head and tail keep the file just under 512 MB. The
        // schema stands behind all of them, out of reach of a look at the beginning.
        for (int i = 0; i < 511; ++i) std::fwrite(piece.data(), 1, piece.size(), f);
        std::fwrite(tail.data(), 1, tail.size(), f);
        std::fclose(f);
        gRemoved.paths.push_back(p);
    }
    for (auto _ : state) {
        // The file is opened anew in each pass, so opening counts towards the time, and no earlier
        // read position carries over.
        JxFile file(JxString(p.c_str()));
        state.counters["kind"] = detectFileResDataType(file);
    }
}
BENCHMARK(BM_ListLargestImpulseResponseEnvelope)->Unit(benchmark::kMillisecond)->Iterations(1);

// What the library view asks of a file it lists.
void BM_ListTenMinuteWav(benchmark::State& state) {
    static FormLibrarian librarian("bench");
    // The same WAV as in the import cases, written by whichever of them runs first, so the cost of
    // listing can be set against that of importing.
    const JxString path(longWav().c_str());
    for (auto _ : state) {
        JxVariant info;
        state.counters["status"] = getFileItemInfo(librarian, nullptr, path, info);
    }
}
BENCHMARK(BM_ListTenMinuteWav)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
