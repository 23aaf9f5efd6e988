/*
 * Exercises the XML node tree by parsing text into nodes, building nodes by hand, writing them out
 * and comparing the results. Parsed trees come back through an owning pointer, so a test that
 * stops at a failed assertion still frees them. Round-trip tests write a tree to a buffer, parse
 * that buffer and walk both trees in step. Other tests pin the exact output layout, rejected
 * input, index and name limits, and parsing on parallel threads.
 */
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corelib/serialization/JxXmlNode.h"
#include "testsupport/TempFolder.h"
#include "buffer_text.h"

namespace {

JxBuffer buffer(const std::string& s) { return JxBuffer(s.data(), static_cast<uint32_t>(s.size())); }

// A failed parse is recorded but does not stop the caller, so callers assert the result before
// using it. The returned pointer owns the whole tree.
std::unique_ptr<JxXmlNode> parsed(const std::string& xml) {
    JxXmlNode* root = nullptr;
    EXPECT_TRUE(JxXmlNode::parse(buffer(xml), root)) << xml;
    return std::unique_ptr<JxXmlNode>(root);
}

std::string names(const JxXmlNode& node) {
    JxArray<JxString> out;
    // attributeNames must replace what the array held. If it appended, "stale;" would lead the
    // list and break the comparison with the literal "a;amp;b;empty;".
    out.append("stale");
    node.attributeNames(out);
    std::string s;
    for (uint32_t i = 0; i < out.count(); ++i)
        s += std::string(out.at(i).cString()) + ";";
    return s;
}

// Same names, attributes, texts, CDATA flags and children, recursively.
void expectSameTree(const JxXmlNode& a, const JxXmlNode& b, const std::string& path = "") {
    std::string here = path + "/" + a.name.cString();
    // Failures deep in the recursion are reported with their element path, such as
    // /root/cdata/nested.
    SCOPED_TRACE(here);
    EXPECT_STREQ(a.name.cString(), b.name.cString());
    EXPECT_STREQ(a.text.cString(), b.text.cString());
    EXPECT_EQ(a.textIsCData, b.textIsCData);
    // Names are compared before values because a missing attribute reads as an empty string: the
    // value loop alone would not notice a lost empty attribute, nor an extra one in b.
    EXPECT_EQ(names(a), names(b));
    for (auto it = a.attributes.begin(); !it.atEnd(); it.next())
        EXPECT_STREQ(b.attribute(it.key()).cString(), it.value().cString()) << it.key().cString();
    // The assertion leaves this level on a mismatch, so the loop below never indexes a child that
    // b lacks.
    ASSERT_EQ(a.children.count(), b.children.count());
    for (uint32_t i = 0; i < a.children.count(); ++i) {
        EXPECT_EQ(b.childAt(i)->parent, &b);
        expectSameTree(*a.childAt(i), *b.childAt(i), here);
    }
}

TEST(XmlNodeTree, ParseKeepsElementsAttributesAndTrimmedText) {
    auto root = parsed(
        "<?xml version=\"1.0\"?>\n"
        "<!-- layout -->\n"
        "<panl b=\"2\" a=\"1\" empty=\"\" amp=\"x &amp; &lt;y&gt;\">\n"
        "  <text>  a  <!-- cut -->\n\t b </text>\n"
        "  <?pi ignored?>\n"
        "  <imag src=\"k.png\"/>\n"
        "  <knob><![CDATA[ <raw> ]]></knob>\n"
        "</panl>\n");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->name.cString(), "panl");
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_STREQ(root->text.cString(), "");
    // The source order is b, a, empty, amp; names come back sorted.
    EXPECT_EQ(names(*root), "a;amp;b;empty;");
    EXPECT_STREQ(root->attribute("amp").cString(), "x & <y>");
    EXPECT_STREQ(root->attribute("empty").cString(), "");
    EXPECT_STREQ(root->attribute("missing").cString(), "");

    ASSERT_EQ(root->children.count(), 3u);
    EXPECT_STREQ(root->childAt(0)->text.cString(), "ab");   // pieces trimmed, then joined
    EXPECT_FALSE(root->childAt(0)->textIsCData);
    EXPECT_STREQ(root->childAt(1)->attribute("src").cString(), "k.png");
    // The spaces inside the CDATA section are trimmed like those of plain text.
    EXPECT_STREQ(root->childAt(2)->text.cString(), "<raw>");
    EXPECT_TRUE(root->childAt(2)->textIsCData);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(root->childAt(i)->parent, root.get());
}

TEST(XmlNodeTree, MalformedOrRootlessTextBuildsNoTree) {
    const char* cases[] = {
        "",
        "   ",
        "<?xml version=\"1.0\"?>",
        "just text",
        "<a><b></a>",
        "<a>",
        "<a x=\"1\" x=\"2\"/>",
        "<a/><b/>",
    };
    for (const char* xml : cases) {
        SCOPED_TRACE(xml);
        // The out pointer starts non-null, so finding null afterwards proves that parse cleared
        // it. The sentinel is on the stack and must not be deleted through that pointer.
        JxXmlNode sentinel("sentinel", nullptr);
        JxXmlNode* out = &sentinel;
        EXPECT_FALSE(JxXmlNode::parse(buffer(xml), out));
        EXPECT_EQ(out, nullptr);
    }
}

TEST(XmlNodeTree, WrittenDocumentHasTheLayoutReadersExpect) {
    std::unique_ptr<JxXmlNode> root(JxXmlNode::create("root"));
    root->attributes.getOrCreate("b") = "2";
    root->attributes.getOrCreate("a") = "1";
    root->text = "caption";
    root->addChild("child")->text = "leaf";
    JxBuffer out;
    // Earlier buffer content must be gone after the write; the exact comparison below would show a
    // leading "old".
    out.append("old", 3);
    ASSERT_TRUE(root->writeToBuffer(out));
    EXPECT_EQ(text(out),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<root a=\"1\" b=\"2\">\n"
              "caption\n"
              "  <child>leaf</child>\n"
              "</root>\n");
}

std::unique_ptr<JxXmlNode> awkwardTree() {
    std::unique_ptr<JxXmlNode> root(JxXmlNode::create("root"));
    // XML parsers turn a raw tab or newline in an attribute value into a space, so these survive
    // only if written as character references.
    root->attributes.getOrCreate("quote") = "\"it's\" <&> \t line\nbreak";
    root->attributes.getOrCreate("empty") = "";
    // Covers UTF-8 sequences of two, three and four bytes.
    root->attributes.getOrCreate("unicode") = "K\xC3\xA4smo \xE2\x82\xAC \xF0\x9F\x8E\xB8";
    root->text = "a < b & c";
    // Parsing trims plain whitespace, so text made only of blanks must be written in a form that
    // the reader keeps.
    root->addChild("blank")->text = "   ";
    root->addChild("tab")->text = " \t ";
    JxXmlNode* cdata = root->addChild("cdata");
    // A CDATA section ends at the first "]]>", so this text cannot be written as one unbroken
    // section.
    cdata->text = "x]]>y]]]>z <not a tag>";
    cdata->textIsCData = true;
    JxXmlNode* nested = cdata->addChild("nested");
    nested->addChild("leaf")->attributes.getOrCreate("v") = "";
    root->addChild("empty");
    return root;
}

TEST(XmlNodeTree, WriteThenReadGivesTheSameTree) {
    auto original = awkwardTree();
    JxBuffer xml;
    ASSERT_TRUE(original->writeToBuffer(xml));
    JxXmlNode* back = nullptr;
    ASSERT_TRUE(JxXmlNode::parse(xml, back)) << text(xml);
    std::unique_ptr<JxXmlNode> owned(back);
    expectSameTree(*original, *back);
}

TEST(XmlNodeTree, WrittenDocumentIsWellFormedForXmllint) {
    auto original = awkwardTree();
    JxBuffer xml;
    ASSERT_TRUE(original->writeToBuffer(xml));
    testsupport::TempFolder dir;
    dir.write("written.xml", text(xml));
    // A separate parser judges the output, since a round trip would also pass if writer and reader
    // shared a mistake.
    const int status = dir.run("xmllint --noout --nonet written.xml");
    EXPECT_EQ(status, 0) << text(xml);
}

TEST(XmlNodeTree, NamespacePrefixesSurviveAndAreDeclared) {
    auto root = parsed("<x:root xmlns:x=\"urn:k\" x:a=\"1\"><x:child/></x:root>");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->name.cString(), "x:root");
    EXPECT_STREQ(root->attribute("x:a").cString(), "1");
    EXPECT_STREQ(root->attribute("xmlns:x").cString(), "urn:k");
    EXPECT_STREQ(root->childAt(0)->name.cString(), "x:child");
    JxBuffer xml;
    ASSERT_TRUE(root->writeToBuffer(xml));
    expectSameTree(*root, *parsed(text(xml)));
}

TEST(XmlNodeTree, ChildrenAndNamesOutOfRange) {
    EXPECT_EQ(JxXmlNode::create(""), nullptr);
    std::unique_ptr<JxXmlNode> root(JxXmlNode::create("r"));
    EXPECT_EQ(root->addChild(""), nullptr);
    JxXmlNode* a = root->addChild("a");
    JxXmlNode* b = root->addChild("b");
    EXPECT_EQ(root->childAt(0), a);
    EXPECT_EQ(root->childAt(1), b);
    EXPECT_EQ(root->childAt(2), nullptr);
    // The largest index catches a bounds check that adds one and wraps to zero.
    EXPECT_EQ(root->childAt(static_cast<uint32_t>(-1)), nullptr);
    EXPECT_EQ(a->parent, root.get());
    // A node made directly does not join its parent.
    JxXmlNode loose("loose", root.get());
    EXPECT_EQ(root->children.count(), 2u);
    // A name emptied through the public field fails the write, not the reader.
    b->name = "";
    JxBuffer out;
    // The empty name is on a child, so the failure has to travel up to the root's result.
    EXPECT_FALSE(root->writeToBuffer(out));
}

TEST(XmlNodeTree, ParsesOnSeveralThreadsAtOnce) {
    std::string xml = "<root a=\"1\">";
    for (int i = 0; i < 50; ++i)
        xml += "<item n=\"" + std::to_string(i) + "\">text " + std::to_string(i) + "</item>";
    xml += "</root>";
    const int kThreads = 4;
    // Holds the threads until all four have arrived, so that their parses overlap.
    std::latch start(kThreads);
    // Each thread increments only its own element, so no lock is needed; the counts are read after
    // the joins.
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it; the other captures are
        // locals that outlive the joined threads.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < 50; ++round) {
                JxXmlNode* root = nullptr;
                if (JxXmlNode::parse(buffer(xml), root) && root->children.count() == 50 &&
                    root->childAt(49)->text == "text 49")
                    ++good[t];
                // A malformed parse in between exercises the error path too.
                JxXmlNode* bad = nullptr;
                JxXmlNode::parse(buffer("<broken"), bad);
                delete root;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(good[t], 50) << "thread " << t;
}

}  // namespace
