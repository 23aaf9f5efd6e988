/*
 * Checks the message box rules without a display: the tables of buttons and answers, the layout
 * arithmetic in dialog units, the registry of open boxes and the file filter parser. The registry
 * tests run against a fake host that hands out made-up box handles and notes what is created,
 * destroyed and enabled. A test shows a box, asks the registry for its handle, and feeds commands
 * or close requests back with that handle. Answers then arrive at a recording delegate, so both
 * what is reported and what is left out can be compared.
 */
#include "app/dialogs/McMessageBox.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace McDialog;

// Handles are counted up and never dereferenced, so each box gets a new value and a stale handle
// cannot match a later box. That lets the tests send commands to a box that is gone.
class FakeHost : public IMessageBoxHost {
public:
    void* createBox(const MessageBoxRequest& request, const MessageBoxLayout& layout) override {
        if (failNext) {
            // Fails one creation only; the flag clears itself, and nothing is recorded for the
            // failed box.
            failNext = false;
            return nullptr;
        }
        void* box = reinterpret_cast<void*>(++next);
        open[box] = request.checkBoxChecked;
        lastLayout = layout;
        disabled.push_back(request.owner);
        return box;
    }
    void destroyBox(void* box) override {
        // Fails the test when a box is destroyed twice or was never created.
        EXPECT_EQ(open.erase(box), 1u);
        destroyed.push_back(box);
    }
    void enableOwner(OwnerWindow owner) override { enabled.push_back(owner); }
    // Answers false once the box is destroyed, so the registry has to read the tick before it
    // calls destroyBox. Testing count first keeps operator[] from adding an entry for an unknown
    // box.
    bool isCheckBoxChecked(void* box) override { return open.count(box) && open[box]; }

    bool failNext = false;
    uintptr_t next = 0x100;
    std::map<void*, bool> open;
    std::vector<void*> destroyed;
    std::vector<OwnerWindow> disabled, enabled;
    MessageBoxLayout lastLayout;
};

struct Answer {
    int32_t id, result;
    bool checked;
    void* data;
    // data is compared as a pointer: the delegate must get back the very address given to show.
    bool operator==(const Answer& o) const { return id == o.id && result == o.result && checked == o.checked && data == o.data; }
};

class Recorder : public IMsgBoxCompletionDelegate {
public:
    void msgBoxCompleted(int32_t id, int32_t result, bool checked, void* data) override {
        answers.push_back({id, result, checked, data});
    }
    std::vector<Answer> answers;
};

MessageBoxRequest request(OwnerWindow owner, int32_t set) {
    MessageBoxRequest r;
    r.owner = owner;
    r.title = "Kasmo Edit";
    r.text = "Question?";
    r.buttonSet = set;
    return r;
}

TEST(MessageBoxTest, ButtonSetsAndTheirAnswers) {
    // results runs parallel to ids: in set 3 the buttons 6, 7, 2 answer 2, 3, 1. A close of -1
    // marks a set that closing does not answer.
    struct Case { int32_t set; std::vector<int32_t> ids; int32_t enter, escape; std::vector<int32_t> results; int32_t close; };
    const Case cases[] = {
        {0, {1}, 1, 1, {0}, 0},
        {1, {1, 2}, 1, 2, {0, 1}, 1},
        {2, {6, 7}, 6, 7, {2, 3}, -1},
        {3, {6, 7, 2}, 6, 2, {2, 3, 1}, 1},
        {4, {4, 2}, 4, 2, {4, 1}, 1},
        {5, {2, 4, 11}, 11, 2, {1, 4, 5}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(buttonIds(c.set), c.ids);
        EXPECT_EQ(enterControl(c.set), c.enter);
        EXPECT_EQ(escapeControl(c.set), c.escape);
        for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(resultForControl(c.ids[i], c.set), c.results[i]);
        EXPECT_EQ(resultForClose(c.set), c.close);
    }
    // Answers for ids outside the set's own buttons. Control 1 depends on the set: 0 in set 0 but
    // 4 in set 4. The unknown id 42 answers 1 here.
    EXPECT_EQ(resultForControl(1, 4), 4);
    EXPECT_EQ(resultForControl(5, 0), 0);
    EXPECT_EQ(resultForControl(10, 1), 4);
    EXPECT_EQ(resultForControl(42, 1), 1);
    EXPECT_EQ(iconId(1), 32515);
    EXPECT_EQ(iconId(2), 32513);
    EXPECT_EQ(iconId(3), 32514);
    EXPECT_EQ(iconId(9), 32516);
    EXPECT_STREQ(buttonLabel(11), "C&ontinue");
}

TEST(MessageBoxTest, LayoutFollowsTheFormulas) {
    // One short line, OK alone: the text is centred on the icon.
    MessageBoxLayout l = layoutMessageBox(request(nullptr, 0), TextMeasure{1, 100, 8});
    EXPECT_EQ(l.text, (DialogRect{32, 17, 100, 8}));
    EXPECT_EQ(l.white, (DialogRect{0, 0, 145, 42}));
    EXPECT_EQ(l.width, 145);
    EXPECT_EQ(l.height, 67);
    ASSERT_EQ(l.buttons.size(), 1u);
    EXPECT_EQ(l.buttons[0].second, (DialogRect{97, 48, 44, 13}));
    // Narrow text under three buttons: the buttons set the width.
    MessageBoxRequest r = request(nullptr, 5);
    r.withCheckBox = true;
    // Three buttons need 3 * 49 - 29 = 118, more than the text's 20, so the width is 118 + 45 =
    // 163. Four lines end at 13 + 32 = 45, the check box starts one line lower at 53 and is two
    // lines high, and 6 more give 75. The buttons stand 49 apart, at 17, 66 and 115.
    l = layoutMessageBox(r, TextMeasure{4, 20, 8});
    EXPECT_EQ(l.text, (DialogRect{32, 13, 118, 32}));
    EXPECT_EQ(l.checkBox, (DialogRect{32, 53, 118, 16}));
    EXPECT_EQ(l.white.height, 75);
    EXPECT_EQ(l.width, 163);
    EXPECT_EQ(l.height, 100);
    ASSERT_EQ(l.buttons.size(), 3u);
    EXPECT_EQ(l.buttons[0], (std::pair<int32_t, DialogRect>{2, {17, 81, 44, 13}}));
    EXPECT_EQ(l.buttons[2], (std::pair<int32_t, DialogRect>{11, {115, 81, 44, 13}}));
    // Empty text: no lines.
    l = layoutMessageBox(request(nullptr, 1), TextMeasure{0, 0, 8});
    // A height of 0 is still centred: 13 + 16 / 2 = 21. The white part stays at 42 because its
    // bottom never counts as less than 29.
    EXPECT_EQ(l.text, (DialogRect{32, 21, 69, 0}));
    EXPECT_EQ(l.white.height, 42);
}

TEST(MessageBoxTest, AnswersAreReportedOnceAndEachBoxRemovesOnlyItsOwnEntry) {
    FakeHost host;
    Recorder rec;
    MessageBoxRegistry boxes(&host);
    OwnerWindow a = reinterpret_cast<void*>(0xA), b = reinterpret_cast<void*>(0xB);
    int data = 0;
    MessageBoxRequest withCheck = request(a, 3);
    withCheck.withCheckBox = true;
    withCheck.checkBoxChecked = true;
    ASSERT_TRUE(boxes.show(withCheck, {1, 50, 8}, 7, &rec, &data));
    ASSERT_TRUE(boxes.show(request(b, 0), {1, 50, 8}, 8, &rec, nullptr));
    void* boxA = boxes.boxOf(a);
    void* boxB = boxes.boxOf(b);
    boxes.command(boxA, 3);    // not a button
    boxes.command(boxA, 9);
    EXPECT_TRUE(rec.answers.empty());
    boxes.command(boxA, 7);    // No
    // The tick comes through as true, which this host reports only while the box is still open.
    EXPECT_EQ(rec.answers, (std::vector<Answer>{{7, 3, true, &data}}));
    EXPECT_FALSE(boxes.isOpen(a));
    EXPECT_TRUE(boxes.isOpen(b));   // the other owner's box stays
    boxes.command(boxA, 6);    // a box that is gone answers nothing more
    EXPECT_EQ(rec.answers.size(), 1u);
    boxes.closeRequested(boxB);
    EXPECT_EQ(rec.answers.back(), (Answer{8, 0, false, nullptr}));
    EXPECT_TRUE(host.open.empty());
    // Each owner is enabled exactly once, in the order the boxes were answered.
    EXPECT_EQ(host.enabled, (std::vector<OwnerWindow>{a, b}));
}

TEST(MessageBoxTest, YesNoRefusesOnlyTheUsersClose) {
    FakeHost host;
    Recorder rec;
    MessageBoxRegistry boxes(&host);
    OwnerWindow a = reinterpret_cast<void*>(0xA);
    ASSERT_TRUE(boxes.show(request(a, 2), {1, 50, 8}, 1, &rec, nullptr));
    void* box = boxes.boxOf(a);
    // Set 2 has -1 as its close result, so the request is dropped and the box stays.
    boxes.closeRequested(box);
    boxes.command(box, 2);   // Cancel is no answer to Yes/No
    EXPECT_TRUE(boxes.isOpen(a));
    int called = 0;
    boxes.close(a, [&] { ++called; });
    EXPECT_FALSE(boxes.isOpen(a));
    EXPECT_TRUE(host.open.empty());
    EXPECT_EQ(called, 1);
    EXPECT_TRUE(rec.answers.empty());   // closed by the program: not reported
    boxes.close(a, [&] { ++called; });  // nothing open: the callback still runs
    EXPECT_EQ(called, 2);
}

TEST(MessageBoxTest, ASecondBoxForAnOwnerClosesTheFirstUnreported) {
    FakeHost host;
    Recorder rec;
    MessageBoxRegistry boxes(&host);
    OwnerWindow a = reinterpret_cast<void*>(0xA);
    ASSERT_TRUE(boxes.show(request(a, 1), {1, 50, 8}, 1, &rec, nullptr));
    void* first = boxes.boxOf(a);
    ASSERT_TRUE(boxes.show(request(a, 0), {1, 50, 8}, 2, &rec, nullptr));
    EXPECT_NE(boxes.boxOf(a), first);
    // Exactly one box is destroyed at this point, so the replacement is still open.
    EXPECT_EQ(host.destroyed, (std::vector<void*>{first}));
    EXPECT_TRUE(rec.answers.empty());
    host.failNext = true;
    // The earlier box is closed even though its successor cannot be created, so the owner ends up
    // with none.
    EXPECT_FALSE(boxes.show(request(a, 0), {1, 50, 8}, 3, &rec, nullptr));
    EXPECT_FALSE(boxes.isOpen(a));   // the failed box left no entry
}

TEST(MessageBoxTest, ADelegateMayOpenTheNextBoxForTheSameOwner) {
    FakeHost host;
    MessageBoxRegistry boxes(&host);
    OwnerWindow a = reinterpret_cast<void*>(0xA);
    // Calls show from inside the completion call, while the registry is still handling the first
    // box's command. Only id 1 opens another box, so answering the second would end the chain.
    struct Chain : IMsgBoxCompletionDelegate {
        MessageBoxRegistry* boxes;
        OwnerWindow owner;
        void msgBoxCompleted(int32_t id, int32_t, bool, void*) override {
            if (id == 1) boxes->show(request(owner, 0), {1, 50, 8}, 2, this, nullptr);
        }
    } chain;
    chain.boxes = &boxes;
    chain.owner = a;
    ASSERT_TRUE(boxes.show(request(a, 0), {1, 50, 8}, 1, &chain, nullptr));
    boxes.command(boxes.boxOf(a), 1);
    EXPECT_TRUE(boxes.isOpen(a));   // the new box survives the old one's removal
    EXPECT_EQ(host.open.size(), 1u);
}

TEST(MessageBoxTest, FileFilters) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Names and patterns alternate between the bars, and the empty part at the end closes the
    // list.
    EXPECT_EQ(parseFileFilter("Presets (*.cvx)|*.cvx|All files|*.*||"),
              (Pairs{{"Presets (*.cvx)", "*.cvx"}, {"All files", "*.*"}}));
    // The empty part after *.a ends the list early, so the B pair is not read.
    EXPECT_EQ(parseFileFilter("A|*.a||B|*.b||"), (Pairs{{"A", "*.a"}}));
    // A name without a pattern yields no pair, while a missing end mark, as in the next check,
    // does no harm.
    EXPECT_EQ(parseFileFilter("Dangling|"), Pairs{});
    EXPECT_EQ(parseFileFilter("A|*.a"), (Pairs{{"A", "*.a"}}));
    EXPECT_EQ(parseFileFilter(""), Pairs{});
    EXPECT_EQ(parseFileFilter(nullptr), Pairs{});
}

}  // namespace
