// Debian's python3 json module as the outside reference for our JSON text.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/serialization/JxJson.h"
#include "serial_test_support.h"

using serial_test::bufferOf;
using serial_test::dump;
using serial_test::runPython;
using serial_test::text;

namespace {

// Python parses the written text and compares it with a literal of its own. The script answers
// "ok" or the repr of what it parsed, so a failure shows the values that differ.
TEST(JsonPython, PythonParsesWhatWeWriteToTheExpectedValues) {
    JxVariant d;
    d.makeDictionary();
    JxVariant& ints = d["ints"];
    ints.makeArray();
    ints.append(JxVariant(static_cast<int8_t>(-5)));
    ints.append(JxVariant(static_cast<uint8_t>(200)));
    ints.append(JxVariant(static_cast<int32_t>(-70000)));
    ints.append(JxVariant(static_cast<uint32_t>(4000000000u)));
    ints.append(JxVariant(static_cast<int64_t>(-5000000000ll)));
    ints.append(JxVariant(std::numeric_limits<uint64_t>::max()));
    JxVariant& reals = d["reals"];
    reals.makeArray();
    // Reals are written with six significant digits, so Python sees 0.333333 for 1/3 and 1234570.0
    // for 1234567.
    for (float f : {0.5f, 1.0f / 3.0f, 1234567.0f, 100000.0f, 1e-5f, -2.0f}) reals.append(JxVariant(f));
    d["text"] = JxVariant("q\" b\\ s/ \b\f\n\r\t \x01 caf\xc3\xa9 \xf0\x9f\x98\x80");
    d["nested"].makeDictionary();
    d["nested"]["list"].makeArray();
    d["nested"]["list"].append(JxVariant());
    d["nested"]["empty"].makeDictionary();
    // JSON names are strings, so the integer key (1 << 16) | 5 comes out as "65541".
    d[JxVariant(static_cast<uint32_t>((1u << 16) | 5u))] = JxVariant(true);
    JxVariant& many = d["many"];
    many.makeArray();
    // Thirty numbers are too long for the one-line form, so Python also reads an array broken over
    // lines.
    for (int i = 0; i < 30; ++i) many.append(JxVariant(i));

    JxBuffer out;
    ASSERT_TRUE(writeJson(d, out));
    const std::string script = R"(
import json, sys
obj = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))
expected = {
    'ints': [-5, 200, -70000, 4000000000, -5000000000, 18446744073709551615],
    'reals': [0.5, 0.333333, 1234570.0, 100000.0, 1e-05, -2.0],
    'text': 'q" b\\ s/ \b\f\n\r\t \x01 caf\u00e9 \U0001F600',
    'nested': {'list': [None], 'empty': {}},
    '65541': True,
    'many': list(range(30)),
}
open(sys.argv[2], 'w').write('ok' if obj == expected else repr(obj))
)";
    EXPECT_EQ(runPython(script, text(out)), "ok") << text(out);
}

TEST(JsonPython, WeReadWhatPythonWrites) {
    // The dump sorts the keys, so "big" comes first although Python writes "name" first. Integers
    // get the type they fit: 3000000000 is above 2147483647 and becomes u32, while the two long
    // ones need 64 bits.
    const char* expected =
        "{\"big\"=u64:12345678901, \"name\"=\"Caf\xc3\xa9 \xf0\x9f\x98\x80\", "
        "\"negative\"=i64:-12345678901, \"nested\"={\"empty\"=[], \"obj\"={}}, "
        "\"values\"=[i32:1, i32:-2, u32:3000000000, f:2.5, f:0.00100000005, true, null]}";
    for (const char* options : {"indent=2, ensure_ascii=True", "separators=(',', ':'), ensure_ascii=False"}) {
        // The options are spliced in as the last arguments of json.dumps. The script ignores its
        // input file, hence the empty text passed below.
        const std::string script = std::string(R"(
import json, sys
obj = {'name': 'Caf\u00e9 \U0001F600', 'values': [1, -2, 3000000000, 2.5, 1e-3, True, None],
       'nested': {'empty': [], 'obj': {}}, 'big': 12345678901, 'negative': -12345678901}
open(sys.argv[2], 'wb').write(json.dumps(obj, )") + options + R"().encode('utf-8'))
)";
        const std::string json = runPython(script, "");
        JxVariant tree;
        ASSERT_TRUE(readJson(bufferOf(json), tree)) << json;
        EXPECT_EQ(dump(tree), expected) << options;
    }
}

}  // namespace
