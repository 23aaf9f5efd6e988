#pragma once

namespace platform::detail {

// refuseRealTimeForTesting's setting, for every raise of the library.
bool realTimeRefusedForTesting();

}  // namespace platform::detail
