#include "mcp/logging.hpp"

#include <mutex>
#include <string>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace elvora::mcp {

void setup_logging() {
    static std::mutex setup;
    std::lock_guard lock(setup);
    const std::string name(LOG_TARGET);
    if (spdlog::get(name)) return;
    try {
        // The plain (uncoloured) sink: no colour codes whatever the terminal.
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        auto log = std::make_shared<spdlog::logger>(name, std::move(sink));
        log->set_pattern("%+");  // the full format: time, target, level, message
        log->set_level(spdlog::level::err);
        log->flush_on(spdlog::level::trace);
        spdlog::register_logger(log);
        // Applied after registration so that SPDLOG_LEVEL can name the target or set a global level.
        spdlog::cfg::load_env_levels();
    } catch (const spdlog::spdlog_ex&) {
        // Already registered by someone else: that logger stays in force.
    }
}

void log_warn_unfiltered(std::string_view message) {
    auto log = logger();
    if (!log) return;
    try {
        if (log->should_log(spdlog::level::warn)) {
            log->warn("{}", message);
            return;
        }
        const spdlog::details::log_msg event(log->name(), spdlog::level::warn, message);
        for (const auto& sink : log->sinks()) {
            sink->log(event);
            sink->flush();
        }
    } catch (...) {
        // Logging never ends the server.
    }
}

std::shared_ptr<spdlog::logger> logger() { return spdlog::get(std::string(LOG_TARGET)); }

}  // namespace elvora::mcp
