#pragma once
// The chat view's memory of the lines it built for each message body, so that
// a frame renders only what changed: Markdown parsing and code highlighting of
// a long chat cost far more than one frame may take. An entry is found by
// everything its lines depend on (the texts, the role, the flag), and keeps
// its rows wrapped at the width last asked for: wrapping a reply of megabytes
// again on every key would cost far more than a frame, and a frame then only
// draws the rows that show. Entries that a frame did not use are dropped at
// its end, so the cache never outgrows what is on the chat.
//
// A reply of megabytes makes hundreds of thousands of spans, so an entry holds
// them packed: the texts back to back in one string, each span an offset, a
// length and an index into a small table of distinct styles. A wrapped row
// mostly shows slices of those texts and holds only their positions; only a
// piece whose shown text is not a slice of the source (a tab, a control
// character) keeps a text of its own.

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

namespace elvora::term {
class Buffer;
}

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

    class Entry;

    // A line longer than `chunk_bytes` is wrapped a part of about that size
    // at a time.
    explicit RenderedLinesCache(std::size_t chunk_bytes = 64 * 1024);
    ~RenderedLinesCache();
    RenderedLinesCache(const RenderedLinesCache&) = delete;
    RenderedLinesCache& operator=(const RenderedLinesCache&) = delete;

    // An entry's rows, wrapped at the width asked for; valid until end_frame.
    class Rows {
    public:
        explicit Rows(const Entry& entry) : entry_(&entry) {}
        bool no_lines() const;
        std::size_t size() const;
        // Draws row `i` at (x, y), at most `max_width` cells, as Buffer::set_line
        // draws the same row built as a StyledLine.
        void draw(std::size_t i, term::Buffer& buffer, int x, int y, int max_width) const;
        // Row `i` built as a line.
        StyledLine row(std::size_t i) const;

    private:
        const Entry* entry_;
    };

    // The rows for `key`, its lines built by `build` when not held yet.
    Rows get(const Key& key, const std::function<std::vector<StyledLine>()>& build, int width);

    // Drops the entries no call used since the last end_frame; after a large
    // build, hands the heap freed by it and by the drop back to the system.
    void end_frame();

    std::size_t size() const { return count_; }
    // Lines wrapped since the cache was made: what a frame cost beyond drawing rows.
    std::size_t lines_wrapped() const { return lines_wrapped_; }
    // Bytes the entries hold on the heap, roughly: what the packing is for.
    std::size_t held_bytes() const;

private:
    std::unordered_map<std::size_t, std::vector<std::unique_ptr<Entry>>> buckets_;
    std::size_t chunk_bytes_;
    std::uint64_t frame_ = 1;
    std::size_t count_ = 0;
    std::size_t lines_wrapped_ = 0;
    bool trim_due_ = false;
};

}  // namespace elvora::tui
