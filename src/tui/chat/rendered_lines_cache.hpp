#pragma once
// The chat view's memory of the lines it built for each message body, so that
// a frame renders only what changed: Markdown parsing and code highlighting of
// a long chat cost far more than one frame may take. An entry is found by
// everything its lines depend on (the texts, the role, the flag), and keeps
// its rows wrapped at the width last asked for: wrapping a reply of megabytes
// again on every key would cost far more than a frame, and a frame then only
// copies the rows that show. Entries that a frame did not use are dropped at
// its end, so the cache never outgrows what is on the chat.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tui/render/chat_role.hpp"
#include "tui/terminal/styled_text.hpp"

namespace elvora::tui {

class RenderedLinesCache {
public:
    enum class Kind : std::uint8_t { Markdown, ToolCall };

    // What the lines are built from. Unused texts stay empty.
    struct Key {
        Kind kind = Kind::Markdown;
        ChatRole role = ChatRole::Info;
        bool flag = false;  // raw Markdown, or tool details shown
        std::string_view a, b, c;
    };

    struct Lines {
        const std::vector<StyledLine>& lines;
        const std::vector<StyledLine>& rows;  // the lines wrapped at the width asked for
    };

    // The lines for `key`, built by `build` when not held yet.
    Lines get(const Key& key, const std::function<std::vector<StyledLine>()>& build, int width);

    // Drops the entries no call used since the last end_frame.
    void end_frame();

    std::size_t size() const { return count_; }
    // Lines wrapped since the cache was made: what a frame cost beyond copying rows.
    std::size_t lines_wrapped() const { return lines_wrapped_; }

private:
    struct Entry {
        Kind kind;
        ChatRole role;
        bool flag;
        std::string a, b, c;
        std::vector<StyledLine> lines;
        int width = -1;  // the width `rows` were wrapped at
        std::vector<StyledLine> rows{};
        std::uint64_t used = 0;  // the frame that last used it
    };

    std::unordered_map<std::size_t, std::vector<std::unique_ptr<Entry>>> buckets_;
    std::uint64_t frame_ = 1;
    std::size_t count_ = 0;
    std::size_t lines_wrapped_ = 0;
};

}  // namespace elvora::tui
