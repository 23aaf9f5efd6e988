// The variant's JSON and MessagePack bridges against the libraries under
// them, on a preset-sized document: ten blocks of 25 parameters, snapshots
// and assignments. Run it as a whole: after the timings it prints each
// bridge's time as a ratio of the library doing the same work alone, from
// the medians when run with repetitions. On a shared machine pin it to one
// CPU and interleave the repetitions, so that ours and the library's meet
// the same load, for figures worth comparing:
//
//   taskset -c 3 ./variant_serial_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
//
// When even those figures swing, compare instructions instead: run one
// benchmark under valgrind --tool=callgrind --toggle-collect='*Name(*' at
// two --benchmark_min_time values and divide the difference in instructions
// by the difference in calls of its one call per iteration (readMsgPack,
// msgpack_unpack, ...), so that the fixture and warm-up cancel out;
// scripts/bench-instructions.sh does it:
//
//   scripts/bench-instructions.sh build/bench/bench/variant_serial_bench MsgPackUnpack_Variant readMsgPack

#include <benchmark/benchmark.h>
#include <jsoncpp/json/json.h>
#include <msgpack.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxJson.h"
#include "corelib/serialization/JxMsgPack.h"
#include "corelib/text/JxString.h"

namespace {

// Keys are names for the JSON form and tag keys (position << 16 | tag) for
// the unit's MessagePack form.
class PresetBuilder {
public:
    explicit PresetBuilder(bool tagged) : tagged_(tagged) {}

    // A tagged key ignores the name: position 1 and tag 3 give 0x10003. A named key ignores both
    // numbers.
    JxVariant key(const char* name, uint32_t position, uint32_t tag) const {
        return tagged_ ? JxVariant((position << 16) | tag) : JxVariant(name);
    }

    // Both kinds of tree come from these same calls, so they differ in their keys alone. Each
    // reference into a dictionary is done with before another key is added to that dictionary, so
    // nothing relies on a reference surviving an insertion; keep to that when adding fields.
    JxVariant build() const {
        JxVariant doc;
        doc.makeDictionary();
        JxVariant& meta = doc[key("meta", 0, 1)];
        meta.makeDictionary();
        meta[key("name", 0, 2)] = JxVariant("Bench Preset");
        meta[key("author", 1, 3)] = JxVariant("Kasmo Edit");
        meta[key("version", 2, 4)] = JxVariant(static_cast<uint32_t>(3));
        // Too large for 32 bits, so the document also holds a 64-bit integer.
        meta[key("modified", 3, 5)] = JxVariant(static_cast<uint64_t>(1700000000123ull));

        JxVariant& global = doc[key("global", 1, 6)];
        global.makeDictionary();
        global[key("tempo", 0, 7)] = JxVariant(120.0f);
        global[key("inputGain", 1, 8)] = JxVariant(-3.5f);
        global[key("outputLevel", 2, 9)] = JxVariant(0.8f);
        global[key("eqEnabled", 3, 10)] = JxVariant(true);

        JxVariant& blocks = doc[key("blocks", 2, 11)];
        blocks.makeDictionary();
        for (uint32_t b = 0; b < 10; ++b) {
            const std::string name = "block" + std::to_string(b);
            // Block tags run from 20 to 29, clear of the tags 1 to 19 used around them and of the
            // 40s used inside a block.
            JxVariant& block = blocks[key(name.c_str(), b, 20 + b)];
            block.makeDictionary();
            block[key("@model", 0, 40)] = JxVariant(("VQ2_Model_" + std::to_string(b * 7)).c_str());
            block[key("@position", 1, 41)] = JxVariant(static_cast<int32_t>(b));
            // Blocks 0, 3, 6 and 9 are off.
            block[key("@enabled", 2, 42)] = JxVariant(b % 3 != 0);
            block[key("@type", 3, 43)] = JxVariant(static_cast<uint8_t>(b % 7));
            for (uint32_t p = 0; p < 25; ++p) {
                const std::string param = "param" + std::to_string(p);
                JxVariant value;
                // Of 25 parameters this makes 5 integers, 3 booleans (7, 14 and 21) and 17 floats,
                // so a reader or writer can't settle into one type.
                if (p % 5 == 0) {
                    // The subtraction wraps in unsigned arithmetic for small p and the cast brings
                    // it back: p = 0 gives -20 and p = 20 gives 40.
                    value = JxVariant(static_cast<int32_t>(p * 3 - 20));
                } else if (p % 7 == 0) {
                    value = JxVariant(p % 2 == 0);
                } else {
                    value = JxVariant(0.01f * static_cast<float>(p * 13 + b));
                }
                // Positions follow the four fields above, from 4 to 28, and the tags run from 100
                // to 124.
                block[key(param.c_str(), 4 + p, 100 + p)] = value;
            }
        }

        JxVariant& snapshots = doc[key("snapshots", 3, 12)];
        snapshots.makeArray();
        for (uint32_t s = 0; s < 8; ++s) {
            JxVariant snap;
            snap.makeDictionary();
            snap[key("name", 0, 2)] = JxVariant(("Snapshot " + std::to_string(s + 1)).c_str());
            snap[key("tempo", 1, 7)] = JxVariant(90.0f + static_cast<float>(s));
            JxVariant& enabled = snap[key("enabled", 2, 13)];
            enabled.makeArray();
            // The flags alternate, and each snapshot has them the other way round from the one
            // before.
            for (uint32_t b = 0; b < 10; ++b) enabled.append(JxVariant((b + s) % 2 == 0));
            JxVariant& values = snap[key("values", 3, 14)];
            values.makeArray();
            for (uint32_t v = 0; v < 12; ++v) values.append(JxVariant(0.05f * static_cast<float>(v + s)));
            // Appended only when complete, so nothing has to reach into the array afterwards to
            // fill it.
            snapshots.append(snap);
        }

        JxVariant& footswitches = doc[key("footswitch", 4, 15)];
        footswitches.makeArray();
        for (uint32_t f = 0; f < 8; ++f) {
            JxVariant fs;
            fs.makeDictionary();
            fs[key("index", 0, 16)] = JxVariant(static_cast<uint8_t>(f + 1));
            fs[key("label", 1, 17)] = JxVariant(("FS" + std::to_string(f + 1)).c_str());
            JxVariant& targets = fs[key("blocks", 2, 18)];
            targets.makeArray();
            targets.append(JxVariant(static_cast<uint8_t>(f + 1)));
            // Wraps within blocks 1 to 10: f = 5 gives 10 and f = 6 gives 1. It is never the block
            // appended just before.
            targets.append(JxVariant(static_cast<uint8_t>((f + 4) % 10 + 1)));
            footswitches.append(fs);
        }

        JxVariant& controllers = doc[key("controller", 5, 19)];
        controllers.makeArray();
        for (uint32_t c = 0; c < 16; ++c) {
            JxVariant ctl;
            ctl.makeDictionary();
            // Sixteen controllers share ten blocks, so c = 10 starts again at block 1.
            ctl[key("block", 0, 50)] = JxVariant(static_cast<uint8_t>(c % 10 + 1));
            ctl[key("param", 1, 51)] = JxVariant(("param" + std::to_string(c)).c_str());
            ctl[key("controller", 2, 52)] = JxVariant(static_cast<uint8_t>(c % 11));
            ctl[key("min", 3, 53)] = JxVariant(0.0f);
            ctl[key("max", 4, 54)] = JxVariant(1.0f);
            controllers.append(ctl);
        }
        return doc;
    }

private:
    bool tagged_;
};

// The one document in every form the benchmarks need. The two trees are built by their
// initializers, before the constructor body derives the text, the JsonCpp value and the packed
// bytes from them.
struct Fixture {
    JxVariant namedTree = PresetBuilder(false).build();
    JxVariant taggedTree = PresetBuilder(true).build();
    JxBuffer jsonText;
    Json::Value jsonValue;
    JxBuffer packed;
    msgpack_zone zone;
    msgpack_object packedObject;

    Fixture() {
        writeJson(namedTree, jsonText);
        // Gives JsonCpp's writer the same content as ours, made from the same named tree.
        variantToJsonValue(namedTree, jsonValue);
        writeMsgPack(taggedTree, packed, 0);
        msgpack_zone_init(&zone, 4096);
        size_t off = 0;
        // The unpacked object keeps its arrays and maps in the zone, while its strings point into
        // packed. So packed must not change and the zone must live for as long as packedObject is
        // used.
        msgpack_unpack(reinterpret_cast<const char*>(packed.data()), packed.length(), &off, &zone,
                       &packedObject);
    }
    ~Fixture() { msgpack_zone_destroy(&zone); }
};

// Built on the first call and then shared. Each benchmark calls it ahead of its loop, so the
// building is never timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void JsonRead_Variant(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        // Declared inside the loop, so building and freeing the tree are both timed, as they are
        // for the library's root below.
        JxVariant tree;
        if (!readJson(f.jsonText, tree)) state.SkipWithError("readJson failed");
        benchmark::DoNotOptimize(tree);
    }
}

void JsonRead_JsonCpp(benchmark::State& state) {
    const Fixture& f = fixture();
    Json::CharReaderBuilder builder;
    // The reader is made once, outside the timing; only parsing is compared.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(f.jsonText.data());
    for (auto _ : state) {
        Json::Value root;
        if (!reader->parse(begin, begin + f.jsonText.length(), &root, nullptr)) {
            state.SkipWithError("JsonCpp parse failed");
        }
        benchmark::DoNotOptimize(root);
    }
}

void JsonWrite_Variant(benchmark::State& state) {
    const Fixture& f = fixture();
    // Outside the loop, so every iteration writes into the same buffer object.
    JxBuffer out;
    for (auto _ : state) {
        writeJson(f.namedTree, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void JsonWrite_JsonCpp(benchmark::State& state) {
    const Fixture& f = fixture();
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    // The six significant digits our writer gives floats, and one stream
    // reused as our writer reuses its buffer.
    builder["precision"] = 6;
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream out;
    for (auto _ : state) {
        // Empties the text, without which each iteration would add to the last one's output;
        // clear() then resets only the stream's state flags.
        out.str(std::string());
        out.clear();
        writer->write(f.jsonValue, &out);
        benchmark::DoNotOptimize(out.tellp());
    }
}

void MsgPackPack_Variant(benchmark::State& state) {
    const Fixture& f = fixture();
    JxBuffer out;
    for (auto _ : state) {
        writeMsgPack(f.taggedTree, out, 0);
        benchmark::DoNotOptimize(out.data());
    }
}

void MsgPackPack_MsgPackC(benchmark::State& state) {
    const Fixture& f = fixture();
    msgpack_sbuffer sbuf;
    msgpack_sbuffer_init(&sbuf);
    msgpack_packer pk;
    msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
    for (auto _ : state) {
        // Sets the length back to zero but keeps the memory, so the library reuses its buffer too.
        // The object packed here was unpacked from our own bytes, so both sides write the same
        // content.
        msgpack_sbuffer_clear(&sbuf);
        msgpack_pack_object(&pk, f.packedObject);
        benchmark::DoNotOptimize(sbuf.data);
    }
    msgpack_sbuffer_destroy(&sbuf);
}

void MsgPackUnpack_Variant(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        JxVariant tree;
        // The result must equal the full length: stopping early counts as a failure just as an
        // error does.
        if (readMsgPack(f.packed.data(), f.packed.length(), tree, false) != f.packed.length()) {
            state.SkipWithError("readMsgPack failed");
        }
        benchmark::DoNotOptimize(tree);
    }
}

void MsgPackUnpack_MsgPackC(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        // The zone is made and destroyed in every iteration, because the variant side also pays
        // for allocating and freeing its tree. The object may not be used once the zone is gone.
        msgpack_zone zone;
        msgpack_zone_init(&zone, 4096);
        msgpack_object object;
        size_t off = 0;
        msgpack_unpack(reinterpret_cast<const char*>(f.packed.data()), f.packed.length(), &off, &zone,
                       &object);
        benchmark::DoNotOptimize(object);
        msgpack_zone_destroy(&zone);
    }
}

// Building the variant tree alone, by a deep copy: the floor under any
// reader that produces variants, whatever parses the bytes.
void TreeCopy_Named(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        JxVariant tree(f.namedTree);
        benchmark::DoNotOptimize(tree);
    }
}

void TreeCopy_Tagged(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        JxVariant tree(f.taggedTree);
        benchmark::DoNotOptimize(tree);
    }
}

// A text built one character at a time, as the writers of text files do.
constexpr int kAppendChars = 1 << 20;

void Append1MB_JxString(benchmark::State& state) {
    for (auto _ : state) {
        JxString s;
        // Cycles through 'a' to 'p', 1048576 characters in all. Nothing is reserved beforehand, so
        // the cost of growing is part of the result.
        for (int i = 0; i < kAppendChars; ++i) s.appendChar('a' + (i & 15));
        benchmark::DoNotOptimize(s.cString());
    }
}

void Append1MB_StdString(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < kAppendChars; ++i) s.push_back(static_cast<char>('a' + (i & 15)));
        benchmark::DoNotOptimize(s.data());
    }
}

// The registered names are the function names, and printRatios looks them up as text. After
// renaming one, change its table as well, or the pair drops out of the ratios without a word.
BENCHMARK(JsonRead_Variant);
BENCHMARK(JsonRead_JsonCpp);
BENCHMARK(JsonWrite_Variant);
BENCHMARK(JsonWrite_JsonCpp);
BENCHMARK(MsgPackPack_Variant);
BENCHMARK(MsgPackPack_MsgPackC);
BENCHMARK(MsgPackUnpack_Variant);
BENCHMARK(MsgPackUnpack_MsgPackC);
BENCHMARK(TreeCopy_Named);
BENCHMARK(TreeCopy_Tagged);
// The reporter keeps times in each benchmark's own unit, so both halves of a pair must have the
// same unit for their ratio to mean anything.
BENCHMARK(Append1MB_JxString)->Unit(benchmark::kMillisecond);
BENCHMARK(Append1MB_StdString)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios: the median of
// its repetitions, or its one run without repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // A failed run leaves no time, so its pair is later passed over.
            if (r.error_occurred) continue;
            // CPU time: on a shared machine wall time swings with the load.
            const std::string name = r.run_name.str();
            // Runs and aggregates share one name here. Once a median is stored, single runs no
            // longer replace it; until then the latest run stands.
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") {
                    times_[name] = r.GetAdjustedCPUTime();
                    fromMedian_[name] = true;
                }
            } else if (!fromMedian_[name]) {
                times_[name] = r.GetAdjustedCPUTime();
            }
        }
        // The base class still prints the usual table.
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints each ratio beside its goal; false when a goal is missed.
    bool printRatios() const {
        // A limit of 0 marks a row that is printed for information and can't miss a goal.
        const struct {
            const char* ours;
            const char* library;
            const char* what;
            double limit;
        } pairs[] = {
            {"JsonRead_Variant", "JsonRead_JsonCpp", "JSON read / JsonCpp parse", 1.1},
            {"JsonWrite_Variant", "JsonWrite_JsonCpp", "JSON write / JsonCpp StreamWriter", 1.0},
            {"MsgPackPack_Variant", "MsgPackPack_MsgPackC", "MessagePack pack / msgpack-c pack", 1.5},
            {"MsgPackUnpack_Variant", "MsgPackUnpack_MsgPackC", "MessagePack unpack / msgpack-c unpack", 1.1},
            {"Append1MB_JxString", "Append1MB_StdString", "1 MB of appends / std::string", 2.0},
            {"TreeCopy_Named", "JsonRead_JsonCpp", "(floor) named tree copy / JsonCpp parse", 0},
            {"TreeCopy_Tagged", "MsgPackUnpack_MsgPackC", "(floor) tagged tree copy / msgpack-c unpack", 0},
        };
        bool allMet = true;
        std::printf("\nJSON text %u bytes, MessagePack %u bytes\n", fixture().jsonText.length(),
                    fixture().packed.length());
        for (const auto& p : pairs) {
            const auto a = times_.find(p.ours);
            const auto b = times_.find(p.library);
            // Passes over a pair when either half has no time, as after a filtered run. That
            // doesn't count as a miss, so such a run can still succeed.
            if (a == times_.end() || b == times_.end() || b->second <= 0) continue;
            const double ratio = a->second / b->second;
            if (p.limit > 0) {
                // Compares the unrounded ratio: 1.104 prints as 1.10 and yet misses a goal of 1.1.
                const bool met = ratio <= p.limit;
                std::printf("%-45s %5.2f  (goal: at most %.1f)%s\n", p.what, ratio, p.limit,
                            met ? "" : "  MISSED");
                allMet = allMet && met;
            } else {
                std::printf("%-45s %5.2f\n", p.what, ratio);
            }
        }
        return allMet;
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> fromMedian_;
};

}  // namespace

int main(int argc, char** argv) {
    // Comes first because it takes the library's own flags out of argv.
    benchmark::Initialize(&argc, argv);
    std::printf("For comparable figures run it pinned, with medians of interleaved repetitions:\n"
                "  taskset -c 3 %s --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true"
                " --benchmark_report_aggregates_only=true\n\n",
                argv[0]);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must follow the run, which fills the reporter's times. A missed goal makes the exit code 1,
    // so a script can test for it.
    const bool met = reporter.printRatios();
    benchmark::Shutdown();
    return met ? 0 : 1;
}
