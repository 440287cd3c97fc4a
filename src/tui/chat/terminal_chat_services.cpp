/*
 * Carries out the chat's services on the real system: wall time from the system clock, history
 * appended to a file, clipboard copies through a desktop tool when one is found or else through a
 * terminal escape sequence, and the bell.
 */
#include "tui/chat/terminal_chat_services.hpp"

#include <chrono>

#include <openssl/evp.h>

#include "tui/chat/clipboard_command.hpp"
#include "tui/chat/history_file.hpp"

namespace elvora::tui {

std::string clipboard_sequence(std::string_view text) {
    // Leaves room for the base64 text plus the NUL that EVP_EncodeBlock writes: 5 bytes take
    // 4*((5+2)/3) = 8 characters, so 9 are reserved.
    std::string encoded(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Trimmed to the count EVP_EncodeBlock returns, which leaves out the NUL.
    encoded.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    // An OSC 52 sequence for the c (clipboard) selection, ended by BEL.
    return "\x1b]52;c;" + encoded + "\x07";
}

WallTime TerminalChatServices::wall_now() const {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Flooring keeps the nanoseconds in [0, 1e9) before the epoch too: -1.5 s becomes -2 s plus
    // 500000000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return WallTime{seconds.count(), static_cast<std::uint32_t>(nanos.count())};
}

void TerminalChatServices::save_history_entry(std::string_view entry) { append_history(history_file_, entry); }

std::optional<std::string> TerminalChatServices::copy_to_clipboard(std::string_view text) {
    // A desktop session's own tool reaches the system clipboard whatever the
    // terminal allows; elsewhere (a remote shell, a console) only the
    // terminal can.
    if (const auto command = find_clipboard_command(clipboard_session_from_environment(), kClipboardToolDirectories))
        return run_clipboard_command(*command, text);
    // The encoder counts in int; terminals refuse far less anyway.
    constexpr std::size_t kLargest = 64U << 20;
    // 64 << 20 is 67108864 bytes, whose base64 text of about 89 million characters still fits in
    // an int.
    if (text.size() > kLargest) return "text too large for the terminal clipboard";
    if (auto error = terminal_.write_raw(clipboard_sequence(text))) return error.message();
    return std::nullopt;
}

void TerminalChatServices::ring_bell() { (void)terminal_.write_raw("\x07"); }

}  // namespace elvora::tui
