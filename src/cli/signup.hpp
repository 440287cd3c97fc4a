#pragma once
// `signup`: announces the sign-up page and opens it in the browser.

#include <string_view>

#include "cli/skill_install.hpp"

namespace elvora::cli {

// The system's URL opener on Linux.
inline constexpr std::string_view DEFAULT_LAUNCHER = "/usr/bin/xdg-open";

// The sign-up address, fixed at build time (CMake cache variable ELVORA_SIGNUP_URL).
std::string_view signup_url();

// Runs `launcher` (an absolute path, no shell, no PATH search) with `address` as its
// only argument and its standard streams on /dev/null, and waits for it.
// Succeeds exactly when it exits with status 0. Fails with the OS error text when it
// cannot be started, else with "Launcher {} failed with {}".
ExtrasResult launch(std::string_view launcher, std::string_view address);

// Writes "Opening <address> in your browser...\n" through `write_stderr`
// (a failed write ends with "failed printing to stderr: {}" and nothing is started),
// then opens the sign-up address with `launcher`.
ExtrasResult signup(const TextWriter& write_stderr, std::string_view launcher = DEFAULT_LAUNCHER);

}  // namespace elvora::cli
