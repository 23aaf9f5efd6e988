#pragma once

#include "corelib/containers/JxBuffer.h"

// The built-in preset form a new preset starts from: sections 7, 0, 1, 3,
// 4, 2, 5, 6 and 10 (no uuid table). Built once on first use (thread-safe),
// then shared read-only for the life of the program.
const JxBuffer& defaultPresetForm();
