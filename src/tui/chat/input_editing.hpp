#pragma once
// Editing the input line: the Emacs, Vi insert and Vi normal key tables, the
// word motions, history browsing, pasting and Enter.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tui/chat/app.hpp"
#include "tui/chat/chat_services.hpp"
#include "tui/terminal/event.hpp"

namespace elvora::tui {

// The Unicode White_Space set.
bool is_white_space(char32_t c);

std::size_t word_forward(std::u32string_view input, std::size_t cursor);
std::size_t word_backward(std::u32string_view input, std::size_t cursor);
std::size_t word_end(std::u32string_view input, std::size_t cursor);

// Each gives the characters that become the input, or nothing.
std::optional<std::u32string> history_prev(App& app);
std::optional<std::u32string> history_next(App& app);

// A key press that the keys of every mode (Ctrl+C, Ctrl+O, Ctrl+R, Esc while
// a reply streams) did not take, by the current mode's table.
void handle_key(App& app, const term::KeyEvent& key, ChatServices& services);

// Bracketed paste: inserted as it is, line ends as line feeds.
void handle_paste(App& app, std::string_view text);

// Tab: the next completion candidate replaces the input.
void complete_input(App& app);

// Enter: a slash command runs, a prompt is queued for the next reply.
void submit_input(App& app, ChatServices& services);

}  // namespace elvora::tui
