// Stand-in drawing until the full chat view lands: the chat as plain lines
// above the input line, enough to use the chat end to end.
#include "tui/chat_view.hpp"

#include "tui/code_points.hpp"

namespace elvora::tui {

void draw_chat(const App& app, term::Frame& frame) {
    const term::Rect area = frame.area();
    if (area.height < 3 || area.width < 4) return;
    std::vector<std::string> lines;
    for (const ChatMessage& m : app.messages) {
        const char* label = m.role == ChatRole::User ? "you: " : m.role == ChatRole::Ivra ? "ivra: " : "";
        lines.push_back(label + m.text);
    }
    if (app.streaming) lines.push_back("ivra: " + app.revealed_text + (app.stopping ? " Stopping..." : " ..."));
    const int rows = area.height - 2;
    const std::size_t first = lines.size() > static_cast<std::size_t>(rows) ? lines.size() - rows : 0;
    term::Buffer& buffer = frame.buffer();
    int y = area.y;
    for (std::size_t i = first; i < lines.size(); ++i, ++y) buffer.set_string(area.x, y, lines[i], {}, area.width);
    buffer.set_string(area.x, area.y + area.height - 2, std::string(key_mode_label(app.key_mode)), {}, area.width);
    std::u32string shown = app.input;
    for (char32_t& c : shown)
        if (c == U'\n') c = U' ';
    buffer.set_string(area.x, area.y + area.height - 1, "> " + to_utf8(shown), {}, area.width);
    if (!app.streaming)
        frame.set_cursor(area.x + 2 + static_cast<int>(app.cursor), area.y + area.height - 1);
}

}  // namespace elvora::tui
