/*
 * Pairs each of two picture sizes with externally defined bytes and a length in static records,
 * and gives null for other sizes.
 */
#include "resources/KaAppIcon.h"

extern const unsigned char kKaAppIcon16[];
extern const std::size_t kKaAppIcon16Size;
extern const unsigned char kKaAppIcon48[];
extern const std::size_t kKaAppIcon48Size;

const KaAppIconImage* kaAppIcon(int size) {
    static const KaAppIconImage small{16, kKaAppIcon16, kKaAppIcon16Size};
    static const KaAppIconImage large{48, kKaAppIcon48, kKaAppIcon48Size};
    if (size == 16) return &small;
    if (size == 48) return &large;
    return nullptr;
}
