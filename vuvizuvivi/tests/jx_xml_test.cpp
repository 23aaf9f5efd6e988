/*
 * Tests parsing XML into object trees, editing them and writing them back. The factory passed to
 * the parser decides what a tree keeps: full objects hold names, attributes and text, plain ones
 * only the nesting. The caller owns the root it receives, even when the status is an error,
 * because a partly built tree may come back. Results are compared through describe(), which
 * flattens a tree into one string, and written output goes through a memory file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "testsupport/TempFolder.h"
#include "vuvizuvivi/JxCoreStatus.h"
#include "vuvizuvivi/JxFile.h"
#include "vuvizuvivi/JxMemoryFile.h"
#include "vuvizuvivi/JxXMLFactoryFull.h"
#include "vuvizuvivi/JxXMLObjectFull.h"
#include "vuvizuvivi/JxXMLParser.h"
#include "testsupport/Joined.h"

using testsupport::TempFolder;

using namespace jxdrv;
using namespace jxdrv::jxcore;

namespace {
using Tree = std::unique_ptr<JxXMLObject>;

Tree parseFull(const std::string& doc, int32_t& status, bool keepText = true)
{
    // The factory may be local, as it is needed only while parsing; the finished tree outlives it.
    JxXMLFactoryFull factory;
    JxXMLObject* root = nullptr;
    status = parseXmlText(doc.data(), uint32_t(doc.size()), factory, &root, keepText, true);
    // Ownership is taken whatever the status says, so a partial tree is freed too.
    return Tree(root);
}

std::string written(JxXMLObject& root)
{
    JxMemoryFile f;
    f.open(false, 0, false, false);
    // The check also covers objects that write nothing, which still have to report success.
    EXPECT_EQ(root.write(&f, 0), kOk);
    int64_t size = 0;
    f.size(size);
    return std::string(reinterpret_cast<const char*>(f.data()), size_t(size));
}

// A structural summary: name, attributes, text and children, recursively.
std::string describe(const JxXMLObject& o)
{
    // Plain objects have a null name, which must not reach std::string.
    std::string s = o.name() ? o.name() : "?";
    for (uint32_t i = 0; i < o.attributeCount(); ++i) {
        JxStringEx n = o.attributeName(i);
        // Values can be looked up only by name, so each index is first turned into its name.
        s += testsupport::joined({" ", n.c_str(), "=", o.attributeValue(n.c_str()).c_str()});
    }
    s += testsupport::joined({" [", o.text().c_str(), "]"});
    for (uint32_t i = 0; i < o.count(); ++i)
        s += " (" + describe(*o.child(i)) + ")";
    return s;
}

// Has an independent parser judge the output, so that a mistake shared by our writer and reader
// cannot hide. The result is 0 for a well-formed document; the xmllint program must be installed.
int xmllint(const std::string& doc)
{
    TempFolder dir;
    dir.write("lint.xml", doc);
    return dir.run("xmllint --noout lint.xml");
}

// A factory that cannot make elements named "bad".
class PickyFactory : public JxXMLFactoryFull {
public:
    // Returning null is how a factory reports failure; other names go to the full factory.
    JxXMLObject* createObject(const char* name, const JxXMLAttributeMap* a,
                              JxXMLObject* parent) override
    {
        return std::string(name) == "bad" ? nullptr : JxXMLFactoryFull::createObject(name, a, parent);
    }
};

// A file that promises more bytes than it has.
class ShortFile : public JxMemoryFile {
public:
    int32_t size(int64_t& out) override
    {
        int32_t st = JxMemoryFile::size(out);
        // With 4 bytes stored, the size is given as 14.
        out += 10;
        return st;
    }
};
} // namespace

TEST(JxXML, AttributesAreOrderedByName)
{
    int32_t st = -1;
    // The source order is b, a, c, while the indices below follow the names.
    Tree t = parseFull("<r b='2' a='1' c=''/>", st);
    ASSERT_EQ(st, kOk);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name(), "r");
    EXPECT_EQ(t->attributeCount(), 3u);
    EXPECT_STREQ(t->attributeName(0).c_str(), "a");
    EXPECT_STREQ(t->attributeName(1).c_str(), "b");
    // An index equal to the count gives an empty name rather than an error.
    EXPECT_TRUE(t->attributeName(3).isEmpty());
    EXPECT_STREQ(t->attributeValue("b").c_str(), "2");
    // An empty attribute and a missing one both read as empty; only the count and the names tell
    // them apart.
    EXPECT_TRUE(t->attributeValue("c").isEmpty());
    EXPECT_TRUE(t->attributeValue("zz").isEmpty());
    EXPECT_EQ(t->parent(), nullptr);
}

TEST(JxXML, TextsGatherAllCharacterDataAndAreTrimmed)
{
    int32_t st = -1;
    Tree t = parseFull("<r>\n  <c>  in  c </c>\n  tail &amp; more\t<d/>\r\n end </r>", st);
    ASSERT_EQ(st, kOk);
    // The pieces before, between and after the children are joined first and trimmed once, so
    // white space inside the result stays.
    EXPECT_STREQ(t->text().c_str(), "tail & more\t\n end");   // XML reads CR LF as LF
    EXPECT_STREQ(t->child(0)->text().c_str(), "in  c");
    EXPECT_EQ(t->child(0)->parent(), t.get());

    Tree onlySpace = parseFull("<r>  \n <c/>\t </r>", st);
    ASSERT_EQ(st, kOk);
    EXPECT_TRUE(onlySpace->text().isEmpty());

    Tree noText = parseFull("<r>words</r>", st, false);
    ASSERT_EQ(st, kOk);
    EXPECT_TRUE(noText->text().isEmpty());
}

TEST(JxXML, PlainFactoryKeepsOnlyTheShape)
{
    JxXMLFactory plain;
    JxXMLObject* root = nullptr;
    std::string doc = "<a x='1'><b y='2'/><c><d/></c>text</a>";
    ASSERT_EQ(parseXmlText(doc.data(), uint32_t(doc.size()), plain, &root, true, true), kOk);
    Tree t(root);
    EXPECT_EQ(describe(*t), "? [] (? []) (? [] (? []))");
    EXPECT_EQ(t->attributeCount(), 0u);
    EXPECT_EQ(t->child(0)->attributeCount(), 0u);
    // Setting reports success but stores nothing, as the next check shows.
    EXPECT_EQ(t->setAttribute("k", "v"), 0);
    EXPECT_EQ(t->attributeCount(), 0u);
    EXPECT_EQ(written(*t), "");
}

TEST(JxXML, ExpatErrorsAreNotWellFormed)
{
    // Each entry breaks a different rule, among them no element at all, an unclosed one, a
    // repeated attribute, an undefined entity, an unknown encoding and a forbidden control
    // character.
    const char* docs[] = {
        "", "<a>", "<a></b>", "<a x='1' x='2'/>", "just text", "<a>&undefined;</a>",
        "<?xml version='1.0' encoding='no-such-encoding'?><a/>", "<a><b></a></b>", "<1a/>",
        "<a>\x01</a>",
    };
    for (const char* doc : docs) {
        // Starts as success, so a parser that forgot to set the status would fail the check.
        int32_t st = 0;
        Tree t = parseFull(doc, st);
        EXPECT_EQ(st, kXmlNotWellFormed) << doc;
    }
}

TEST(JxXML, SecondDocumentElementIsRefusedButTheFirstTreeKept)
{
    int32_t st = 0;
    Tree t = parseFull("<a><b/></a><c/>", st);
    EXPECT_EQ(st, kXmlNotWellFormed);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name(), "a");
    EXPECT_EQ(t->count(), 1u);
}

TEST(JxXML, FactoryFailureStopsWithItsStatus)
{
    PickyFactory picky;
    JxXMLObject* root = nullptr;
    std::string doc = "<a><ok/><bad/><late/></a>";
    // The status is that of the factory failure and not the one for bad XML, since the document
    // itself is well formed.
    EXPECT_EQ(parseXmlText(doc.data(), uint32_t(doc.size()), picky, &root, true, true),
              kOtherError);
    Tree t(root);
    ASSERT_NE(t, nullptr);
    // The count of 1 is the "ok" element: what was built before the failure is kept, and "late" is
    // never added.
    EXPECT_EQ(t->count(), 1u);   // nothing after the failure
}

TEST(JxXML, DeepNestingIsRefused)
{
    auto nested = [](uint32_t depth) {
        std::string s;
        for (uint32_t i = 0; i < depth; ++i)
            s += "<n>";
        for (uint32_t i = 0; i < depth; ++i)
            s += "</n>";
        return s;
    };
    int32_t st = -1;
    // The limit itself is still accepted; one level more is refused although the document is well
    // formed.
    Tree ok = parseFull(nested(kMaxXmlDepth), st);
    EXPECT_EQ(st, kOk);
    Tree deep = parseFull(nested(kMaxXmlDepth + 1), st);
    EXPECT_EQ(st, kXmlNotWellFormed);
}

TEST(JxXML, ChildIndexOutOfRangeThrows)
{
    JxXMLObjectFull o("x");
    try {
        o.child(0);
        FAIL() << "no exception";
    } catch (const JxXMLChildIndexError& e) {
        EXPECT_EQ(e.code(), -1);
    }
    // The test never deletes the child, so it relies on the parent owning it.
    o.addChild(new JxXMLObjectFull("y"));
    EXPECT_STREQ(o.child(0)->name(), "y");
    EXPECT_THROW(o.child(1), JxXMLChildIndexError);
}

TEST(JxXML, FullObjectEdits)
{
    JxXMLObjectFull o("e");
    EXPECT_EQ(o.setAttribute(nullptr, "v"), kOtherError);
    EXPECT_EQ(o.setAttribute("k", nullptr), kOtherError);
    EXPECT_EQ(o.setAttribute("k", "1"), kOk);
    EXPECT_EQ(o.setAttribute("k", "2"), kOk);   // replaces
    EXPECT_EQ(o.attributeCount(), 1u);
    EXPECT_STREQ(o.attributeValue("k").c_str(), "2");
    // Allocated here and not freed here: the object takes the map over. It replaces the whole set,
    // so "k" is gone and "m" is at index 0.
    auto* map = new JxXMLAttributeMap;
    (*map)[JxStringEx("m")] = JxStringEx("n");
    EXPECT_EQ(o.setAttributes(map), kOk);
    EXPECT_STREQ(o.attributeName(0).c_str(), "m");
    // Null stands for no attributes and is not an error, unlike a null name or value in
    // setAttribute().
    EXPECT_EQ(o.setAttributes(nullptr), kOk);
    EXPECT_EQ(o.attributeCount(), 0u);
    o.setText("  padded \n");
    EXPECT_STREQ(o.text().c_str(), "padded");
    o.setText(nullptr);
    EXPECT_TRUE(o.text().isEmpty());
}

TEST(JxXML, WritesWellFormedDocumentsThatReadBackTheSame)
{
    JxXMLObjectFull empty("x");
    // An element without content is written as a start and end pair, not in the short form.
    EXPECT_EQ(written(empty), "<x></x>");

    int32_t st = -1;
    // Mixes what a writer must escape or encode: markup characters, both kinds of quote, a line
    // break, a two-byte letter and characters above 0xFFFF.
    Tree t = parseFull(
        "<back-end id='a&lt;b' note='say \"hi\" &amp; it&apos;s - ok'>"
        "<dev ProductId='0x4247'>t&lt;1&gt; &amp; caf\xC3\xA9 - x</dev><empty/>"
        "<multi-line>a&#10;b</multi-line><wide v='&#x2DE3D;'>&#x1F600;</wide></back-end>",
        st);
    ASSERT_EQ(st, kOk);
    std::string out = written(*t);
    // Searching backwards from position 0 can match only at the very start, so this means "begins
    // with". It also shows that "<" is escaped again and that nothing precedes the root.
    EXPECT_EQ(out.rfind("<back-end id=\"a&lt;b\" note=", 0), 0u) << out;
    EXPECT_NE(out.find("</back-end>"), std::string::npos);
    EXPECT_EQ(xmllint(out), 0) << out;

    Tree back = parseFull(out, st);
    ASSERT_EQ(st, kOk) << out;
    EXPECT_EQ(describe(*back), describe(*t));
}

TEST(JxXML, ShortWritesAreReported)
{
    JxXMLObjectFull o("x");
    JxMemoryFile readOnly;
    readOnly.open(true, 0, false, false);
    // A read-only file accepts 0 bytes, and the writer must turn that short count into a status.
    EXPECT_EQ(o.write(&readOnly, 0), kWriteFault);
    o.setAttribute("a", "b");
    EXPECT_EQ(o.write(&readOnly, 0), kWriteFault);
    EXPECT_EQ(o.write(nullptr, 0), kBadPath);
}

TEST(JxXML, ParsesFiles)
{
    JxXMLFactoryFull factory;
    JxXMLObject* root = nullptr;
    EXPECT_EQ(parseXmlFile(nullptr, factory, &root, true, true), kBadPath);

    JxFile config(KASMO_TEST_DATA_DIR "/jxconfig_sample.xml");
    // The caller opens the file; the parser is handed one that is ready to read.
    ASSERT_EQ(config.open(true, 0, false, false), kOk);
    ASSERT_EQ(parseXmlFile(&config, factory, &root, true, true), kOk);
    // Taken over before root is used for the next parse, which overwrites the pointer.
    Tree t(root);
    EXPECT_EQ(describe(*t), "jxconfig [] "
                            "(device ProductId=0x4247 library=VuvizuviviKasmoBackEnd []) "
                            "(device ProductId=0x424B library=VuvizuviviKasmoBackEnd "
                            "[wireless & wired])");

    JxFile latin(KASMO_TEST_DATA_DIR "/latin1.xml");
    ASSERT_EQ(latin.open(true, 0, false, false), kOk);
    ASSERT_EQ(parseXmlFile(&latin, factory, &root, true, true), kOk);
    Tree l(root);
    EXPECT_STREQ(l->text().c_str(), "Caf\xC3\xA9");   // converted from the declared encoding

    ShortFile lying;
    lying.open(false, 0, false, false);
    lying.write("<a/>", 4);
    // Writing left the position at 4, so it is moved back for the parser to find the data.
    lying.seek(0, IJxFile::kFromStart);
    // The 4 bytes are a complete document, yet the parse fails because fewer bytes arrived than
    // the size promised.
    EXPECT_EQ(parseXmlFile(&lying, factory, &root, true, true), kReadFault);
    // Until this call root still pointed at the tree owned by l, so a failed parse has to clear
    // it.
    EXPECT_EQ(root, nullptr);
}
