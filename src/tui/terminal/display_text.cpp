#include "tui/terminal/display_text.hpp"

#include <array>
#include <string>

#include <utf8proc.h>

namespace elvora::term {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// U+2400 + c for the C0 controls, U+2421 for DEL, UTF-8 encoded.
const std::array<std::string, 33>& control_pictures() {
    static const std::array<std::string, 33> table = [] {
        std::array<std::string, 33> t;
        for (int c = 0; c < 33; ++c) {
            const int cp = 0x2400 + c;  // 0x2420 is SPACE symbol; DEL uses 0x2421
            const int code = c == 32 ? 0x2421 : cp;
            t[static_cast<std::size_t>(c)] = {static_cast<char>(0xE0 | (code >> 12)),
                                              static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                                              static_cast<char>(0x80 | (code & 0x3F))};
        }
        return t;
    }();
    return table;
}

bool is_regional_indicator(utf8proc_int32_t cp) {
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

bool is_control(utf8proc_int32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
}

// Decodes one code point at `pos`; a malformed sequence gives -1 and length 1.
utf8proc_int32_t decode(std::string_view text, std::size_t pos, std::size_t& length) {
    utf8proc_int32_t cp = -1;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                    static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    if (n <= 0) {
        length = 1;
        return -1;
    }
    length = static_cast<std::size_t>(n);
    return cp;
}

}  // namespace

bool ClusterReader::next(Cluster& out) {
    if (tab_spaces_left_ > 0) {
        --tab_spaces_left_;
        out = {" ", 1, false};
        return true;
    }
    if (pos_ >= text_.size()) return false;

    const auto byte = static_cast<unsigned char>(text_[pos_]);
    if (ascii_runs_ && byte > 0x20 && byte < 0x7F) {
        std::size_t end = pos_ + 1;
        while (end < text_.size() && static_cast<unsigned char>(text_[end]) > 0x20 &&
               static_cast<unsigned char>(text_[end]) < 0x7F)
            ++end;
        // A mark after the run belongs to its last character: that one goes alone.
        if (end < text_.size() && static_cast<unsigned char>(text_[end]) >= 0x80) --end;
        if (end - pos_ > 1) {
            out = {text_.substr(pos_, end - pos_), static_cast<int>(end - pos_), true};
            pos_ = end;
            return true;
        }
    }
    // Plain ASCII needs no table look-up unless a combining mark follows.
    if (byte >= 0x20 && byte < 0x7F &&
        (pos_ + 1 == text_.size() || static_cast<unsigned char>(text_[pos_ + 1]) < 0x80)) {
        out = {text_.substr(pos_, 1), 1};
        ++pos_;
        return true;
    }

    std::size_t length = 0;
    const utf8proc_int32_t first = decode(text_, pos_, length);
    if (first < 0) {
        pos_ += length;
        out = {kReplacement, 1};
        return true;
    }
    if (is_control(first)) {
        pos_ += length;
        if (first == '\t') {
            tab_spaces_left_ = kTabWidth - 1;
            out = {" ", 1};
        } else if (first < 0x20) {
            out = {control_pictures()[static_cast<std::size_t>(first)], 1};
        } else if (first == 0x7F) {
            out = {control_pictures()[32], 1};
        } else {
            out = {kReplacement, 1};
        }
        return true;
    }

    const std::size_t start = pos_;
    pos_ += length;
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = first;
    utf8proc_int32_t second = -1;
    while (pos_ < text_.size()) {
        std::size_t next_length = 0;
        const utf8proc_int32_t cp = decode(text_, pos_, next_length);
        if (cp < 0 || is_control(cp)) break;
        if (utf8proc_grapheme_break_stateful(previous, cp, &state)) break;
        if (pos_ + next_length - start > kMaxClusterBytes) break;
        if (second < 0) second = cp;
        previous = cp;
        pos_ += next_length;
    }
    // A flag is a pair of regional indicators, each one column wide on its
    // own: terminals draw the pair in two columns. A lone one keeps one.
    const int width = is_regional_indicator(first) && is_regional_indicator(second)
                          ? 2
                          : utf8proc_charwidth(first);
    out = {text_.substr(start, pos_ - start), width < 0 ? 0 : (width > 2 ? 2 : width)};
    return true;
}

int display_width(std::string_view text) {
    ClusterReader reader(text);
    Cluster c;
    int width = 0;
    while (reader.next(c)) width += c.width;
    return width;
}

}  // namespace elvora::term
