#pragma once

#include <cstdint>

// One simple case-folding mapping: upper folds to lower.
struct JxCaseFoldPair {
    uint16_t upper;
    uint16_t lower;
};

// Ascending by upper, kJxCaseFoldPairCount entries followed by a {0, 0} end entry.
extern const JxCaseFoldPair kJxCaseFoldTable[];
extern const uint32_t kJxCaseFoldPairCount;
