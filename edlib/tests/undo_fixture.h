#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "undo_fakes.h"

namespace undo_test {

// A manager wired to a real notification centre, a recording librarian and
// (optionally) a scripted delegate. Posts are counted from after creation.
class UndoFixture : public ::testing::Test {
protected:
    void SetUp() override { centre.addObserver(&changes, "UndoBuffer_Changed", nullptr); }
    void TearDown() override { centre.removeObserver(&changes, "UndoBuffer_Changed", nullptr); }

    JxEdLib_UndoMgr& make(IUndoDelegate* delegate = nullptr) {
        mgr = std::make_unique<JxEdLib_UndoMgr>(delegate, &centre);
        changes.posts = 0;
        return *mgr;
    }

    // A committed parameter edit of block0.gain from `from` to `to`.
    void paramEdit(float from, float to, uint32_t flags = 0) {
        mgr->beginRecord(JxEdLib_UndoMgr::kSetParameter,
                         dict({{"dsp", int32_t(0)}, {"group", "block0"}, {"paramID", "gain"},
                               {"flags", flags}, {"undoValue", from}}));
        mgr->commitRecord(JxVariant(to));
    }

    JxEdLibNotificationCenter centre;
    ChangeCounter changes;
    RecordingLibrarian lib;
    std::unique_ptr<JxEdLib_UndoMgr> mgr;
};

}  // namespace undo_test
