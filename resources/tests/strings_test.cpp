// The string tables: every key the screens look up is there, not empty, with
// exactly the printf conversions its arguments need; every status code
// constant of the headers has an error text.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "ResourcePaths.h"
#include "corelib/containers/JxBuffer.h"
#include "corelib/containers/JxVariant.h"
#include "corelib/files/JxFile.h"
#include "corelib/serialization/JxJson.h"
#include "corelib/text/JxString.h"
#include "testsupport/Command.h"

namespace {

// Reads and parses one table from the source resources. ASSERT cannot be used in a function that
// returns a value, so after a failed read or parse it carries on and returns the table as it
// stands.
JxVariant loadTable(const std::string& name) {
    JxBuffer bytes;
    EXPECT_EQ(0, JxFile(JxString((restest::kSourceRes + "/strings/" + name).c_str())).readAll(bytes));
    JxVariant table;
    EXPECT_TRUE(readJson(bytes, table)) << name;
    return table;
}

// The dotted-key walk of the string table: a string at the end of the path, else "".
std::string lookup(const JxVariant& table, const std::string& key) {
    // A pointer moves down the tree, so no subtree is copied on the way; it points into the
    // caller's table, which must outlive the walk.
    const JxVariant* node = &table;
    size_t start = 0;
    while (true) {
        const size_t dot = key.find('.', start);
        // For "app.quitQ" the first round finds the dot at 3 and takes "app"; the second starts at
        // 4, finds no dot and takes the rest, "quitQ".
        const std::string head = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // The type is tested before the node is indexed, which is what stops a path that goes on
        // past a string. An empty part, from a leading, trailing or doubled dot or from an empty
        // key, ends the walk too.
        if (head.empty() || node->type() != JxVariant::kDictionary) return {};
        node = &(*node)[head.c_str()];
        // Leaves with the node of the last part, whose type has not been tested yet.
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // Null for a node that is not a string, such as the object at "app"; the caller then gets ""
    // just as for a broken path.
    const JxString* s = node->asString();
    return s ? s->cString() : "";
}

// The argument kinds a printf format takes, one letter each: s string,
// d integer, f floating point. "%%" takes none; anything else is "?".
std::string conversions(const std::string& f) {
    // Reads each conversion in printf's order: flags, width, precision, length, letter. "%s (code
    // %d)" gives "sd", so the order of the arguments is kept as well as their number.
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        size_t j = i + 1;
        while (j < f.size() && std::strchr("-+ #0", f[j])) ++j;
        while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) ++j;
        // The digits after the dot are optional, so "%.f" and "%.0f" both reach the letter f.
        if (j < f.size() && f[j] == '.') {
            ++j;
            while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) ++j;
        }
        while (j < f.size() && std::strchr("hlz", f[j])) ++j;
        // The text ended inside a conversion, as in "50%". No entry in kKeys expects a "?", so
        // such a text fails its comparison.
        if (j >= f.size()) return out + "?";
        const char c = f[j];
        // Only two adjacent percent signs make a literal one. With something between them, as in
        // "%5%", the last branch is reached and gives "?".
        if (c == '%' && j == i + 1) {
        } else if (c == 's') {
            out += 's';
        } else if (c == 'd' || c == 'i' || c == 'u' || c == 'x') {
            // Signed, unsigned and hexadecimal count alike, and the length letters were skipped,
            // so "%d" and "%lu" both give d. This check does not tell integer sizes apart.
            out += 'd';
        } else if (c == 'f' || c == 'g' || c == 'e') {
            out += 'f';
        } else {
            // Also reached by "%c", by the capital forms such as "%X", and by a "*" width, which
            // would take an argument of its own.
            out += '?';
        }
        // Moves to the conversion's last character, and the loop then steps past it. Without this
        // the second sign of "%%" would be read as the start of a new conversion.
        i = j;
    }
    return out;
}

// One expected text: the path given to lookup() and the exact string conversions() must return for
// it. The order counts, so "sd" does not accept a text that takes the number first.
struct Key {
    const char* key;
    const char* args;  // what the caller passes; "" for a plain text
};

// Keys without a default text first (their text lives only here), then the rest.
const Key kKeys[] = {
    {"app.otherapp", ""},           {"app.overQ", "s"},
    {"app.impsQ", "s"},             {"app.fw", "ss"},
    {"app.quitQ", ""},              {"app.err.connect", ""},
    {"app.err.browser", "s"},       {"app.err.pdf", "s"},
    {"app.err.undo", ""},           {"app.err.redo", ""},
    {"app.err.nofile", "s"},        {"app.err.folder", "s"},
    {"app.err.notfile", "s"},       {"app.err.filekind", "s"},
    {"app.err.prefs", "s"},
    {"editor.overQ", ""},           {"assign.clearQ", "s"},
    {"updater.uptodate", "ss"},     {"updater.noquit", "s"},
    {"updater.header.update", "s"}, {"updater.step.backup", "s"},
    {"updater.step.update", "sss"}, {"updater.step.done", "ssss"},
    {"preset.over_pQ", ""},         {"preset.over_sQ", ""},
    {"ir.overQ", ""},               {"ir.clearQ", ""},
    {"backup.overQ", ""},           {"backup.cancelQ", ""},
    {"backup.errorQ", "sd"},        {"restore.overQ", ""},
    {"restore.errorQ", "sd"},       {"savetolib.overQ", ""},
    {"preset.err.imp_pB", "s"},     {"preset.err.imp_sB", "ss"},
    {"preset.err.exp_pB", "s"},     {"preset.err.exp_sB", "ss"},
    {"preset.err.model.imp_pA", "s"}, {"preset.err.model.imp_pB", "s"},
    {"preset.err.model.imp_pC", "s"}, {"preset.err.model.imp_sA", "ss"},
    {"preset.err.model.imp_sB", "ss"}, {"ir.err.impB", "s"},
    {"ir.err.expB", "s"},
    // With a default in the code.
    {"dlgtitle.about", "s"},        {"dlgtitle.prefs", "s"},
    {"dlgtitle.update", "ss"},      {"updater.dlg", "s"},
    {"updater.status.update.prog", "f"},
    {"dlgtitle.backup", ""},        {"dlgtitle.restore", ""},
    {"dlgtitle.globaleq", ""},      {"dlgtitle.savetolib", ""},
    {"dlgtitle.file.backup", ""},   {"dlgtitle.file.imp_p", ""},
    {"dlgtitle.file.exp_p", ""},    {"dlgtitle.file.exp_pf", ""},
    {"dlgtitle.file.imp_s", ""},    {"dlgtitle.file.exp_s", ""},
    {"dlgtitle.file.imp_i", ""},    {"dlgtitle.file.exp_i", ""},
    {"dlgtitle.file.exp_if", ""},   {"device.status.conn", ""},
    {"device.status.none", ""},     {"device.status.inter", ""},
    {"updater.status.backup.start", ""}, {"updater.status.backup.done", ""},
    {"updater.status.backup.fail", ""},  {"updater.status.backup.faildlg", ""},
    {"updater.status.update.start", ""}, {"updater.status.update.resume", ""},
    {"updater.status.update.init", ""},  {"updater.status.update.ok", ""},
    {"updater.status.update.err", ""},   {"updater.status.update.suspend", ""},
    {"updater.status.reboot", ""},  {"updater.status.syncok", ""},
    {"updater.status.dl_start", ""}, {"updater.status.dl_ok", ""},
    {"updater.status.dl_fail", ""}, {"assign.table.block", ""},
    {"assign.table.param", ""},     {"assign.err.ss_bypass", ""},
    {"assign.err.set_b", ""},       {"assign.err.clear_b", ""},
    {"assign.err.set_c", ""},       {"assign.err.clear_c", ""},
    {"assign.err.clear_asns", ""},  {"signalflow.menu.bypass", ""},
    {"signalflow.menu.enable", ""}, {"signalflow.menu.bypass_a", ""},
    {"signalflow.menu.bypass_s", ""}, {"signalflow.menu.cut", ""},
    {"signalflow.menu.copy", ""},   {"signalflow.menu.paste", ""},
    {"signalflow.menu.clear", ""},  {"signalflow.err.clear", ""},
    {"signalflow.err.cut", ""},     {"signalflow.err.copy", ""},
    {"signalflow.err.paste", ""},   {"signalflow.err.bypass", ""},
    {"signalflow.err.move2", ""},   {"signalflow.undo.param", ""},
    {"signalflow.undo.model", ""},  {"signalflow.undo.device", ""},
    {"signalflow.undo.move", ""},   {"signalflow.undo.add", ""},
    {"signalflow.undo.paste", ""},  {"signalflow.undo.clear", ""},
    {"signalflow.undo.load", ""},   {"signalflow.undo.clearall", ""},
    {"signalflow.undo.hw", ""},     {"snapshot.menu.copy", ""},
    {"snapshot.menu.paste", ""},    {"snapshot.err.recall", ""},
    {"snapshot.err.copy", ""},      {"snapshot.err.paste", ""},
    {"snapshot.err.kasmo", ""},     {"edit.err.unit", ""},
    {"edit.err.late", ""},          {"preset.err.read", ""},
    {"eq.err.reset", ""},           {"tempo.menu.snap", ""},
    {"tempo.menu.preset", ""},      {"tempo.menu.global", ""},
    {"preset.menu.copy", ""},       {"preset.menu.paste", ""},
    {"preset.menu.rename", ""},     {"preset.menu.import", ""},
    {"preset.menu.export", ""},     {"preset.prog.stop", ""},
    {"preset.prog.save_s", ""},     {"preset.prog.load_s", ""},
    {"preset.err.imp_pA", ""},      {"preset.err.imp_sA", ""},
    {"preset.err.exp_pA", ""},      {"preset.err.exp_sA", ""},
    {"ir.menu.copy", ""},           {"ir.menu.paste", ""},
    {"ir.menu.rename", ""},         {"ir.menu.clear", ""},
    {"ir.menu.import", ""},         {"ir.menu.export", ""},
    {"ir.err.impA", ""},            {"ir.err.expA", ""},
    {"backup.invalid", ""},         {"backup.ok", ""},
    {"backup.stat.create", ""},     {"backup.stat.cancel", ""},
    {"restore.ok", ""},
};

// Goes through the whole list without stopping, so one run names each key that is wrong.
TEST(StringTables, EveryKeyHasATextWithItsArguments) {
    const JxVariant table = loadTable("appStrings_eng.json");
    for (const Key& k : kKeys) {
        const std::string text = lookup(table, k.key);
        // Needed beside the next check: a missing key gives "", which has no conversions and would
        // pass as a plain text with args "".
        EXPECT_FALSE(text.empty()) << k.key;
        EXPECT_EQ(k.args, conversions(text)) << k.key << ": " << text;
    }
    // The walk itself: an object is no text, nor is a path past a string.
    EXPECT_EQ("", lookup(table, "app"));
    // "app.quitQ" is a string, so the third part finds no dictionary to look in.
    EXPECT_EQ("", lookup(table, "app.quitQ.more"));
    // The leading dot makes the first part empty, and the walk stops before it looks at "app".
    EXPECT_EQ("", lookup(table, ".app"));
}

// Tests the reader itself, since a fault in conversions() could let wrong texts through the table
// test above.
TEST(StringTables, ConversionsAreReadAsPrintfReadsThem) {
    EXPECT_EQ("", conversions("100%% done"));
    // The precision is skipped and the "%%" after it adds nothing, which leaves the single f.
    EXPECT_EQ("f", conversions("(%.0f%% complete)"));
    EXPECT_EQ("sd", conversions("%s (code %d)"));
    // The plus is read as a flag. The letters of "st" come after the conversion has ended, so the
    // s is not taken for a string argument.
    EXPECT_EQ("d", conversions("%+d st"));
    EXPECT_EQ("?", conversions("50%"));
}

// The script walks the listed source folders and matches constants in .h files whose literal has
// three to six digits: -8212 is taken, -4 is not. The number as text, "-8212", must be a key of
// the table, with a text that is not empty and holds no percent sign. The table's keys are checked
// too: each must be a minus sign and digits.
TEST(StringTables, EveryStatusConstantHasAnErrorText) {
    // Status constants are k-names given a negative literal in the headers;
    // the toolkit's radio-button id base is no status.
    const char* script = R"PY(
import json, os, re, sys
root = sys.argv[1]
table = json.load(open(root + "/res/strings/appErrorStrings_eng.json"))
pat = re.compile(r"\b(k[A-Za-z0-9_]+)\s*=\s*(-\d{3,6})\b")
missing, found = [], 0
for top in ["corelib", "edlib", "devicepreset", "devicelib", "services", "editbuffer", "librarian", "app", "editor"]:
    for folder, _, files in os.walk(os.path.join(root, top)):
        for f in files:
            if not f.endswith(".h"):
                continue
            for name, value in pat.findall(open(os.path.join(folder, f), errors="replace").read()):
                found += 1
                text = table.get(value)
                if not isinstance(text, str) or not text or "%" in text:
                    missing.append("%s = %s (%s)" % (name, value, f))
bad_keys = [k for k in table if not re.fullmatch(r"-\d+", k)]
print("\n".join(missing + bad_keys) if missing or bad_keys else found)
sys.exit(1 if missing or bad_keys or found < 50 else 0)
)PY";
    // The script gets the source root, not the resource folder, because it reads the headers as
    // well as the table under res.
    const auto r = testsupport::runPython(script, testsupport::shellQuote(KASMO_SOURCE_DIR));
    // Finding fewer than 50 constants also fails, so a moved folder or a pattern that no longer
    // matches cannot pass by checking next to nothing. In that case the output is just the count.
    EXPECT_EQ(0, r.status) << r.output;
}

}  // namespace
