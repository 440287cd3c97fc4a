/*
 * Closes streamed replies into chat entries and shortens long text by character count, for the
 * one-line summaries of tool results.
 */
#include "tui/chat/app.hpp"

#include "tui/chat/code_points.hpp"

namespace elvora::tui {

void App::finish_streamed_reply(WallTime now) {
    // Waiting code points are appended as UTF-8 first, so text received but not yet revealed is
    // kept when a reply is cut short.
    for (char32_t c : pending_text) append_utf8(revealed_text, c);
    pending_text.clear();
    std::string text = std::move(revealed_text);
    // A moved-from string's contents are unspecified, so it is cleared explicitly for the next
    // reply.
    revealed_text.clear();
    if (!text.empty()) messages.push_back(ChatMessage{std::move(text), std::nullopt, now, ChatRole::Ivra});
}

void App::push_info_message(std::string text, WallTime now) {
    messages.push_back(ChatMessage{std::move(text), std::nullopt, now, ChatRole::Info});
}

void App::end_reply(WallTime now) {
    finish_streamed_reply(now);
    streaming = false;
    stopping = false;
    active_tool.reset();
    stream_started.reset();
}

std::string truncate_with_ellipsis(std::string_view text) {
    constexpr std::size_t kLimit = 80;
    std::size_t chars = 0;
    std::size_t cut = text.size();
    // Code points are counted by skipping continuation bytes, so the cut lands on a lead byte and
    // never splits a character; e.g. 81 two-byte characters give cut 160 and 160 bytes plus "...",
    // while exactly 80 come back unchanged.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
        if (chars == kLimit) {
            cut = i;
            break;
        }
        ++chars;
    }
    if (cut == text.size()) return std::string(text);
    std::string out(text.substr(0, cut));
    out += "...";
    return out;
}

}  // namespace elvora::tui
