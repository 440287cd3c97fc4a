#pragma once
// The failure of a command that works on files and processes: the message the
// user sees and the operating-system error beneath it, when there is one.

#include <optional>
#include <string>

#include "core/text.hpp"

namespace elvora::cli {

struct ChainedError {
    std::string message;
    std::optional<std::string> cause;
};

using elvora::os_error_text;

}  // namespace elvora::cli
