#include <cstdlib>

#include <gtest/gtest.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>

#include "mcp/logging.hpp"

namespace elvora::mcp {
namespace {

TEST(McpLogging, ASecondStartKeepsTheInstalledLogger) {
    spdlog::drop(std::string(LOG_TARGET));
    // Installed by an earlier start (or by the host): the set-up leaves it in force.
    auto earlier = std::make_shared<spdlog::logger>(std::string(LOG_TARGET), std::make_shared<spdlog::sinks::null_sink_mt>());
    earlier->set_level(spdlog::level::trace);
    spdlog::register_logger(earlier);
    setup_logging();
    EXPECT_EQ(logger(), earlier);
    EXPECT_EQ(logger()->level(), spdlog::level::trace);

    spdlog::drop(std::string(LOG_TARGET));
    setup_logging();
    auto installed = logger();
    ASSERT_NE(installed, nullptr);
    if (std::getenv("SPDLOG_LEVEL") == nullptr) EXPECT_EQ(installed->level(), spdlog::level::err);
    setup_logging();
    EXPECT_EQ(logger(), installed);
    spdlog::drop(std::string(LOG_TARGET));
}

// The open-door warning of a non-loopback bind gets past the default ERROR
// filter, once, and an ordinary warning still does not.
TEST(McpLogging, AnUnfilteredWarningPassesTheDefaultFilterAsOneLine) {
    spdlog::drop(std::string(LOG_TARGET));
    std::ostringstream out;
    auto log = std::make_shared<spdlog::logger>(std::string(LOG_TARGET), std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
    log->set_pattern("[%l] %v");
    log->set_level(spdlog::level::err);
    spdlog::register_logger(log);
    log_warn("held back");
    log_warn_unfiltered("no authentication");
    EXPECT_EQ(out.str(), "[warning] no authentication\n");
    spdlog::drop(std::string(LOG_TARGET));
}

}  // namespace
}  // namespace elvora::mcp
