/*
 * Creates, copies, moves and frees the heap groups that a group dictionary holds as raw pointers,
 * with freeGroups deleting those a dictionary already holds.
 */
#include "PresetGroups.h"

#include <memory>

void freeGroups(JxEdLibPresetV5::GroupDictionary& groups) {
    for (auto it = groups.begin(); !it.atEnd(); it.next()) {
        delete it.value();
        it.value() = nullptr;
    }
    groups.clear();
}

void copyGroups(JxEdLibPresetV5::GroupDictionary& dst, const JxEdLibPresetV5::GroupDictionary& src) {
    // Without this check the groups would be freed before they are copied.
    if (&dst == &src) return;
    freeGroups(dst);
    for (auto it = src.begin(); !it.atEnd(); it.next()) {
        auto copy = std::make_unique<JxEdLibParamGroup>(*it.value());
        // The unique_ptr lets go only after the insertion, so an exception there still frees the
        // copy.
        dst.getOrCreate(it.key(), copy.get());
        copy.release();
    }
}

void moveGroups(JxEdLibPresetV5::GroupDictionary& dst, JxEdLibPresetV5::GroupDictionary& src) {
    if (&dst == &src) return;
    freeGroups(dst);
    dst.swapWith(src);
}

JxEdLibParamGroup& groupFor(JxEdLibPresetV5::GroupDictionary& groups, const JxVariant& key,
                            int32_t version) {
    auto it = groups.find(key);
    if (!it.atEnd()) return *it.value();
    auto group = std::make_unique<JxEdLibParamGroup>(version);
    JxEdLibParamGroup* raw = group.get();
    groups.getOrCreate(key, raw);
    group.release();
    return *raw;
}
