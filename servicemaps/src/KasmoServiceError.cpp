/*
 * Folds status codes into the editor's codes with a single switch; several inputs share a result,
 * so the mapping cannot be reversed: -116, -32 and -6 all become -8216.
 */
#include "servicemaps/KasmoServiceError.h"

int32_t mapServiceError(int32_t code) {
    switch (code) {
    case 0: return 0;
    case 1: return 1;
    case -2002: return -8214;
    case -2001: return -8601;
    case -2000: return -8600;
    case -1000: return -8213;
    case -116: case -32: case -6: return -8216;
    case -101: return -8218;
    case -47: return -8206;
    case -45: case -44: case -43: return -8209;
    case -31: case -13: case -9: return -2;
    case -30: case -3: return -4;
    case -28: return -8212;
    case -19: return -8611;
    case -7: return -8201;
    case -2: return -3;
    default: return -8200;
    }
}
