/*
 * Checks who deletes a view controller's root widget, how the view's appear, disappear and close
 * hooks are ordered, and how a menu command travels through child controllers. Helper widgets and
 * controllers write to flags, logs and counters owned by each test, so deletions and calls can be
 * checked afterwards. Notifications are passed to the controllers directly or raised through a
 * selector widget, with no window needed.
 */
#include "app/JxViewController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xg/widgets/XGPanelWidget.h"

namespace {

XGWidget* panel(uint32_t id) { return new XGPanelWidget(id, XGRect{0, 0, 10, 10}, XGColor{}, nullptr); }

// A widget that reports its own deletion.
class TrackedPanel : public XGPanelWidget {
public:
    // The flag must outlive the widget, since the destructor writes through the pointer.
    TrackedPanel(uint32_t id, bool* deleted) : XGPanelWidget(id, XGRect{0, 0, 10, 10}, XGColor{}, nullptr), deleted_(deleted) {}
    ~TrackedPanel() override { *deleted_ = true; }

private:
    bool* deleted_;
};

class HookController : public JxViewController {
public:
    // Passes ownership of the root to the base class. The shared log holds the names of several
    // controllers, which makes the order between them visible.
    HookController(std::vector<std::string>* log, std::string name, XGWidget* root)
        : JxViewController(nullptr, root, true), log_(log), name_(std::move(name)) {}
    void viewWillAppear() override { log_->push_back(name_ + " willAppear"); }
    void viewDidAppear() override { log_->push_back(name_ + " didAppear"); }
    void viewWillDisappear() override { log_->push_back(name_ + " willDisappear"); }
    void viewDidDisappear() override { log_->push_back(name_ + " didDisappear"); }
    void viewClosed() override { log_->push_back(name_ + " closed"); }

private:
    std::vector<std::string>* log_;
    std::string name_;
};

TEST(ViewControllerTest, RootOwnershipAndWidgetLookup) {
    bool ownedDeleted = false, insertedDeleted = false;
    {
        JxViewController owner(nullptr, new TrackedPanel(1, &ownedDeleted), true);
        XGPanelWidget* found = nullptr;
        // The lookup below starts at the root and finds this child by id; an unknown id also
        // resets the pointer to null.
        owner.rootWidget()->addChild(panel(5), false);
        EXPECT_TRUE(owner.getWidget(found, 5));
        EXPECT_NE(found, nullptr);
        EXPECT_FALSE(owner.getWidget(found, 6));
        EXPECT_EQ(found, nullptr);
    }
    EXPECT_TRUE(ownedDeleted);
    XGWidget* host = panel(100);
    {
        auto* root = new TrackedPanel(2, &insertedDeleted);
        JxViewController c(nullptr, root, true);
        // Having a parent outweighs the ownership flag: the controller leaves the root alone when
        // it goes, and deleting the host deletes it. Otherwise the widget would be deleted twice.
        host->addChild(root, false);   // reparented: now the host's
    }
    EXPECT_FALSE(insertedDeleted);
    delete host;
    EXPECT_TRUE(insertedDeleted);
    // No root (a layout that did not load): lookups fail, nothing to delete.
    JxViewController empty(nullptr, "missing.xml");
    // A non-null start value that is never dereferenced, so the null afterwards shows that a
    // failed lookup writes the pointer even without a root.
    XGPanelWidget* found = reinterpret_cast<XGPanelWidget*>(&empty);
    EXPECT_FALSE(empty.getWidget(found, 1));
    EXPECT_EQ(found, nullptr);
}

TEST(ViewControllerTest, PortDetachingFromTheRootClosesTheView) {
    std::vector<std::string> log;
    HookController c(&log, "c", panel(1));
    XGWidget* root = c.rootWidget();
    root->addChild(panel(2), false);
    // Children pass their notifications along too, so the controller must compare the sender with
    // its root before it closes.
    c.onWidgetNotify(kXGNotifyPortDetaching, root->childAt(0), nullptr, nullptr);   // not from the root
    EXPECT_TRUE(log.empty());
    c.onWidgetNotify(kXGNotifyPortDetaching, root, nullptr, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"c closed"}));
    EXPECT_EQ(c.rootWidget(), nullptr);
    delete root;   // the controller forgot it without deleting it
}

TEST(ViewControllerTest, TabsSwitchWithTheirHooks) {
    // Declared before the controllers, so it outlives them and their hooks can write to it up to
    // the end.
    std::vector<std::string> log;
    JxTabViewController tabs(nullptr, panel(1), true);
    XGWidget* selector = panel(2);
    tabs.rootWidget()->addChild(selector, false);
    // The range 0 to 1 gives the selector two positions, which is the number of tabs it can serve.
    selector->setRange(0, 1, false);
    tabs.setTabSelector(selector);
    auto* a = new HookController(&log, "a", panel(10));
    auto* b = new HookController(&log, "b", panel(11));
    tabs.addChild(a);
    tabs.addChild(b);
    JxArray<JxViewController*> three;
    three.append(a);
    three.append(b);
    three.append(a);
    // A refused list leaves no trace in the log, as the exact comparison after the accepted one
    // shows.
    EXPECT_FALSE(tabs.setViewControllers(three));   // selector holds two
    JxArray<JxViewController*> two;
    two.append(a);
    two.append(b);
    // The first tab becomes active at once and gets its appear hooks. The second is hidden without
    // any hook, as it was never shown.
    ASSERT_TRUE(tabs.setViewControllers(two));
    EXPECT_EQ(tabs.activeTab(), a);
    EXPECT_EQ(log, (std::vector<std::string>{"a willAppear", "a didAppear"}));
    EXPECT_TRUE(a->rootWidget()->isVisible(false));
    EXPECT_FALSE(b->rootWidget()->isVisible(false));
    log.clear();
    // The change reaches the tabs controller as a notification. The old tab's two hooks finish
    // before the new tab's first one, so hooks may rely on one active tab at a time.
    selector->setValueNotify(1, false, true);
    EXPECT_EQ(log, (std::vector<std::string>{"a willDisappear", "a didDisappear", "b willAppear", "b didAppear"}));
    log.clear();
    // The same tab still goes through a full cycle, so its hooks must cope with running again
    // without a real change.
    tabs.onWidgetNotify(kXGNotifyValueByProgram, selector, nullptr, nullptr);   // the same tab again
    EXPECT_EQ(log, (std::vector<std::string>{"b willDisappear", "b didDisappear", "b willAppear", "b didAppear"}));
}

TEST(ViewControllerTest, MenuCommandsStopAtTheFirstTaker) {
    // Counts how often it is asked through a pointer, so the numbers stay readable without access
    // to the controller.
    struct Answering : JxViewController {
        Answering(int* asked, bool answer) : JxViewController(nullptr, nullptr, false), asked_(asked), answer_(answer) {}
        bool handleMenuCommand(int32_t, JxMenuItemState*) override { ++*asked_; return answer_; }
        int* asked_;
        bool answer_;
    };
    int first = 0, second = 0, third = 0;
    JxViewController top(nullptr, nullptr, false);
    EXPECT_FALSE(top.handleMenuCommand(1, nullptr));
    // Children are asked in the order they were added: the first declines, the second takes the
    // command, and the third must not see it.
    top.addChild(new Answering(&first, false));
    top.addChild(new Answering(&second, true));
    top.addChild(new Answering(&third, true));
    EXPECT_TRUE(top.handleMenuCommand(1, nullptr));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(third, 0);
}

}  // namespace
