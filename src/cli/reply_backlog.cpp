#include "cli/reply_backlog.hpp"

namespace elvora::cli {
namespace {

// Stored in place of U+FFFD: a byte that never occurs in UTF-8, so that a
// replaced byte costs one byte of backlog instead of three.
constexpr char kReplacementMark = '\xFF';
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_control(char32_t c) { return (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F); }

struct Character {
    std::size_t length;  // bytes it takes in the text
    bool shown;          // as it is; otherwise as one U+FFFD
};

// The character at the front of `text`: a well-formed one, or a single byte
// that is not the start of one.
Character next_character(std::string_view text) {
    auto b = static_cast<unsigned char>(text[0]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || len > text.size()) return {1, false};
    char32_t v = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if (!is_continuation(text[k])) return {1, false};
        v = (v << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    }
    static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < MIN[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return {1, false};
    return {len, !is_control(v)};
}

// Bytes of one stored character from its first byte.
std::size_t stored_length(char first) {
    auto b = static_cast<unsigned char>(first);
    return b < 0x80 || first == kReplacementMark ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
}

}  // namespace

void ReplyBacklog::append(std::string_view text) {
    if (text.empty()) return;
    if (cr_waiting_) {
        cr_waiting_ = false;
        store(text.front() == '\n' ? std::string_view("\r") : std::string_view(&kReplacementMark, 1));
        ++characters_;
    }
    std::size_t run_start = 0;  // a run of characters shown as they are, copied in one go
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\r') {
            if (i + 1 == text.size()) {  // the next text tells
                store(text.substr(run_start, i - run_start));
                cr_waiting_ = true;
                return;
            }
            if (text[i + 1] == '\n') {  // a line end as some systems write it
                i += 2;
                characters_ += 2;
                continue;
            }
        }
        Character c = next_character(text.substr(i));
        if (!c.shown) {
            store(text.substr(run_start, i - run_start));
            store(std::string_view(&kReplacementMark, 1));
            run_start = i + c.length;
        }
        i += c.length;
        ++characters_;
    }
    store(text.substr(run_start));
}

void ReplyBacklog::finish() {
    if (!cr_waiting_) return;
    cr_waiting_ = false;
    store(std::string_view(&kReplacementMark, 1));
    ++characters_;
}

void ReplyBacklog::store(std::string_view run) {
    while (!run.empty()) {
        if (blocks_.empty() ||
            (blocks_.back().size() + stored_length(run[0]) > kBlockBytes)) {
            blocks_.emplace_back().reserve(kBlockBytes);
        }
        std::string& block = blocks_.back();
        std::size_t room = kBlockBytes - block.size();
        std::size_t cut = run.size();
        if (cut > room) {
            cut = room;
            while (cut > 0 && is_continuation(run[cut])) --cut;  // whole characters only
        }
        block.append(run.substr(0, cut));
        run.remove_prefix(cut);
    }
}

std::string ReplyBacklog::take(std::size_t count) {
    std::string out;
    while (count > 0 && characters_ > 0) {
        const std::string& block = blocks_.front();
        const std::size_t start = front_offset_;
        std::size_t pos = start;
        while (count > 0 && pos < block.size()) {
            pos += stored_length(block[pos]);
            --count;
            --characters_;
        }
        std::string_view piece(block.data() + start, pos - start);
        for (std::size_t mark; (mark = piece.find(kReplacementMark)) != std::string_view::npos;) {
            out.append(piece.substr(0, mark));
            out.append(kReplacement);
            piece.remove_prefix(mark + 1);
        }
        out.append(piece);
        front_offset_ = pos;
        if (front_offset_ == block.size()) {
            front_offset_ = 0;
            if (blocks_.size() > 1) blocks_.pop_front();
            else blocks_.front().clear();  // the last block is kept for the next text
        }
    }
    return out;
}

}  // namespace elvora::cli
