// The file envelope: writing, the three readers and the header peek, with
// Python (json, zlib, base64) on the other side of the file.

#include <gtest/gtest.h>

#include <string>

#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"
#include "corelib/files/JxMemoryFileStatic.h"
#include "corelib/serialization/JxJson.h"
#include "edlib/files/JxBase64.h"
#include "edlib/files/EnvelopeScan.h"
#include "edlib/files/JxFileEnvelope.h"
#include "json_text.h"
#include "testsupport/Joined.h"

namespace {

// Lets the tests compare whole variants, nested content included, as one string.
std::string jsonText(const JxVariant& v) {
    JxBuffer out;
    EXPECT_TRUE(writeJson(v, out));
    return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

std::string bufferText(const JxBuffer& b) {
    return b.length() ? std::string(reinterpret_cast<const char*>(b.data()), b.length()) : std::string();
}

JxVariant samplePayload() {
    JxVariant p;
    p.makeDictionary();
    p["name"] = "Clean Lead";
    // 120.5 is exact in a 32-bit float, so Python can print it back unchanged.
    p["tempo"] = 120.5f;
    p["count"] = int32_t(3);
    JxVariant blocks;
    blocks.makeArray();
    blocks.append(JxVariant("block0"));
    blocks.append(JxVariant(true));
    p["blocks"] = blocks;
    return p;
}

struct ReadResult {
    int32_t status;
    std::string schema;
    uint32_t version;
    JxVariant payload;
    JxVariant meta;
};

// Runs the full reader on text and gathers its outputs. Schema and version start as "unset" and
// 77, so a test that expects an empty schema or version 0 shows that the reader itself wrote them.
ReadResult readText(const std::string& text) {
    ReadResult r{};
    JxString schema("unset");
    r.version = 77;
    r.status = readEnvelopeFromBuffer(reinterpret_cast<const uint8_t*>(text.data()),
                                      static_cast<uint32_t>(text.size()), schema, r.version,
                                      r.payload, r.meta);
    r.schema = schema.cString();
    return r;
}

TEST(Envelope, WritesPlainAndCompressedFormsAndReadsThemBack) {
    JxVariant emptyMeta;
    emptyMeta.makeDictionary();
    JxVariant meta;
    meta.makeDictionary();
    meta["author"] = "tests";

    struct Case {
        const char* compression;
        // Null leaves the meta entry out of the file, while an empty dictionary is written as {};
        // the two must stay distinct when read back.
        const JxVariant* meta;
        const char* expectedKeys;  // the envelope's keys in the writer's order
    } cases[] = {
        {nullptr, &meta, "data meta schema version"},
        {"zlib", &meta, "compression encoded_data encoding meta schema version"},
        {"gzip", &emptyMeta, "data meta schema version"},  // only "zlib" compresses
        {"zlib", nullptr, "compression encoded_data encoding schema version"},
    };
    const JxVariant payload = samplePayload();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedKeys);
        JxBuffer file;
        ASSERT_EQ(0, writeEnvelopeToBuffer(payload, c.meta ? *c.meta : JxVariant(), "JxSetlist", 2,
                                           c.compression, file));
        JxVariant envelope = parseJson(bufferText(file));
        JxVariantArray keys;
        envelope.keys(keys);
        std::string names;
        for (uint32_t i = 0; i < keys.count(); ++i)
            names += testsupport::joined({i ? " " : "", keys.at(i).toString().cString()});
        EXPECT_EQ(c.expectedKeys, names);
        if (c.compression && std::string(c.compression) == "zlib") {
            // Indexing through a const reference reads an entry; the non-const form is the one the
            // builders use to add entries. The casts here and below pick the reading form.
            const JxVariant& z = static_cast<const JxVariant&>(envelope)["compression"];
            EXPECT_EQ("zlib", std::string(z["type"].toString().cString()));
            EXPECT_EQ(jsonText(payload).size(), z["decompressed_size"].toUInt32());
            EXPECT_EQ("Base64", std::string(static_cast<const JxVariant&>(envelope)["encoding"].toString().cString()));
        }
        if (c.meta == &emptyMeta) {
            EXPECT_NE(std::string::npos, bufferText(file).find("\"meta\" : {}"));
        }

        ReadResult r = readText(bufferText(file));
        ASSERT_EQ(0, r.status);
        EXPECT_EQ("JxSetlist", r.schema);
        EXPECT_EQ(2u, r.version);
        EXPECT_EQ(jsonText(payload), jsonText(r.payload));
        // A file without meta reads back as a null variant, not as an empty dictionary.
        EXPECT_EQ(c.meta ? jsonText(*c.meta) : jsonText(JxVariant()), jsonText(r.meta));
    }
}

TEST(Envelope, PresetEnvelopeIsInline) {
    JxVariant out;
    ASSERT_EQ(0, writePresetEnvelope(out, samplePayload(), JxVariant(), 6));
    const JxVariant& e = out;
    EXPECT_EQ("JxPreset", std::string(e["schema"].toString().cString()));
    EXPECT_EQ(6u, e["version"].toUInt32());
    EXPECT_EQ(jsonText(samplePayload()), jsonText(e["data"]));
    EXPECT_EQ(3u, e.count()) << "data, schema, version and no meta";
}

// The fault of sizing the output at twice the input: a few bytes of JSON
// deflate to more than that and must still be written.
TEST(Envelope, TinyAndEmptyPayloadsCompress) {
    JxVariant empty;
    empty.makeDictionary();
    JxBuffer file;
    ASSERT_EQ(0, writeEnvelopeToBuffer(empty, JxVariant(), "JxSetlist", 2, "zlib", file));
    ReadResult r = readText(bufferText(file));
    ASSERT_EQ(0, r.status);
    EXPECT_EQ(jsonText(empty), jsonText(r.payload));

    for (const std::string& bytes : {std::string(), std::string("x"), std::string("{}\n")}) {
        JxBuffer b(bytes.data(), static_cast<uint32_t>(bytes.size()));
        JxVariant compression;
        // Both calls work on b in place: this one replaces the payload with the deflated bytes and
        // fills compression, which the decompress call below needs to restore it.
        ASSERT_EQ(0, zlibCompressPayload(b, compression)) << bytes.size();
        // A zlib stream spends two bytes on its header and four on its checksum besides the data,
        // so even the three bytes of "{}\n" come out longer than six.
        EXPECT_GT(b.length(), 2 * bytes.size());
        EXPECT_EQ(bytes.size(), compression["decompressed_size"].toUInt32());
        ASSERT_EQ(0, zlibDecompressPayload(compression, b));
        EXPECT_EQ(bytes, bufferText(b));
    }
}

// An independent reading of the envelope: validate=True makes Python refuse characters outside the
// Base64 alphabet, such as line breaks, and the size and CRC are checked on the inflated bytes.
// Sorted keys give a fixed output for the test to compare.
const char* kPythonReader = R"PY(
import base64, json, sys, zlib
env = json.load(open(sys.argv[1]))
if "encoded_data" in env:
    raw = base64.b64decode(env["encoded_data"], validate=True)
    z = env.get("compression")
    if z:
        assert z["type"] == "zlib"
        raw = zlib.decompress(raw)
        assert len(raw) == z["decompressed_size"], "size"
        assert zlib.crc32(raw) == z["crc32"], "crc"
    payload = json.loads(raw)
else:
    payload = env["data"]
print(env["schema"], env["version"], json.dumps(payload, sort_keys=True), json.dumps(env.get("meta"), sort_keys=True))
)PY";

TEST(Envelope, PythonReadsWhatWeWrite) {
    JxVariant meta;
    meta.makeDictionary();
    // Python prints this back in decimal, as 2097152 + 65536 + 7 = 2162695.
    meta["device"] = uint32_t(0x210007);
    // The cast gives both list entries the type const char*, without which the loop's list type
    // could not be deduced.
    for (const char* compression : {"zlib", static_cast<const char*>(nullptr)}) {
        JxBuffer file;
        ASSERT_EQ(0, writeEnvelopeToBuffer(samplePayload(), meta, "JxSetlist", 2, compression, file));
        testsupport::TempFolder dir;
        dir.write("ours.kas", bufferText(file));
        const auto r = testsupport::runPython(kPythonReader, testsupport::shellQuote(dir / "ours.kas"));
        ASSERT_EQ(0, r.status);
        EXPECT_EQ("JxSetlist 2 {\"blocks\": [\"block0\", true], \"count\": 3, \"name\": \"Clean Lead\", "
                  "\"tempo\": 120.5} {\"device\": 2162695}\n",
                  r.output)
            << (compression ? "compressed" : "plain");
    }
}

// Python writes envelopes in every form a reader must take, one per line.
const char* kPythonWriter = R"PY(
import base64, json, zlib
payload = json.dumps({"name": "from python", "slots": [1, 2, 3]}).encode()
packed = zlib.compress(payload, 9)
crc = zlib.crc32(payload)
b64 = lambda b: base64.b64encode(b).decode()
wrapped = base64.encodebytes(packed).decode()   # line breaks every 76 characters
z = lambda **kw: dict({"type": "zlib", "crc32": crc, "decompressed_size": len(payload)}, **kw)
cases = [
    {"encoded_data": b64(packed), "encoding": "Base64", "compression": z()},
    {"encoded_data": b64(packed), "compression": z(crc32=0)},
    {"encoded_data": wrapped, "encoding": "whatever", "compression": z()},
    {"encoded_data": b64(payload)},
    {"encoded_data": b64(payload), "compression": "ignored", "data": {"name": "not this"}},
    {"encoded_data": 5, "data": {"name": "from python", "slots": [1, 2, 3]}},
    {"encoded_data": None, "data": {"name": "from python", "slots": [1, 2, 3]}},
]
for c in cases:
    c.update({"schema": "JxSetlist", "version": 1, "meta": {"k": "v"}})
    print(json.dumps(c))
)PY";

// All seven lines must give the same payload, which fixes the reader's rules: a crc32 of 0 is
// accepted, the encoding name may be missing or unknown, and a compression entry that is no object
// is ignored. A string in encoded_data wins over data; a number or null there falls back to data.
TEST(Envelope, ReadsEveryFormPythonWrites) {
    const auto [status, lines] = testsupport::runPython(kPythonWriter);
    ASSERT_EQ(0, status);
    size_t start = 0;
    int n = 0;
    // Takes one newline-ended line per pass and moves start just past the newline; text after the
    // last newline would be left out.
    for (size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1, ++n) {
        SCOPED_TRACE("case " + std::to_string(n));
        ReadResult r = readText(lines.substr(start, end - start));
        ASSERT_EQ(0, r.status);
        EXPECT_EQ("JxSetlist", r.schema);
        EXPECT_EQ(1u, r.version);
        const JxVariant& p = r.payload;
        EXPECT_EQ("from python", std::string(p["name"].toString().cString()));
        EXPECT_EQ(3u, p["slots"].count());
        EXPECT_EQ("v", std::string(static_cast<const JxVariant&>(r.meta)["k"].toString().cString()));
    }
    // With no output the loop would not run and nothing would be tested, so the number of cases is
    // checked too.
    EXPECT_EQ(7, n);
}

// An envelope around the compressed form of text, with compression entries
// that a case may then spoil.
JxVariant compressedEnvelope(const std::string& text) {
    JxBuffer b(text.data(), static_cast<uint32_t>(text.size()));
    JxVariant compression;
    EXPECT_EQ(0, zlibCompressPayload(b, compression));
    // Sized after zlibCompressPayload has replaced b with the deflated bytes. The extra byte holds
    // the encoder's NUL, and c_str() below ends the entry there.
    std::string encoded(base64EncodedLength(b.length()) + 1, '\0');
    base64Encode(b.data(), b.length(), encoded.data());
    JxVariant e;
    e.makeDictionary();
    e["schema"] = "JxSetlist";
    e["version"] = uint32_t(2);
    e["compression"] = compression;
    e["encoded_data"] = encoded.c_str();
    return e;
}

TEST(Envelope, RefusesWhatIsNotAnEnvelope) {
    const std::string payload = "{\"a\" : 1}";
    // Starts from a fresh envelope in each call, so a case differs from the accepted control by
    // its own change alone.
    auto spoiled = [&](auto change) {
        JxVariant e = compressedEnvelope(payload);
        change(e);
        return jsonText(e);
    };
    // The payload is nine characters, so the two size cases claim 8 and 10 and both must fail: the
    // recorded size has to match exactly. A gzip or null compression type has its own status,
    // apart from damage found while inflating. Deflate expands by at most about 1032 to 1, so
    // 200000 bytes would take a stream of roughly 194 bytes, far more than this payload yields.
    struct Case {
        const char* name;
        std::string text;
        int32_t status;
    } cases[] = {
        {"empty", "", kEnvelopeNotEnvelope},
        {"not json", "schema: JxPreset", kEnvelopeNotEnvelope},
        {"null root", "null", kEnvelopeNotEnvelope},
        {"meta array", R"({"schema":"S","version":1,"meta":[],"data":{}})", kEnvelopeNotEnvelope},
        {"meta string", R"({"schema":"S","version":1,"meta":"m","data":{}})", kEnvelopeNotEnvelope},
        {"meta number", R"({"schema":"S","version":1,"meta":3,"data":{}})", kEnvelopeNotEnvelope},
        {"data array", R"({"schema":"S","version":1,"data":[1]})", kEnvelopeNotEnvelope},
        {"no payload", R"({"schema":"S","version":1})", kEnvelopeNotEnvelope},
        {"unspoiled control", spoiled([](JxVariant&) {}), 0},
        {"wrong crc", spoiled([](JxVariant& e) { e["compression"]["crc32"] = uint32_t(1234); }), kEnvelopeDecompressFailed},
        {"size one short", spoiled([&](JxVariant& e) { e["compression"]["decompressed_size"] = uint32_t(payload.size() - 1); }), kEnvelopeDecompressFailed},
        {"size one long", spoiled([&](JxVariant& e) { e["compression"]["decompressed_size"] = uint32_t(payload.size() + 1); }), kEnvelopeDecompressFailed},
        {"gzip type", spoiled([](JxVariant& e) { e["compression"]["type"] = "gzip"; }), kEnvelopeBadCompression},
        {"no type", spoiled([](JxVariant& e) { e["compression"]["type"] = JxVariant(); }), kEnvelopeBadCompression},
        // A hostile size is refused before anything is allocated for it.
        {"huge size", spoiled([](JxVariant& e) { e["compression"]["decompressed_size"] = uint32_t(4000000000u); }), kEnvelopeDecompressFailed},
        {"size beyond ratio", spoiled([](JxVariant& e) { e["compression"]["decompressed_size"] = uint32_t(200000); }), kEnvelopeDecompressFailed},
        {"garbage stream", spoiled([](JxVariant& e) { e["encoded_data"] = "AAAAAAAAAAAA"; }), kEnvelopeDecompressFailed},
    };
    for (const Case& c : cases) {
        ReadResult r = readText(c.text);
        EXPECT_EQ(c.status, r.status) << c.name;
    }

    // The decoded payload must itself be JSON, and not null.
    for (const char* bad : {"not json", "null"}) {
        // The CRC and size are right for these texts, so the refusal has to come from parsing the
        // payload.
        JxVariant e = compressedEnvelope(bad);
        EXPECT_EQ(kEnvelopeNotEnvelope, readText(jsonText(e)).status) << bad;
    }
}

// The wrong CRC is found after schema, version and meta have been handed out, so a caller can
// still tell which kind of file failed.
TEST(Envelope, HeaderOutputsSurviveALaterFailure) {
    JxVariant e = compressedEnvelope("{}");
    e["meta"] = JxVariant();
    e["meta"].makeDictionary();
    e["meta"]["k"] = "v";
    e["compression"]["crc32"] = uint32_t(99);
    ReadResult r = readText(jsonText(e));
    EXPECT_EQ(kEnvelopeDecompressFailed, r.status);
    EXPECT_EQ("JxSetlist", r.schema);
    EXPECT_EQ(2u, r.version);
    EXPECT_EQ("v", std::string(static_cast<const JxVariant&>(r.meta)["k"].toString().cString()));
}

// The peek insists on a string schema and a version that is present and not null. The full reader
// converts instead: 12 becomes "12", a missing schema becomes empty, and a missing or null version
// becomes 0.
TEST(Envelope, PeekIsStricterThanTheFullReader) {
    struct Case {
        const char* text;
        int32_t peekStatus;
        const char* schema;  // what the full reader makes of "schema"
        uint32_t version;
    } cases[] = {
        {R"({"schema":"JxPresetBundle","version":3,"data":{}})", 0, "JxPresetBundle", 3},
        {R"({"schema":"JxPreset","data":{}})", kEnvelopeNotEnvelope, "JxPreset", 0},
        {R"({"schema":"JxPreset","version":null,"data":{}})", kEnvelopeNotEnvelope, "JxPreset", 0},
        {R"({"schema":12,"version":1,"data":{}})", kEnvelopeNotEnvelope, "12", 1},
        {R"({"version":1,"data":{}})", kEnvelopeNotEnvelope, "", 1},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        JxString schema;
        uint32_t version = 0;
        EXPECT_EQ(c.peekStatus, peekEnvelopeHeader(reinterpret_cast<const uint8_t*>(text.data()),
                                                   static_cast<uint32_t>(text.size()), schema, version))
            << text;
        if (c.peekStatus == 0) {
            EXPECT_EQ(std::string(c.schema), schema.cString());
        }
        ReadResult r = readText(text);
        EXPECT_EQ(0, r.status) << text;
        EXPECT_EQ(c.schema, r.schema) << text;
        EXPECT_EQ(c.version, r.version) << text;
    }
    JxString schema;
    uint32_t version;
    EXPECT_EQ(kEnvelopeNotEnvelope, peekEnvelopeHeader(nullptr, 0, schema, version));
}

// The file scan answers as the peek does wherever the peek finds a schema,
// or hands the text to the full reader; it never holds the text.
TEST(Envelope, TheFileScanFindsThePeeksSchema) {
    // Longer than the 64 characters the scan returns, to show that a long schema is cut and still
    // reported as found.
    const std::string longSchema(100, 'S');
    // Together the cases fix these rules: a byte order mark and comments before the root are
    // skipped, a schema inside data or inside a string does not count, and of two schema entries
    // the later one decides, so a later non-string spoils an earlier good one.
    struct Case {
        std::string text;
        int32_t status;
        // Null for the refused and undecided cases, and also for the long schema, whose expected
        // text is worked out in the loop.
        const char* schema;
    } cases[] = {
        {R"({"schema":"JxSetlist","version":1})", 0, "JxSetlist"},
        {"\xEF\xBB\xBF /* c */ // line\n {\"schema\" : \"JxPreset\", \"version\": 1}", 0, "JxPreset"},
        {R"({"data":{"schema":"Inner","list":["schema",{"x":"}"}]},"s":"\"schema\":","schema":"JxPresetBundle","version":1})",
         0, "JxPresetBundle"},
        {R"({"schema":"JxPreset","schema":"JxSetlist","version":1})", 0, "JxSetlist"},
        {"{\"schema\":\"" + longSchema + "\",\"version\":1}", 0, nullptr},
        {R"({"sch\u0065ma":"JxSetlist","version":1})", 1, nullptr},
        {R"({"schema":"Jx\u0053etlist","version":1})", 1, nullptr},
        {R"({"schema":"JxPreset","schema":{},"version":1})", kEnvelopeNotEnvelope, nullptr},
        {R"({"schema":12,"version":1})", kEnvelopeNotEnvelope, nullptr},
        {R"({"data":{"schema":"JxPreset"},"version":1})", kEnvelopeNotEnvelope, nullptr},
        {R"(["schema","JxPreset"])", kEnvelopeNotEnvelope, nullptr},
        {"/ {\"schema\":\"JxPreset\"}", kEnvelopeNotEnvelope, nullptr},
        {"", kEnvelopeNotEnvelope, nullptr},
    };
    for (const Case& c : cases) {
        JxMemoryFileStatic file(c.text.data(), uint32_t(c.text.size()));
        ASSERT_EQ(0, file.open(true, false, false));
        JxString scanned;
        EXPECT_EQ(c.status, scanEnvelopeSchema(file, scanned)) << c.text;
        JxString peeked;
        uint32_t version = 0;
        const int32_t peek = peekEnvelopeHeader(reinterpret_cast<const uint8_t*>(c.text.data()),
                                                uint32_t(c.text.size()), peeked, version);
        if (c.status == 0) {
            EXPECT_EQ(0, peek) << c.text;
            const std::string expected = c.schema ? c.schema : longSchema.substr(0, 64);
            EXPECT_EQ(expected, scanned.cString()) << c.text;
            // compare() clips to the peeked text, so a short schema must match in full, while for
            // the 100-character one its first 64 are held against the scan's result.
            EXPECT_EQ(0, std::string(peeked.cString()).compare(0, 64, scanned.cString())) << c.text;
        } else if (c.status == 1) {
            EXPECT_EQ(0, peek) << c.text;
            EXPECT_EQ("JxSetlist", std::string(peeked.cString())) << c.text;
        } else {
            EXPECT_NE(0, peek) << c.text;
        }
    }
}

TEST(Envelope, BytesReaderReturnsThePayloadUnparsed) {
    // The payload is 773 bytes, 3 times 256 byte values plus 5, which is no JSON text. It is sent
    // compressed, then as plain Base64, and the third envelope has inline data, which offers no
    // bytes to return.
    const char* script = R"PY(
import base64, json, sys, zlib
audio = bytes(range(256)) * 3 + b"RIFF\x00"
print(json.dumps({"schema": "JxImpulseResponse", "version": 1, "encoding": "Base64",
                  "encoded_data": base64.b64encode(zlib.compress(audio, 9)).decode(),
                  "compression": {"type": "zlib", "crc32": zlib.crc32(audio), "decompressed_size": len(audio)}}))
print(json.dumps({"schema": "JxImpulseResponse", "version": 1, "encoded_data": base64.b64encode(audio).decode()}))
print(json.dumps({"schema": "JxImpulseResponse", "version": 1, "data": {}}))
)PY";
    const auto [status, lines] = testsupport::runPython(script);
    ASSERT_EQ(0, status);
    std::string audio;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i) audio.push_back(static_cast<char>(i));
    audio += std::string("RIFF\0", 5);

    const int32_t expected[] = {0, 0, kEnvelopeNotEnvelope};
    size_t start = 0;
    for (int n = 0; n < 3; ++n) {
        size_t end = lines.find('\n', start);
        ASSERT_NE(std::string::npos, end);
        std::string text = lines.substr(start, end - start);
        start = end + 1;
        JxString schema;
        uint32_t version = 0;
        JxBuffer bytes;
        JxVariant meta;
        EXPECT_EQ(expected[n], readEnvelopeBytes(reinterpret_cast<const uint8_t*>(text.data()),
                                                 static_cast<uint32_t>(text.size()), schema, version,
                                                 bytes, meta))
            << n;
        // Holds for the refused third envelope too: its schema is handed out although no payload
        // is.
        EXPECT_EQ("JxImpulseResponse", std::string(schema.cString()));
        if (expected[n] == 0) {
            EXPECT_EQ(audio, bufferText(bytes)) << n;
        }
    }
}

}  // namespace

// Under ASan an allocation of gigabytes would quietly succeed; make it fail
// instead, so a reader that allocates for a hostile size shows as -2.
extern "C" const char* __asan_default_options() {
    // The cap is 1024 MB. Returning null matters as much: by default the sanitizer ends the
    // process on an oversized request, which would take the whole test run with it.
    return "max_allocation_size_mb=1024:allocator_may_return_null=1";
}

namespace {

// Refuses an object "big" of more than two members with -42, and notes the
// payload paths it is asked about.
class BigLimits : public JxPayloadLimits {
public:
    // Mutable because check() is const yet has to record its calls.
    mutable std::string seen;   // the paths, each after a space
    int32_t check(const JxJsonReadWatch::Step* path, uint32_t depth, bool array, uint32_t size) const override {
        std::string where;
        for (uint32_t i = 0; i < depth; ++i) {
            where.append("/");
            // A named step is a dictionary member, with length giving the size of its name. A step
            // without a name is an array element, and length is then its index.
            if (path[i].name) where.append(path[i].name, path[i].length);
            else where.append(std::to_string(path[i].length));
        }
        // The root has no steps, so it adds just the space; that is why the expected texts begin
        // with two spaces.
        seen.append(" ").append(where);
        // 0 lets the read go on; -42 ends it and comes back as the reader's status. With one
        // member /big passes, with three it is refused.
        return where == "/big" && !array && size > 2 ? -42 : 0;
    }
};

TEST(Envelope, PayloadLimitsAreHeldWhileThePayloadIsRead) {
    JxVariant small = samplePayload();
    small["big"].makeDictionary();
    small["big"]["a"] = 1;
    // Needs to be independent of small: small must keep one member in big while large grows to
    // three.
    JxVariant large = small;
    large["big"]["b"] = 2;
    large["big"]["c"] = 3;
    // Meta carries the same three-member object that is refused in the payload. If it were
    // checked, the small payload would fail too and the extra path would show in seen.
    JxVariant meta;
    meta.makeDictionary();
    meta["big"] = large["big"];   // the envelope's own meta is no payload
    for (const char* compression : {static_cast<const char*>(nullptr), "zlib"}) {
        for (const JxVariant* payload : {&small, &large}) {
            JxBuffer file;
            ASSERT_EQ(writeEnvelopeToBuffer(*payload, meta, "JxTest", 1, compression, file), 0);
            const BigLimits limits;
            JxString schema;
            uint32_t version = 0;
            JxVariant read, readMeta;
            const int32_t status = readEnvelopeFromBuffer(file.data(), file.length(), schema, version, read, readMeta,
                                                          kEnvelopeMaxDecompressedSize, &limits);
            const std::string what = std::string(compression ? compression : "plain") +
                                     (payload == &large ? ", large" : ", small");
            if (payload == &small) {
                EXPECT_EQ(status, 0) << what;
                EXPECT_EQ(jsonText(read), jsonText(small)) << what;
                // Containers are reported, plain values are not: the root, then /big, then
                // /blocks. The compressed form gives the same list, so the check also works on the
                // inflated text.
                EXPECT_EQ(limits.seen, "  /big /blocks") << what;
                continue;
            }
            EXPECT_EQ(status, -42) << what;
            // Read no further than the refused object.
            EXPECT_EQ(limits.seen, "  /big") << what;
        }
    }
}

}  // namespace
