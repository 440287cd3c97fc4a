/*
 * Turns key presses and pastes into changes to the App's input line, cursor, scroll position,
 * history position and key mode. It also turns a submitted line into either a slash command or a
 * pending chat request. handle_key sends vi normal mode to handle_normal_key and every other mode
 * to handle_insert_key. Both handlers reach submit_input on Enter. submit_input clears the line,
 * then either runs run_slash_command or records history, appends the user message and sets up the
 * request and streaming state. The cursor is an index into app.input: 0 to size in insert modes,
 * on a character in normal mode. history_index is empty except while browsing, and saved_input
 * holds the line that was being typed.
 */
#include "tui/chat/input_editing.hpp"

#include <algorithm>
#include <limits>

#include "core/utf8.hpp"
#include "tui/chat/code_points.hpp"
#include "tui/chat/history_file.hpp"
#include "tui/chat/slash_commands.hpp"

namespace elvora::tui {

using term::Key;
using term::KeyEvent;
using term::KeyModifiers;

// The same code points as Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Skips the rest of the current word, then the spaces after it. "ab  cd" with the cursor at 0
// gives 4; the result is at most size.
std::size_t word_forward(std::u32string_view input, std::size_t cursor) {
    std::size_t i = std::min(cursor, input.size());
    while (i < input.size() && !is_white_space(input[i])) ++i;
    while (i < input.size() && is_white_space(input[i])) ++i;
    return i;
}

// Steps over spaces backwards, then to the start of that word. In "ab  cd", cursor 6 gives 4 and
// cursor 4 gives 0; cursors 0 and 1 give 0.
std::size_t word_backward(std::u32string_view input, std::size_t cursor) {
    cursor = std::min(cursor, input.size());
    if (cursor <= 1) return 0;
    std::size_t i = cursor - 1;
    while (i > 0 && is_white_space(input[i])) --i;
    while (i > 0 && !is_white_space(input[i - 1])) --i;
    return i;
}

// Moves to the last character of the next word end, as vi's e does. In "ab cd", cursor 0 gives 1
// and cursor 1 gives 4. A cursor on or past the last character stays where it is.
std::size_t word_end(std::u32string_view input, std::size_t cursor) {
    if (input.empty()) return 0;
    if (cursor + 1 >= input.size()) return cursor;
    std::size_t i = cursor + 1;
    while (i < input.size() && is_white_space(input[i])) ++i;
    while (i + 1 < input.size() && !is_white_space(input[i + 1])) ++i;
    return std::min(i, input.size() - 1);
}

// The first step saves the line being typed and jumps to the newest entry. At the oldest entry it
// returns nothing, so the input is left as it was. Entries are stored escaped and unescaped here.
std::optional<std::u32string> history_prev(App& app) {
    if (app.history.empty()) return std::nullopt;
    if (app.history_index) {
        if (*app.history_index == 0) return std::nullopt;
        --*app.history_index;
    } else {
        app.saved_input = app.input;
        app.history_index = app.history.size() - 1;
    }
    return load_history_entry(app.history[*app.history_index]);
}

// Stepping past the newest entry ends browsing and gives back the saved line.
std::optional<std::u32string> history_next(App& app) {
    if (!app.history_index) return std::nullopt;
    if (*app.history_index + 1 < app.history.size()) {
        ++*app.history_index;
        return load_history_entry(app.history[*app.history_index]);
    }
    app.history_index.reset();
    return app.saved_input;
}

namespace {

// PageUp and PageDown use kPageLines; Ctrl-U and Ctrl-D in normal mode use kHalfPageLines.
constexpr std::uint64_t kPageLines = 10;
constexpr std::uint64_t kHalfPageLines = 15;

// scroll_offset counts lines up from the bottom. It saturates instead of wrapping, and any scroll
// up stops following new output.
void scroll_up(App& app, std::uint64_t lines) {
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - app.scroll_offset;
    app.scroll_offset += std::min(lines, room);
    app.follow = false;
}

void scroll_down(App& app, std::uint64_t lines) {
    // Reaching the bottom turns following back on: offset 4 scrolled down by 10 becomes 0 with
    // follow set.
    if (app.scroll_offset <= lines) app.follow = true;
    app.scroll_offset -= std::min(lines, app.scroll_offset);
}

// Requires cursor <= input.size().
void insert_at_cursor(App& app, char32_t c) {
    app.input.insert(app.input.begin() + static_cast<std::ptrdiff_t>(app.cursor), c);
    ++app.cursor;
}

void replace_input(App& app, std::u32string chars) {
    app.input = std::move(chars);
    app.cursor = app.input.size();
}

// Normal mode keeps the cursor on a character.
void replace_input_on_last(App& app, std::u32string chars) {
    app.input = std::move(chars);
    // Five characters put the cursor on index 4; an empty line puts it at 0.
    app.cursor = app.input.empty() ? 0 : app.input.size() - 1;
}

bool plain(const KeyEvent& key, Key k) { return key.is(k); }

void handle_insert_key(App& app, const KeyEvent& key, ChatServices& services) {
    // Returns before the reset at the end, so completion_index survives and the next Tab moves on
    // to the next candidate.
    if (key.is(Key::Tab)) {
        complete_input(app);
        return;
    }
    const bool is_char = key.key == Key::Char &&
                         (key.modifiers == KeyModifiers::None || key.modifiers == KeyModifiers::Shift);
    // Any key handled below, other than Tab, ends a completion cycle; unknown keys leave it as it
    // is.
    bool known = true;
    if (plain(key, Key::Enter)) {
        // Reset here because this branch returns before the common reset.
        app.completion_index.reset();
        submit_input(app, services);
        return;
    } else if (key.is(Key::Enter, KeyModifiers::Shift) || key.is(Key::Enter, KeyModifiers::Alt)) {
        // Shift- or Alt-Enter adds a line break instead of submitting.
        insert_at_cursor(app, U'\n');
    } else if (is_char) {
        insert_at_cursor(app, key.ch);
        // Editing ends history browsing, so the next Up saves this text and starts again from the
        // newest entry. Pure cursor moves keep the browsing position.
        app.history_index.reset();
    } else if (plain(key, Key::Backspace)) {
        if (app.cursor > 0) {
            app.input.erase(app.cursor - 1, 1);
            --app.cursor;
        }
        app.history_index.reset();
    } else if (plain(key, Key::Delete)) {
        if (app.cursor < app.input.size()) app.input.erase(app.cursor, 1);
        app.history_index.reset();
    } else if (plain(key, Key::Left)) {
        if (app.cursor > 0) --app.cursor;
    } else if (plain(key, Key::Right)) {
        if (app.cursor < app.input.size()) ++app.cursor;
    } else if (key.is(Key::Left, KeyModifiers::Alt)) {
        app.cursor = word_backward(app.input, app.cursor);
    } else if (key.is(Key::Right, KeyModifiers::Alt)) {
        app.cursor = word_forward(app.input, app.cursor);
    } else if (plain(key, Key::Home) || key.is_char(U'a', KeyModifiers::Control)) {
        app.cursor = 0;
    } else if (plain(key, Key::End) || key.is_char(U'e', KeyModifiers::Control)) {
        app.cursor = app.input.size();
    } else if (key.is_char(U'k', KeyModifiers::Control)) {
        app.input.erase(app.cursor);
    } else if (key.is_char(U'u', KeyModifiers::Control)) {
        app.input.erase(0, app.cursor);
        app.cursor = 0;
    } else if (key.is_char(U'w', KeyModifiers::Control)) {
        // Ctrl-W deletes from the start of the word before the cursor up to the cursor.
        const std::size_t start = word_backward(app.input, app.cursor);
        app.input.erase(start, app.cursor - start);
        app.cursor = start;
    } else if (plain(key, Key::Up)) {
        if (auto chars = history_prev(app)) replace_input(app, std::move(*chars));
    } else if (plain(key, Key::Down)) {
        if (auto chars = history_next(app)) replace_input(app, std::move(*chars));
    } else if (plain(key, Key::PageUp)) {
        scroll_up(app, kPageLines);
    } else if (plain(key, Key::PageDown)) {
        scroll_down(app, kPageLines);
    } else if (plain(key, Key::Esc)) {
        // Esc does something only in vi insert mode; in Emacs mode it is still counted as handled.
        // Stepping left keeps the cursor on a character: at the end of "abc", cursor 3 becomes 2.
        if (app.key_mode == KeyMode::ViInsert) {
            app.key_mode = KeyMode::ViNormal;
            if (app.cursor > 0) --app.cursor;
        }
    } else {
        known = false;
    }
    if (known) app.completion_index.reset();
}

// The register holds UTF-8. The cursor lands on the last inserted character: "ab" with the cursor
// at 1, register "xy" and p gives "abxy" with the cursor at 3. The position is clamped, so p on an
// empty line inserts at 0.
void put_register(App& app, std::size_t at) {
    const std::u32string chars = to_code_points(app.yank_register);
    if (chars.empty()) return;
    at = std::min(at, app.input.size());
    app.input.insert(at, chars);
    app.cursor = at + chars.size() - 1;
}

void handle_normal_key(App& app, const KeyEvent& key, ChatServices& services) {
    // Any key clears a pending d or y. Only a second d or y acts; any other key just cancels the
    // operator and is dropped.
    if (const auto op = std::exchange(app.pending_operator, std::nullopt)) {
        if (*op == U'd' && key.is_char(U'd')) {
            app.yank_register = to_utf8(app.input);
            app.input.clear();
            app.cursor = 0;
        } else if (*op == U'y' && key.is_char(U'y')) {
            app.yank_register = to_utf8(app.input);
        }
        return;
    }
    const std::size_t length = app.input.size();
    // On an empty line last is 0, so l and $ keep the cursor at 0.
    const std::size_t last = length == 0 ? 0 : length - 1;
    // Terminals differ in whether they report Shift with a capital or a
    // symbol, so these match the character alone.
    const auto shifted = [&](char32_t c) { return key.key == Key::Char && key.ch == c; };

    if (key.is_char(U'h') || plain(key, Key::Left)) {
        if (app.cursor > 0) --app.cursor;
    } else if (key.is_char(U'l') || plain(key, Key::Right)) {
        app.cursor = std::min(app.cursor + 1, last);
    } else if (key.is_char(U'0')) {
        app.cursor = 0;
    } else if (shifted(U'$')) {
        app.cursor = last;
    } else if (key.is_char(U'w')) {
        app.cursor = word_forward(app.input, app.cursor);
    } else if (key.is_char(U'b')) {
        app.cursor = word_backward(app.input, app.cursor);
    } else if (key.is_char(U'e')) {
        app.cursor = word_end(app.input, app.cursor);
    } else if (key.is_char(U'i')) {
        app.key_mode = KeyMode::ViInsert;
    } else if (key.is_char(U'a')) {
        app.key_mode = KeyMode::ViInsert;
        // a may put the cursor one past the last character, which insert mode allows.
        app.cursor = std::min(app.cursor + 1, length);
    } else if (shifted(U'I')) {
        app.key_mode = KeyMode::ViInsert;
        app.cursor = 0;
    } else if (shifted(U'A')) {
        app.key_mode = KeyMode::ViInsert;
        app.cursor = length;
    } else if (key.is_char(U'x')) {
        if (app.cursor < length) {
            std::string removed;
            append_utf8(removed, app.input[app.cursor]);
            app.input.erase(app.cursor, 1);
            app.yank_register = std::move(removed);
            // Deleting the last character pulls the cursor back onto the new last one: "abc" with
            // the cursor at 2 becomes "ab" with the cursor at 1.
            if (app.cursor > 0 && app.cursor >= app.input.size()) app.cursor = app.input.size() - 1;
        }
    } else if (key.is_char(U'd')) {
        app.pending_operator = U'd';
    } else if (key.is_char(U'y')) {
        app.pending_operator = U'y';
    } else if (key.is_char(U'p')) {
        put_register(app, app.cursor + 1);
    } else if (shifted(U'P')) {
        put_register(app, app.cursor);
    } else if (key.is_char(U'k') || plain(key, Key::Up)) {
        // k and j browse history only while the line is empty.
        if (app.input.empty())
            if (auto chars = history_prev(app)) replace_input_on_last(app, std::move(*chars));
    } else if (key.is_char(U'j') || plain(key, Key::Down)) {
        if (app.input.empty())
            if (auto chars = history_next(app)) replace_input_on_last(app, std::move(*chars));
    } else if (plain(key, Key::Enter)) {
        submit_input(app, services);
    } else if (plain(key, Key::PageUp)) {
        scroll_up(app, kPageLines);
    } else if (plain(key, Key::PageDown)) {
        scroll_down(app, kPageLines);
    } else if (key.is_char(U'u', KeyModifiers::Control)) {
        scroll_up(app, kHalfPageLines);
    } else if (key.is_char(U'd', KeyModifiers::Control)) {
        scroll_down(app, kHalfPageLines);
    }
}

// The command is the first run of non-white-space code points, matched exactly; anything after it
// is ignored.
void run_slash_command(App& app, std::string_view text, ChatServices& services) {
    const std::u32string chars = to_code_points(text);
    std::size_t end = 0;
    while (end < chars.size() && !is_white_space(chars[end])) ++end;
    const std::string word = to_utf8(std::u32string_view(chars).substr(0, end));
    const WallTime now = services.wall_now();

    if (word == "/clear") {
        app.messages.clear();
        app.scroll_offset = 0;
        // With thread_id cleared, the next request carries no thread id.
        app.thread_id.reset();
        app.push_info_message("Thread cleared", now);
    } else if (word == "/copy") {
        // Searches from the newest message backwards.
        const auto it = std::find_if(app.messages.rbegin(), app.messages.rend(),
                                     [](const ChatMessage& m) { return m.role == ChatRole::Ivra; });
        if (it == app.messages.rend()) {
            app.push_info_message("No Ivra message to copy", now);
        } else if (auto error = services.copy_to_clipboard(it->text)) {
            app.push_info_message("Clipboard error: " + *error, now);
        } else {
            app.push_info_message("Copied to clipboard", now);
        }
    } else if (word == "/emacs") {
        app.key_mode = KeyMode::Emacs;
        app.push_info_message("Emacs mode", now);
    } else if (word == "/exit" || word == "/q" || word == "/quit") {
        // Only sets the flag; no message is added.
        app.quit = true;
    } else if (word == "/help") {
        app.push_info_message(help_text(), now);
    } else if (word == "/timestamps") {
        app.show_timestamps = !app.show_timestamps;
        app.push_info_message(app.show_timestamps ? "Timestamps on" : "Timestamps off", now);
    } else if (word == "/vi" || word == "/vim") {
        app.key_mode = KeyMode::ViNormal;
        app.push_info_message("Vi mode", now);
    } else {
        app.push_info_message("Unknown command: " + word, now);
    }
}

}  // namespace

void handle_key(App& app, const KeyEvent& key, ChatServices& services) {
    // Only presses count; any other key event kind is ignored.
    if (key.kind != term::KeyKind::Press) return;
    if (app.key_mode == KeyMode::ViNormal) handle_normal_key(app, key, services);
    else handle_insert_key(app, key, services);
}

void handle_paste(App& app, std::string_view text) {
    // A paste in normal mode switches to insert mode so the text goes in as typed.
    if (app.key_mode == KeyMode::ViNormal) app.key_mode = KeyMode::ViInsert;
    std::u32string chars = to_code_points(text);
    std::u32string cleaned;
    cleaned.reserve(chars.size());
    // CR and CRLF both become one LF: "a\r\nb\rc" becomes "a\nb\nc".
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == U'\r') {
            cleaned += U'\n';
            if (i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
        } else {
            cleaned += chars[i];
        }
    }
    // Clamped so the insert position is inside the line.
    app.cursor = std::min(app.cursor, app.input.size());
    app.input.insert(app.cursor, cleaned);
    app.cursor += cleaned.size();
    app.completion_index.reset();
}

void complete_input(App& app) {
    const std::string text = to_utf8(app.input);
    const auto candidates = complete_slash_command(text);
    if (candidates.empty()) {
        app.completion_index.reset();
        return;
    }
    // Cycles through the candidates: with three, successive Tabs pick 0, 1, 2, then 0 again.
    const std::size_t index = app.completion_index ? (*app.completion_index + 1) % candidates.size() : 0;
    app.completion_index = index;
    replace_input(app, to_code_points(candidates[index]));
}

void submit_input(App& app, ChatServices& services) {
    // While a reply streams, the input is kept as it is and a notice is added.
    if (app.streaming) {
        app.push_info_message("Waiting for response...", services.wall_now());
        return;
    }
    // The line is cleared before trimming, so a line of only white space is dropped and the input
    // ends up empty.
    const std::string taken = to_utf8(app.input);
    app.input.clear();
    app.cursor = 0;
    const std::string text(utf8::trim_white_space(taken));
    if (text.empty()) return;
    // Slash commands go neither to history nor into a request.
    if (text.front() == '/') {
        run_slash_command(app, text, services);
        return;
    }

    const std::string escaped = escape_history_entry(text);
    // A repeat of the newest entry is not stored again. Past kHistoryLimit (1000) the oldest entry
    // is dropped.
    if (!escaped.empty() && (app.history.empty() || app.history.back() != escaped)) {
        app.history.push_back(escaped);
        if (app.history.size() > kHistoryLimit) app.history.erase(app.history.begin());
        app.history_index.reset();
        services.save_history_entry(escaped);
    }
    // The message keeps the trimmed text with real line breaks, not the escaped form.
    app.messages.push_back(ChatMessage{text, std::nullopt, services.wall_now(), ChatRole::User});

    IvraChatRequest request;
    request.prompt = text;
    request.runtime_uuid = app.runtime_uuid;
    request.thread_id = app.thread_id;
    request.model = app.model;
    // Only stored here; nothing in this function sends it.
    app.pending_request = std::move(request);

    // Streaming starts with no text shown or waiting. The reveal tick and the start time share one
    // clock reading, and the view jumps to the bottom and follows.
    app.streaming = true;
    app.revealed_text.clear();
    app.pending_text.clear();
    const MonoTime now = services.monotonic_now();
    app.reveal_tick = now;
    app.stream_started = now;
    app.follow = true;
    app.scroll_offset = 0;
    // Vi users come back to insert mode for the next prompt.
    if (app.key_mode == KeyMode::ViNormal) app.key_mode = KeyMode::ViInsert;
}

}  // namespace elvora::tui
