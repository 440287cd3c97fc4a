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
//
// The bodies of the chat's messages are kept apart, one slot per message in
// list order, with what a frame needs to know of each without touching its
// text: its rows' count at the width last drawn and the rows of its label
// line. A frame then costs what is on screen, however long the chat: the
// messages it does not show are only counted. Slots whose messages have the
// same texts share one body, so a chat that repeats a reply or a tool call
// renders it once. Also kept: the input box's rows (see input_layout.hpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tui/chat/chat_message.hpp"
#include "tui/render/chat_role.hpp"
#include "tui/terminal/input_layout.hpp"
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

    // The slot of the message at `index` of the list holds the message's
    // body as long as the message stays there. The list only grows, or is
    // emptied or replaced as a whole, and a message's texts never change in
    // place: a slot whose message has the same texts at the same addresses
    // (and the same time and role) is taken as is, without reading them.
    struct MessageSeen {
        const char* text = nullptr;
        std::size_t text_size = 0;
        const char* tool[3] = {nullptr, nullptr, nullptr};
        std::size_t tool_size[3] = {0, 0, 0};
        WallTime timestamp;
        ChatRole role = ChatRole::Info;
        bool has_tool = false;
        friend bool operator==(const MessageSeen&, const MessageSeen&) = default;
    };
    static MessageSeen seen(const ChatMessage& message);

    // What the view notes about a message's label line (its role's label and
    // the time) between frames; cleared whenever the slot gets another message.
    struct LabelNote {
        int width = -1;  // the width its rows were counted at; -1 when not counted
        bool timestamps = false;
        std::size_t rows = 0;
        std::size_t columns = 0;  // the line's display width
        WallTime shown_from;      // the time text stays as counted from here ...
        std::optional<WallTime> changes_at;  // ... until here; none: no time shown, or for good
    };

    // The body rows of the message at `index` for `key`, its lines built by
    // `build` when the slot holds no body for it, with the slot's label note.
    struct MessageRows {
        Rows body;
        // body.size() and body.no_lines(), as the slot keeps them: reading
        // them from the body costs a cache miss a message.
        std::size_t body_rows;
        bool body_has_lines;
        LabelNote& label;
    };
    MessageRows message(std::size_t index, const MessageSeen& seen, const Key& key,
                        const std::function<std::vector<StyledLine>()>& build, int width);
    // The list holds `count` messages now: slots beyond them are dropped,
    // missing ones made. Called before message(), whose label notes stay
    // where they are until the next call.
    void keep_messages(std::size_t count);
    // Messages whose texts were read since the cache was made: a body
    // compared, found or built, or a label line laid out (which the view
    // tells with label_laid_out). A frame that only draws what its slots hold
    // reads none.
    std::size_t messages_read() const { return messages_read_; }
    void label_laid_out() { ++messages_read_; }

    // What the view noted about the whole list when it last counted every
    // message: while the list's storage, length, width and flags stay the
    // same, a frame takes the rows from here and reads only the messages it
    // shows.
    struct ListNote {
        const ChatMessage* data = nullptr;
        std::size_t count = 0;
        int width = -1;
        bool raw = false, details = false, timestamps = false;
        bool narrow = false;  // some label may take another row count when its time changes
        bool any = false;     // the messages gave lines
        std::size_t conversation = 0;   // messages that are not notices
        std::vector<std::size_t> ends;  // rows through each message
        std::vector<bool> gaps;         // whether lines came before each message
    };
    ListNote& list_note() { return list_note_; }

    // The input box's rows.
    term::InputLayout& input_layout() { return input_layout_; }

    // Drops the entries no call used since the last end_frame; after a large
    // build, hands the heap freed by it and by the drop back to the system.
    void end_frame();

    // Entries held, the message slots' bodies included (a shared one once).
    std::size_t size() const;
    // Lines wrapped since the cache was made: what a frame cost beyond drawing rows.
    std::size_t lines_wrapped() const { return lines_wrapped_; }
    // Bytes the entries hold on the heap, roughly: what the packing is for.
    std::size_t held_bytes() const;

private:
    struct Slot {
        MessageSeen seen;
        Kind kind = Kind::Markdown;
        bool flag = false;
        int width = -1;
        std::size_t rows = 0;
        bool has_lines = false;
        std::shared_ptr<Entry> body;  // shared with the slots of the same texts
        LabelNote label;
    };

    std::unique_ptr<Entry> build_entry(const Key& key, const std::function<std::vector<StyledLine>()>& build,
                                       int width);
    // The body for `key`: another slot's, taken out of the buckets, or built.
    std::shared_ptr<Entry> body_for(const Key& key, const std::function<std::vector<StyledLine>()>& build, int width);
    // Lets go of the slot's body; the last slot holding it drops it.
    void drop_body(Slot& slot);
    void rewrap(Entry& entry, int width);

    std::unordered_map<std::size_t, std::vector<std::unique_ptr<Entry>>> buckets_;
    std::vector<Slot> slots_;
    // The bodies the slots hold, by their key's hash: each is held here and
    // by every slot that shows it.
    std::unordered_map<std::size_t, std::vector<std::shared_ptr<Entry>>> bodies_;
    std::size_t body_count_ = 0;
    ListNote list_note_;
    term::InputLayout input_layout_;
    std::size_t messages_read_ = 0;
    std::size_t chunk_bytes_;
    std::uint64_t frame_ = 1;
    std::size_t count_ = 0;
    std::size_t lines_wrapped_ = 0;
    bool trim_due_ = false;
};

}  // namespace elvora::tui
