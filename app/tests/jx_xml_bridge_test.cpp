// The XML bridge's statuses and copies, and loading layouts through the
// widget factory.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/JxXGWidgetFactory.h"
#include "app/JxXmlBridge.h"
#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"
#include "xg/widgets/XGWidget.h"

namespace {

// A file that can't be opened reads as an empty string, so a check that some text is absent would
// pass on it. Pair such a check with one for text that must be present.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(XmlBridge, LoadAndSaveStatuses) {
    testsupport::TempFolder folder("bridge");
    const std::string good = folder.path() + "/good.xml", bad = folder.path() + "/bad.xml";
    // Each stream is a temporary that ends with its statement, which closes and flushes the file
    // before the bridge opens it.
    std::ofstream(good) << "<a x=\"1\"><b>text</b></a>";
    std::ofstream(bad) << "<a><b></a>";
    std::ofstream(folder.path() + "/empty.xml") << "";
    JxXmlBridge bridge;
    const struct { std::string path; int status; } cases[] = {
        {good, 0}, {bad, JxXmlBridge::kNotXml}, {folder.path() + "/empty.xml", JxXmlBridge::kNotXml},
        {folder.path() + "/missing.xml", JxXmlBridge::kUnreadable}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Starts as a non-null dummy, so the null check below proves that a failed load clears the
        // pointer itself.
        XGSElement root = reinterpret_cast<XGSElement>(1);
        EXPECT_EQ(bridge.loadDocument(c.path.c_str(), &root), c.status);
        EXPECT_EQ(root == nullptr, c.status != 0);
        // Runs for the failed rows too, so freeDocument has to accept null.
        bridge.freeDocument(root);
    }
    // Saving over a longer file leaves only the new document, which an
    // outside reader takes as well-formed.
    std::ofstream(good) << std::string(4000, ' ') << "<old/>";
    XGSElement doc = bridge.createElement("layout");
    bridge.addChildElement(doc, "panel_widget", "inner");
    ASSERT_EQ(bridge.saveDocument(good.c_str(), doc), 0);
    const std::string written = slurp(good);
    EXPECT_EQ(written.find("old"), std::string::npos);
    EXPECT_NE(written.find("<panel_widget>inner</panel_widget>"), std::string::npos);
    // xmllint writes its complaints to stderr; 2>&1 brings them into the output printed on
    // failure. The tool must be installed for this to pass.
    const auto lint = testsupport::runCommand("xmllint --noout " + testsupport::shellQuote(good) + " 2>&1");
    EXPECT_EQ(lint.status, 0) << lint.output;
    // Saving creates no parent folders. The failed save leaves the document with the caller, who
    // still frees it.
    EXPECT_EQ(bridge.saveDocument((folder.path() + "/no/such/folder.xml").c_str(), doc), JxXmlBridge::kUnreadable);
    bridge.freeDocument(doc);
}

TEST(XmlBridge, CutCopiesAreNotTerminatedAndNullNodesReadEmpty) {
    JxXmlBridge bridge;
    XGSElement root = bridge.createElement("root");
    bridge.setText(root, "abcdef");
    // The length includes the terminator: six letters and one zero byte make 7.
    EXPECT_EQ(bridge.getTextLength(root), 7);
    char buffer[8];
    // The filler makes a stray terminator visible: had the 3-byte copy written a zero at index 3,
    // the "abcx" comparison would fail.
    std::memset(buffer, 'x', sizeof buffer);
    bridge.getText(root, buffer, 3);
    EXPECT_EQ(std::string(buffer, 4), "abcx");   // exactly 3 bytes, no terminator
    bridge.getText(root, buffer, bridge.getTextLength(root));
    EXPECT_STREQ(buffer, "abcdef");
    // Lengths are in bytes: a two-byte letter counts twice.
    XGSElement umlaut = bridge.addChildElement(root, "u", "\xc3\x84mp");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xa4 escape.
    bridge.setAttribute(umlaut, "id", "\xc3\xa4" "b");
    // Two bytes for the first letter, one each for m and p, one for the terminator: 5. The
    // attribute below is 2 + 1 + 1 = 4.
    EXPECT_EQ(bridge.getTextLength(umlaut), 5);
    EXPECT_EQ(bridge.getAttributeLength(umlaut, "id"), 4);
    bridge.getText(umlaut, buffer, bridge.getTextLength(umlaut));
    EXPECT_STREQ(buffer, "\xc3\x84mp");
    bridge.getAttribute(umlaut, "id", buffer, bridge.getAttributeLength(umlaut, "id"));
    EXPECT_STREQ(buffer, "\xc3\xa4" "b");
    bridge.setAttribute(root, "name", "first");
    bridge.setAttribute(root, "name", "");       // an empty value keeps the old one
    bridge.setAttribute(root, "", "ignored");
    // "first" and its terminator; 1 here would mean the empty value had replaced it.
    EXPECT_EQ(bridge.getAttributeLength(root, "name"), 6);
    // An absent attribute measures as an empty string, so the length alone can't tell the two
    // apart.
    EXPECT_EQ(bridge.getAttributeLength(root, "absent"), 1);
    bridge.getAttribute(root, "name", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "first");
    EXPECT_STREQ(bridge.getName(nullptr), "");
    EXPECT_EQ(bridge.getTextLength(nullptr), 1);
    EXPECT_EQ(bridge.getChildCount(nullptr), 0);
    EXPECT_EQ(bridge.createElement(""), nullptr);
    EXPECT_EQ(bridge.addChildElement(nullptr, "a", nullptr), nullptr);
    EXPECT_EQ(bridge.addChildElement(root, "", nullptr), nullptr);
    // freeDocument on a child leaves the tree alone; on the root frees it all.
    XGSElement child = bridge.addChildElement(root, "child", "t");
    bridge.freeDocument(child);
    // The umlaut element and the new child. The root's own text and the refused additions above
    // don't count.
    ASSERT_EQ(bridge.getChildCount(root), 2);
    EXPECT_EQ(bridge.getChild(root, 1), child);
    EXPECT_EQ(bridge.getParent(child), root);
    EXPECT_EQ(bridge.getChild(root, 2), nullptr);
    EXPECT_EQ(bridge.getChild(root, -1), nullptr);
    bridge.freeDocument(root);   // LeakSanitizer checks the subtree went too
}

TEST(WidgetFactory, LoadsLayoutsAndReportsTheBridgeStatus) {
    testsupport::TempFolder folder("layouts");
    std::ofstream(folder.path() + "/ok.xml")
        << "<xg><panel_widget id=\"dlg1\" width=\"200\" height=\"100\">"
           "<pushbutton_widget id=\"okay\" left=\"10\" top=\"10\" width=\"80\" height=\"24\"/></panel_widget></xg>";
    std::ofstream(folder.path() + "/broken.xml") << "<xg><panel_widget>";
    // A folder with a trailing separator and a name with a leading one still join once.
    JxStockWidgetFactory factory(JxString((folder.path() + "/").c_str()));
    const struct { const char* name; int32_t status; bool widget; } cases[] = {
        {"ok.xml", 0, true}, {"/ok.xml", 0, true}, {"missing.xml", JxXmlBridge::kUnreadable, false},
        {"broken.xml", JxXmlBridge::kNotXml, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as neither success nor an expected result, so the rows expecting 0 prove that
        // loadLayout writes the status on success as well.
        int32_t status = 1;
        XGWidget* root = factory.loadLayout(c.name, nullptr, &status);
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(root != nullptr, c.widget);
        if (root) {
            // An id is its four characters packed with the first in the highest byte: d 64, l 6C,
            // g 67, 1 31. The match also shows that the returned root is the panel, not the
            // enclosing xg element.
            EXPECT_EQ(root->getId(), 0x646C6731u);   // "dlg1"
            EXPECT_NE(root->findChild(0x6F6B6179u, true), nullptr);
            // The caller owns the returned widget.
            delete root;
        }
    }
    // The status pointer is optional; without it, failure shows only as the null result.
    EXPECT_EQ(factory.loadLayout("missing.xml", nullptr, nullptr), nullptr);
}

}  // namespace
