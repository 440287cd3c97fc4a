#include "tui/chat/rendered_lines_cache.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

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

std::uint32_t checked(std::size_t n) {
    if (n >= kOwnText) throw std::length_error("message too large to show");
    return static_cast<std::uint32_t>(n);
}

}  // namespace

class RenderedLinesCache::Entry {
public:
    Entry(const Key& key, std::uint64_t frame)
        : kind(key.kind), role(key.role), flag(key.flag), a(key.a), b(key.b), c(key.c), used(frame) {}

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
        // Replies use a handful of styles, mostly the one just seen.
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

    StyledLine unpack(std::size_t line) const {
        StyledLine out;
        out.spans.reserve(line_first_[line + 1] - line_first_[line]);
        for (std::uint32_t s = line_first_[line]; s < line_first_[line + 1]; ++s)
            out.spans.push_back({std::string(span_text(s)), styles_[spans_[s].style]});
        return out;
    }

    // The rows of each line as the wrap builds them, kept as positions in the
    // packed texts where their text is a slice there. Within a line the rows'
    // texts follow the source in order, spaces dropped at breaks; from the
    // first text that does not (a tab shown as spaces, a control character
    // shown as its symbol) the line's rows keep texts of their own.
    void wrap(const std::vector<StyledLine>* lines, int width) {
        pieces_.clear();
        row_first_.clear();
        own_text_.clear();
        for (std::size_t l = 0; l < line_count(); ++l) {
            const std::vector<StyledLine> rows =
                term::wrap_line(lines != nullptr ? (*lines)[l] : unpack(l), width);
            std::uint32_t s = line_first_[l];
            const std::uint32_t end = line_first_[l + 1];
            std::size_t at = 0;
            bool slices = true;
            for (const StyledLine& row : rows) {
                row_first_.push_back(checked(pieces_.size()));
                for (const StyledSpan& piece : row.spans) {
                    while (slices) {
                        if (s == end) {
                            slices = false;
                            break;
                        }
                        const std::string_view rest = span_text(s).substr(at);
                        if (styles_[spans_[s].style] == piece.style && rest.starts_with(piece.text)) {
                            pieces_.push_back({checked(spans_[s].offset + at), checked(piece.text.size()), spans_[s].style});
                            at += piece.text.size();
                            break;
                        }
                        if (rest.empty()) {
                            ++s;
                            at = 0;
                        } else if (rest.front() == ' ') {
                            ++at;
                        } else {
                            slices = false;
                        }
                    }
                    if (!slices) {
                        pieces_.push_back({checked(own_text_.size()), checked(piece.text.size()),
                                           style_index(piece.style) | kOwnText});
                        own_text_ += piece.text;
                    }
                }
            }
        }
        row_first_.push_back(checked(pieces_.size()));
        pieces_.shrink_to_fit();
        row_first_.shrink_to_fit();
        own_text_.shrink_to_fit();
        width_ = width;
    }

    std::string text_;  // the spans' texts back to back
    std::vector<SpanStyle> styles_;
    std::vector<Piece> spans_;  // style indexes only into styles_
    std::vector<std::uint32_t> line_first_;  // each line's first span, then the span count
    int width_ = -1;
    std::vector<Piece> pieces_;             // the rows' pieces in order
    std::vector<std::uint32_t> row_first_;  // each row's first piece, then the piece count
    std::string own_text_;                  // pieces not shown as a slice of text_
};

RenderedLinesCache::RenderedLinesCache() = default;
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
        auto made = std::make_unique<Entry>(key, frame_);
        made->hold(build(), width);
        lines_wrapped_ += made->line_count();
        bucket.push_back(std::move(made));
        entry = bucket.back().get();
        ++count_;
    }
    entry->used = frame_;
    if (entry->width() != width) lines_wrapped_ += entry->rewrap(width);
    return Rows(*entry);
}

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
    ++frame_;
}

std::size_t RenderedLinesCache::held_bytes() const {
    std::size_t total = 0;
    for (const auto& [hash, bucket] : buckets_)
        for (const auto& e : bucket) total += sizeof(Entry) + e->held_bytes();
    return total;
}

}  // namespace elvora::tui
