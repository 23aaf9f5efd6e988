#pragma once

// Colours, a draw-context owner and small helpers shared by the drawing and
// Xvfb tests, defined once so that their files can be compiled in one batch.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "xg/core/XGTypes.h"
#include "xg/graphics/XGMemoryDrawContext.h"

namespace xgtest {

inline const XGColor kBlack{0, 0, 0, 255};
inline const XGColor kWhite{255, 255, 255, 255};
inline const XGColor kNone{};

struct ContextDeleter {
    void operator()(XGDrawContext* dc) const { XGDestroyDrawContext(dc); }
};
using Context = std::unique_ptr<XGDrawContext, ContextDeleter>;

inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace xgtest
