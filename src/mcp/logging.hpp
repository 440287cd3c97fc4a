#pragma once
// Log events of the MCP server: standard error, spdlog's full format without
// colour, the target `elvora_tools_mcp`, ERROR unless SPDLOG_LEVEL says more.
// Standard output is never written here: in standard-input mode it carries the
// protocol alone.

#include <memory>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

namespace elvora::mcp {

inline constexpr std::string_view LOG_TARGET = "elvora_tools_mcp";

// Installs the logger; a second call keeps the one already installed.
void setup_logging();

// The installed logger, or null before setup_logging.
std::shared_ptr<spdlog::logger> logger();

template <class... Args>
void log_at(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args) {
    if (auto log = logger()) {
        try {
            log->log(level, format, std::forward<Args>(args)...);
        } catch (...) {
            // Logging never ends the server.
        }
    }
}

// A warning that must be seen whatever the level filter says (the server is
// open to anyone who can reach it): written to the logger's sinks directly,
// in the same format as every other event.
void log_warn_unfiltered(std::string_view message);

template <class... Args>
void log_error(spdlog::format_string_t<Args...> format, Args&&... args) {
    log_at(spdlog::level::err, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(spdlog::format_string_t<Args...> format, Args&&... args) {
    log_at(spdlog::level::warn, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(spdlog::format_string_t<Args...> format, Args&&... args) {
    log_at(spdlog::level::info, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_debug(spdlog::format_string_t<Args...> format, Args&&... args) {
    log_at(spdlog::level::debug, format, std::forward<Args>(args)...);
}

}  // namespace elvora::mcp
