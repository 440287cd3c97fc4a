#include "tui/chat/rendered_lines_cache.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "tui/terminal/buffer.hpp"
#include "tui/terminal/wrap.hpp"

namespace elvora::tui {

namespace {

std::size_t hash_key(const RenderedLinesCache::Key& key) {
    std::size_t h = std::hash<std::string_view>{}(key.a);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string_view>{}(key.b));
    mix(std::hash<std::string_view>{}(key.c));
    mix(static_cast<std::size_t>(key.kind) << 16 | static_cast<std::size_t>(key.role) << 8 |
        static_cast<std::size_t>(key.flag));
    return h;
}

// A text of `length` bytes at `offset`, shown in a style of the entry's table.
struct Piece {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t style;  // with kOwnText set, the text lies in the rows' own texts
};

constexpr std::uint32_t kOwnText = 1u << 31;

// Building the lines of a reply this large leaves tens of megabytes of freed
// heap behind (the renderer's spans, the wrap's rows), which the allocator
// would otherwise keep for good.
constexpr std::size_t kTrimAfterBytes = 1 << 20;

void hand_freed_heap_back() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

std::uint32_t checked(std::size_t n) {
    if (n >= kOwnText) throw std::length_error("message too large to show");
    return static_cast<std::uint32_t>(n);
}

}  // namespace

class RenderedLinesCache::Entry {
public:
    Entry(const Key& key, std::uint64_t frame, std::size_t chunk_bytes)
        : kind(key.kind), role(key.role), flag(key.flag), a(key.a), b(key.b), c(key.c), used(frame),
          chunk_bytes_(std::max<std::size_t>(chunk_bytes, 1)) {}

    Key key() const { return {kind, role, flag, a, b, c}; }

    bool matches(const Key& key) const {
        return kind == key.kind && role == key.role && flag == key.flag && a == key.a && b == key.b && c == key.c;
    }

    // Keeps the lines packed and wraps them at `width`.
    void hold(const std::vector<StyledLine>& lines, int width) {
        std::size_t bytes = 0, count = 0;
        for (const StyledLine& l : lines) {
            count += l.spans.size();
            for (const StyledSpan& s : l.spans) bytes += s.text.size();
        }
        text_.reserve(checked(bytes));
        spans_.reserve(checked(count));
        line_first_.reserve(lines.size() + 1);
        for (const StyledLine& l : lines) {
            line_first_.push_back(static_cast<std::uint32_t>(spans_.size()));
            for (const StyledSpan& s : l.spans) {
                spans_.push_back({static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(s.text.size()),
                                  style_index(s.style)});
                text_ += s.text;
            }
        }
        line_first_.push_back(static_cast<std::uint32_t>(spans_.size()));
        styles_.shrink_to_fit();
        wrap(&lines, width);
    }

    // Wraps at `width` again; returns the number of lines wrapped.
    std::size_t rewrap(int width) {
        wrap(nullptr, width);
        return line_count();
    }

    std::size_t text_bytes() const { return text_.size(); }
    std::size_t line_count() const { return line_first_.empty() ? 0 : line_first_.size() - 1; }
    std::size_t row_count() const { return row_first_.empty() ? 0 : row_first_.size() - 1; }
    int width() const { return width_; }

    void draw_row(std::size_t i, term::Buffer& buffer, int x, int y, int max_width) const {
        const int end = x + std::max(0, max_width);
        for (std::uint32_t p = row_first_[i]; p < row_first_[i + 1]; ++p) {
            if (x >= end) break;
            x = buffer.set_string(x, y, piece_text(pieces_[p]), styles_[pieces_[p].style & ~kOwnText], end - x);
        }
    }

    StyledLine row(std::size_t i) const {
        StyledLine out;
        for (std::uint32_t p = row_first_[i]; p < row_first_[i + 1]; ++p)
            out.spans.push_back({std::string(piece_text(pieces_[p])), styles_[pieces_[p].style & ~kOwnText]});
        return out;
    }

    std::size_t held_bytes() const {
        return a.capacity() + b.capacity() + c.capacity() + text_.capacity() + styles_.capacity() * sizeof(SpanStyle) +
               spans_.capacity() * sizeof(Piece) + line_first_.capacity() * sizeof(std::uint32_t) +
               pieces_.capacity() * sizeof(Piece) + row_first_.capacity() * sizeof(std::uint32_t) +
               own_text_.capacity();
    }

    const Kind kind;
    const ChatRole role;
    const bool flag;
    const std::string a, b, c;
    std::uint64_t used;

private:
    std::uint32_t style_index(const SpanStyle& style) {
        // A body uses a handful of styles; a linear search is cheapest.
        for (std::size_t i = styles_.size(); i-- > 0;)
            if (styles_[i] == style) return static_cast<std::uint32_t>(i);
        styles_.push_back(style);
        return checked(styles_.size() - 1);
    }

    std::string_view span_text(std::uint32_t s) const {
        return std::string_view(text_).substr(spans_[s].offset, spans_[s].length);
    }
    std::string_view piece_text(const Piece& p) const {
        return std::string_view((p.style & kOwnText) != 0 ? own_text_ : text_).substr(p.offset, p.length);
    }

    struct Cursor {
        std::uint32_t span;
        std::size_t at;
    };

    // Appends the first `count` rows, which show the source from `c` on;
    // moves `c` past them. Within a line the rows' texts follow the source in
    // order, spaces dropped at breaks, and are kept as positions in it; from
    // the first text that does not (a tab shown as spaces, a control
    // character shown as its symbol) they keep texts of their own, and the
    // answer is false.
    bool encode(const std::vector<StyledLine>& rows, std::size_t count, Cursor& c, std::uint32_t end) {
        bool slices = true;
        for (std::size_t r = 0; r < count && r < rows.size(); ++r) {
            row_first_.push_back(checked(pieces_.size()));
            for (const StyledSpan& piece : rows[r].spans) {
                if (slices) slices = find_slice(piece, c, end);
                if (slices) {
                    pieces_.push_back({checked(spans_[c.span].offset + c.at), checked(piece.text.size()), spans_[c.span].style});
                    c.at += piece.text.size();
                } else {
                    pieces_.push_back({checked(own_text_.size()), checked(piece.text.size()),
                                       style_index(piece.style) | kOwnText});
                    own_text_ += piece.text;
                }
            }
        }
        return slices;
    }

    // Moves `c` over spaces to where the source shows `piece`, if it does.
    bool find_slice(const StyledSpan& piece, Cursor& c, std::uint32_t end) const {
        while (c.span < end) {
            const std::string_view rest = span_text(c.span).substr(c.at);
            if (styles_[spans_[c.span].style] == piece.style && rest.starts_with(piece.text)) return true;
            if (rest.empty()) {
                ++c.span;
                c.at = 0;
            } else if (rest.front() == ' ') {
                ++c.at;
            } else {
                return false;
            }
        }
        return false;
    }

    // The line's text from `from` on, about `budget` bytes of it, cut at a
    // character boundary; `whole` tells whether it reaches the line's end.
    StyledLine part(Cursor from, std::uint32_t end, std::size_t budget, bool& whole) const {
        StyledLine out;
        whole = true;
        for (std::uint32_t s = from.span; s < end; ++s) {
            std::string_view text = span_text(s).substr(s == from.span ? from.at : 0);
            if (text.size() > budget) {
                std::size_t cut = budget;
                while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
                text = text.substr(0, cut);
                whole = false;
            }
            out.spans.push_back({std::string(text), styles_[spans_[s].style]});
            budget -= text.size();
            if (!whole) break;
        }
        return out;
    }

    // Wraps every line at `width`. A long line is wrapped a part at a time,
    // so that the wrap's working memory stays small: every row of a part but
    // its last is final, since a row is decided by what it holds and the word
    // after it; the next part starts where a later row starts with a word,
    // where a line wrapped from there breaks the same way.
    void wrap(const std::vector<StyledLine>* lines, int width) {
        pieces_.clear();
        row_first_.clear();
        own_text_.clear();
        for (std::size_t l = 0; l < line_count() && width > 0; ++l) {
            const std::uint32_t end = line_first_[l + 1];
            Cursor c{line_first_[l], 0};
            if (lines != nullptr && text_size(l) <= chunk_bytes_) {
                (void)encode(term::wrap_line((*lines)[l], width), SIZE_MAX, c, end);
                continue;
            }
            std::size_t budget = chunk_bytes_;
            for (;;) {
                bool whole = false;
                const std::vector<StyledLine> rows = term::wrap_line(part(c, end, budget, whole), width);
                if (whole) {
                    (void)encode(rows, rows.size(), c, end);
                    break;
                }
                std::size_t next = rows.size() > 0 ? rows.size() - 1 : 0;
                while (next > 0 && (rows[next].spans.empty() || rows[next].spans[0].text.empty() ||
                                    rows[next].spans[0].text[0] == ' '))
                    --next;
                if (next == 0) {
                    budget *= 2;
                    continue;
                }
                const std::size_t pieces = pieces_.size(), row_starts = row_first_.size(), own = own_text_.size();
                Cursor after = c;
                if (encode(rows, next, after, end) && find_slice(rows[next].spans[0], after, end)) {
                    c = after;
                    budget = chunk_bytes_;
                    continue;
                }
                // Not slices of the source: the rest in one go.
                pieces_.resize(pieces);
                row_first_.resize(row_starts);
                own_text_.resize(own);
                const std::vector<StyledLine> rest = term::wrap_line(part(c, end, SIZE_MAX, whole), width);
                (void)encode(rest, rest.size(), c, end);
                break;
            }
        }
        row_first_.push_back(checked(pieces_.size()));
        pieces_.shrink_to_fit();
        row_first_.shrink_to_fit();
        own_text_.shrink_to_fit();
        width_ = width;
    }

    std::size_t text_size(std::size_t line) const {
        const auto first = line_first_[line], last = line_first_[line + 1];
        return first == last ? 0 : spans_[last - 1].offset + spans_[last - 1].length - spans_[first].offset;
    }

    std::size_t chunk_bytes_;
    std::string text_;  // the spans' texts back to back
    std::vector<SpanStyle> styles_;
    std::vector<Piece> spans_;  // style indexes only into styles_
    std::vector<std::uint32_t> line_first_;  // each line's first span, then the span count
    int width_ = -1;
    std::vector<Piece> pieces_;             // the rows' pieces in order
    std::vector<std::uint32_t> row_first_;  // each row's first piece, then the piece count
    std::string own_text_;                  // pieces not shown as a slice of text_
};

RenderedLinesCache::RenderedLinesCache(std::size_t chunk_bytes) : chunk_bytes_(chunk_bytes) {}
RenderedLinesCache::~RenderedLinesCache() = default;

bool RenderedLinesCache::Rows::no_lines() const { return entry_->line_count() == 0; }
std::size_t RenderedLinesCache::Rows::size() const { return entry_->row_count(); }
void RenderedLinesCache::Rows::draw(std::size_t i, term::Buffer& buffer, int x, int y, int max_width) const {
    entry_->draw_row(i, buffer, x, y, max_width);
}
StyledLine RenderedLinesCache::Rows::row(std::size_t i) const { return entry_->row(i); }

RenderedLinesCache::Rows RenderedLinesCache::get(const Key& key,
                                                 const std::function<std::vector<StyledLine>()>& build, int width) {
    auto& bucket = buckets_[hash_key(key)];
    Entry* entry = nullptr;
    for (const auto& e : bucket) {
        if (e->matches(key)) {
            entry = e.get();
            break;
        }
    }
    if (entry == nullptr) {
        bucket.push_back(build_entry(key, build, width));
        entry = bucket.back().get();
        ++count_;
    }
    entry->used = frame_;
    rewrap(*entry, width);
    return Rows(*entry);
}

std::unique_ptr<RenderedLinesCache::Entry> RenderedLinesCache::build_entry(
    const Key& key, const std::function<std::vector<StyledLine>()>& build, int width) {
    auto made = std::make_unique<Entry>(key, frame_, chunk_bytes_);
    made->hold(build(), width);
    lines_wrapped_ += made->line_count();
    if (made->text_bytes() >= kTrimAfterBytes) trim_due_ = true;
    return made;
}

void RenderedLinesCache::rewrap(Entry& entry, int width) {
    if (entry.width() == width) return;
    lines_wrapped_ += entry.rewrap(width);
    if (entry.text_bytes() >= kTrimAfterBytes) trim_due_ = true;
}

std::shared_ptr<RenderedLinesCache::Entry> RenderedLinesCache::body_for(
    const Key& key, const std::function<std::vector<StyledLine>()>& build, int width) {
    const std::size_t hash = hash_key(key);
    if (const auto it = bodies_.find(hash); it != bodies_.end()) {
        for (const auto& e : it->second) {
            if (!e->matches(key)) continue;
            rewrap(*e, width);
            return e;
        }
    }
    std::shared_ptr<Entry> body;
    // A reply that has just ended was drawn while it streamed: its lines are held already.
    if (const auto it = buckets_.find(hash); it != buckets_.end()) {
        auto& bucket = it->second;
        for (auto& e : bucket) {
            if (!e->matches(key)) continue;
            body = std::move(e);
            e = std::move(bucket.back());
            bucket.pop_back();
            --count_;
            if (bucket.empty()) buckets_.erase(it);
            rewrap(*body, width);
            break;
        }
    }
    if (!body) body = build_entry(key, build, width);
    bodies_[hash].push_back(body);
    ++body_count_;
    return body;
}

void RenderedLinesCache::drop_body(Slot& slot) {
    if (!slot.body) return;
    std::shared_ptr<Entry> body = std::move(slot.body);
    if (body.use_count() > 2) return;  // another slot shows it too
    if (body->text_bytes() >= kTrimAfterBytes) trim_due_ = true;
    const auto it = bodies_.find(hash_key(body->key()));
    if (it == bodies_.end()) return;
    auto& held = it->second;
    for (auto& e : held) {
        if (e != body) continue;
        e = std::move(held.back());
        held.pop_back();
        --body_count_;
        break;
    }
    if (held.empty()) bodies_.erase(it);
}

RenderedLinesCache::MessageSeen RenderedLinesCache::seen(const ChatMessage& message) {
    MessageSeen out;
    out.text = message.text.data();
    out.text_size = message.text.size();
    if (message.tool) {
        out.has_tool = true;
        const std::string* texts[3] = {&message.tool->name, &message.tool->arguments, &message.tool->output};
        for (int i = 0; i < 3; ++i) {
            out.tool[i] = texts[i]->data();
            out.tool_size[i] = texts[i]->size();
        }
    }
    out.timestamp = message.timestamp;
    out.role = message.role;
    return out;
}

RenderedLinesCache::MessageRows RenderedLinesCache::message(std::size_t index, const MessageSeen& seen,
                                                            const Key& key,
                                                            const std::function<std::vector<StyledLine>()>& build,
                                                            int width) {
    if (index >= slots_.size()) slots_.resize(index + 1);
    Slot& slot = slots_[index];
    const bool same_kind = slot.body && slot.kind == key.kind && slot.flag == key.flag;
    if (!same_kind || slot.seen != seen) {
        // Moved (the list's storage grew) or another message: its texts tell.
        ++messages_read_;
        if (!slot.body || !slot.body->matches(key)) {
            drop_body(slot);
            slot.body = body_for(key, build, width);
        }
        if (slot.seen != seen) slot.label = LabelNote{};
        slot.seen = seen;
        slot.kind = key.kind;
        slot.flag = key.flag;
        slot.width = -1;
    }
    if (slot.width != width) {
        rewrap(*slot.body, width);
        slot.width = width;
        slot.rows = slot.body->row_count();
        slot.has_lines = slot.body->line_count() > 0;
    }
    return {Rows(*slot.body), slot.rows, slot.has_lines, slot.label};
}

void RenderedLinesCache::keep_messages(std::size_t count) {
    if (count < list_note_.count) list_note_ = ListNote{};
    if (slots_.size() <= count) {
        slots_.resize(count);
        return;
    }
    for (std::size_t i = count; i < slots_.size(); ++i) drop_body(slots_[i]);
    slots_.resize(count);
    if (count == 0) slots_.shrink_to_fit();
}

std::size_t RenderedLinesCache::size() const { return count_ + body_count_; }

void RenderedLinesCache::end_frame() {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        auto& bucket = it->second;
        for (std::size_t i = 0; i < bucket.size();) {
            if (bucket[i]->used != frame_) {
                bucket[i] = std::move(bucket.back());
                bucket.pop_back();
                --count_;
            } else {
                ++i;
            }
        }
        it = bucket.empty() ? buckets_.erase(it) : std::next(it);
    }
    if (std::exchange(trim_due_, false)) hand_freed_heap_back();
    ++frame_;
}

std::size_t RenderedLinesCache::held_bytes() const {
    std::size_t total = 0;
    for (const auto& [hash, bucket] : buckets_)
        for (const auto& e : bucket) total += sizeof(Entry) + e->held_bytes();
    total += slots_.capacity() * sizeof(Slot);
    for (const auto& [hash, held] : bodies_)
        for (const auto& e : held) total += sizeof(Entry) + e->held_bytes();
    return total;
}

}  // namespace elvora::tui
