#pragma once
// /copy on a desktop session: the text goes to the system clipboard through
// wl-copy (Wayland), xclip or xsel (X11), found by absolute path in the
// standard directories only and run with an argument vector, no shell. With
// no desktop session or no such tool, the caller falls back to asking the
// terminal (OSC 52).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvora::tui {

inline const std::vector<std::string> kClipboardToolDirectories = {"/usr/bin", "/bin", "/usr/local/bin"};
// A tool that neither reads its input nor ends within this time has failed.
inline constexpr std::chrono::seconds kClipboardToolDeadline{5};

struct ClipboardSession {
    bool wayland = false;  // WAYLAND_DISPLAY set and not empty
    bool x11 = false;      // DISPLAY set and not empty
};

ClipboardSession clipboard_session_from_environment();

struct ClipboardCommand {
    std::vector<std::string> argv;  // argv[0] is an absolute path
};

// The first tool of the session that exists as an executable file in one of
// `directories` (in that order): wl-copy under Wayland, then xclip and xsel
// under X11.
std::optional<ClipboardCommand> find_clipboard_command(const ClipboardSession& session,
                                                       const std::vector<std::string>& directories);

// Runs the command with `text` on its standard input and its output
// discarded; the failure's text, or nothing when it exited with status 0.
std::optional<std::string> run_clipboard_command(const ClipboardCommand& command, std::string_view text,
                                                 std::chrono::milliseconds deadline = kClipboardToolDeadline);

}  // namespace elvora::tui
