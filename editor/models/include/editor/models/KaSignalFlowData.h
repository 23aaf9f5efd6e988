#pragma once

// The editor's picture of the preset's signal flow: input, ten block slots,
// output, each with what the signal-flow screen shows and lets the user do.
// A view model only: it reads the editor librarian and never writes the
// preset. Clones serve as drag previews and for deriving the one librarian
// move that turns the real layout into a preview. UI thread only.

#include <cstdint>

#include "corelib/containers/JxArray.h"
#include "corelib/text/JxString.h"
#include "editor/models/KaModelCatalog.h"

class IKaEditorHost;
class IJxEditorEdits;
class IJxUnitState;

// The assignment data as the flow reads it; absent until the application
// has one, and a test stands in for it here.
class IKaSignalFlowAssignments {
public:
    virtual ~IKaSignalFlowAssignments() = default;
    // The switch index of the first assignment of (group, parameter), 0 when none.
    virtual uint8_t switchForParam(const JxString& group, const char* param) = 0;
};

class KaSignalFlowData {
public:
    struct SFObj {
        int32_t kind = -1;        // 0 input, 1 output, 2 block
        JxString key;
        uint32_t position = 0xFFFFFFFFu;
        int32_t route = 0;
        bool bypassed = false;
        bool canBypass = false;
        uint8_t bypassSwitch = 0;
        bool bypassAssignable = false;
        bool canClear = false;
        bool snapshotBypass = false;
        KaModelCatalog::ModelObj* model = nullptr;   // the catalogue's, not owned

        void assign(const SFObj& other) { *this = other; }
        // The model's category (its owner subcategory's parent), or null.
        const KaModelCatalog::CategoryObj* category() const;
        // -1 for input and output; 0 to 5 the special categories, 6 ordinary blocks.
        int32_t categoryIndex() const;
        // No model, no category, or the "None" category.
        bool isEmpty() const;
    };

    struct MoveOperation {
        JxString key;
        int32_t slot = 0;
        bool after = false;
    };

    static constexpr int kSlots = 10;

    explicit KaSignalFlowData(IKaEditorHost* app);
    ~KaSignalFlowData();
    KaSignalFlowData(const KaSignalFlowData&) = delete;
    KaSignalFlowData& operator=(const KaSignalFlowData&) = delete;

    // Where the reads go: the librarian's roles (by default the
    // application's), the catalogue and the assignment data. Clones share them.
    void setSources(IJxUnitState* state, IJxEditorEdits* edits, KaModelCatalog* catalog,
                    IKaSignalFlowAssignments* assignments);

    IKaEditorHost* application() const { return app_; }
    KaSignalFlowData* clone() const;
    SFObj* find(const JxString& key);
    SFObj* input() { return &input_; }
    SFObj* output() { return &output_; }
    SFObj* slot(int32_t index) const { return index >= 0 && index < kSlots ? blocks_[index] : nullptr; }
    void blocks(JxArray<SFObj*>& out) const;

    void reload();
    void readObject(SFObj* obj, bool reloadModel);
    bool moveToPosition(SFObj* obj, int32_t target, bool before);
    bool moveBlock(SFObj* obj, int32_t target, bool before);
    void rebuildChain();
    SFObj* previousInChain(const SFObj* obj) const;
    SFObj* nextInChain(const SFObj* obj) const;
    // this: the target layout; current: the preset's; dragged: of this layout.
    bool computeMoves(KaSignalFlowData* current, SFObj* dragged, JxArray<MoveOperation>& out);

private:
    struct Node {
        Node* prev;
        Node* next;
        SFObj* obj;
    };
    IJxUnitState* unitState() const;
    IJxEditorEdits* edits() const;
    void clearChain();
    const Node* nodeOf(const SFObj* obj) const;

    IKaEditorHost* app_;
    SFObj input_;
    SFObj output_;
    SFObj* blocks_[kSlots] = {};
    Node* head_ = nullptr;
    bool ownSources_ = false;
    IJxUnitState* state_ = nullptr;
    IJxEditorEdits* edits_ = nullptr;
    KaModelCatalog* catalog_ = nullptr;
    IKaSignalFlowAssignments* assignments_ = nullptr;
};
