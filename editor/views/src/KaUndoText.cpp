/*
 * Turns the librarian's undo kind into the wording of the Undo and Redo menu items. undoMenuState
 * asks for the kind in the wanted direction, and undoName looks up its localized name.
 */
#include "KaUndoText.h"

#include "app/JxApp.h"
#include "app/JxViewController.h"
#include "edlib/presets/IJxEditorEdits.h"

namespace kaview {

JxString undoName(JxApp* app, int32_t kind) {
    struct Name {
        const char* key;
        const char* fallback;
    };
    // Indexed by kind - 1, so the order is fixed: kinds 4 and 10 both read "Move Item". The range
    // test below must match the number of entries.
    static const Name kNames[] = {{"signalflow.undo.param", "Set Parameter"},
                                  {"signalflow.undo.model", "Change Model"},
                                  {"signalflow.undo.device", "Set Device Setting"},
                                  {"signalflow.undo.move", "Move Item"},
                                  {"signalflow.undo.add", "Add Item"},
                                  {"signalflow.undo.paste", "Paste Item"},
                                  {"signalflow.undo.clear", "Remove Item"},
                                  {"signalflow.undo.load", "Load Preset"},
                                  {"signalflow.undo.clearall", "Clear All Blocks"},
                                  {"signalflow.undo.move", "Move Item"},
                                  {"signalflow.undo.hw", "All Hardware Changes"}};
    if (kind < 1 || kind > 11) return JxString("");
    const Name& n = kNames[kind - 1];
    return app ? app->localizedString(n.key, n.fallback) : JxString(n.fallback);
}

void undoMenuState(JxApp* app, IJxEditorEdits* librarian, bool redo, JxMenuItemState& state) {
    // A missing librarian counts as kind 0, which disables the item. With fallback names, redo of
    // kind 5 reads "&Redo Add Item".
    const int32_t kind = librarian ? librarian->undoOperationType(redo) : 0;
    state.enabled = kind != 0;
    state.text = kind != 0 ? JxString::formatted("%s%s", redo ? "&Redo " : "&Undo ", undoName(app, kind).cString())
                           : JxString(redo ? "Nothing to Redo" : "Nothing to Undo");
}

}  // namespace kaview
