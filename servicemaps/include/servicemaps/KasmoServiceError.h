#pragma once

#include <cstdint>

// Transport and unit status codes as the editor reports them (-8200 range).
// Pure; any thread. 0 and 1 pass unchanged; unknown codes become -8200.
int32_t mapServiceError(int32_t code);
