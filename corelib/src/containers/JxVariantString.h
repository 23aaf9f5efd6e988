#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "corelib/containers/JxSmallBlock.h"
#include "corelib/text/JxString.h"

// The string object of a type-10 variant. A variant never changes its string,
// so copies of the variant share the object and count their shares: a copied
// key costs one atomic increment, and dropping a copy one decrement, rather
// than a block each way. The count is atomic because a copy may be handed to
// another thread while the original stays.
struct JxVariantString final : JxString {
    JX_SMALL_BLOCK_NEW(JxVariantString)
    JxVariantString() = default;
    explicit JxVariantString(const JxString& text) : JxString(text) {}
    explicit JxVariantString(const char* text) : JxString(text) {}

    // Another holder of this object; returns it.
    JxVariantString* share() noexcept {
        shares_.fetch_add(1, std::memory_order_relaxed);
        return this;
    }
    // Drops one holder; the last deletes the object (null is ignored).
    static void drop(JxString* text) noexcept {
        if (!text) return;
        auto* s = static_cast<JxVariantString*>(text);
        if (s->shares_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        s->JxVariantString::~JxVariantString();
        JxVariantString::operator delete(s, sizeof(JxVariantString));
    }

private:
    std::atomic<int32_t> shares_{1};
};
