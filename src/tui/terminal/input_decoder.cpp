/*
 * Turns raw terminal input bytes into key, paste, mouse and focus events, queued in events_ in
 * arrival order. feed appends bytes to pending_ and decodes every complete sequence, keeping an
 * incomplete tail for the next call; flush_pending decodes that tail as final, for when no more
 * bytes are coming. Bracketed paste switches to collecting raw bytes until the end marker, capped
 * at kMaxPasteBytes, and end_paste closes a paste whose marker never came. Escapes go through
 * decode_escape to CSI, SS3 or Alt-prefixed keys, and an overlong CSI sets skipping_sequence_ so
 * its remainder is discarded across calls.
 */
#include "tui/terminal/input_decoder.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include <utf8proc.h>

#include "core/utf8.hpp"

namespace elvora::term {

namespace {

// A CSI sequence longer than this is noise, not a report.
constexpr std::size_t kMaxSequenceBytes = 64;
constexpr std::string_view kPasteEnd = "\x1b[201~";

KeyModifiers modifiers_from_parameter(int value) {
    // The parameter is 1 plus a bit set: 5 gives bits 4, Control, and 1 or a missing -1 gives
    // none.
    const int bits = value > 0 ? value - 1 : 0;
    KeyModifiers m = KeyModifiers::None;
    if (bits & 1) m = m | KeyModifiers::Shift;
    if (bits & (2 | 8)) m = m | KeyModifiers::Alt;  // Alt, or Meta reported apart
    if (bits & 4) m = m | KeyModifiers::Control;
    return m;
}

// Mouse reports carry Shift, Alt and Control in bits 4, 8 and 16 of the button value.
KeyModifiers modifiers_from_mouse_button(int b) {
    KeyModifiers m = KeyModifiers::None;
    if (b & 4) m = m | KeyModifiers::Shift;
    if (b & 8) m = m | KeyModifiers::Alt;
    if (b & 16) m = m | KeyModifiers::Control;
    return m;
}

MouseEvent mouse_from_report(int button, int column, int row, bool release) {
    MouseEvent e;
    // Reports count from 1; 0 or a missing -1 clamps to 0.
    e.column = column > 0 ? column - 1 : 0;
    e.row = row > 0 ? row - 1 : 0;
    e.modifiers = modifiers_from_mouse_button(button);
    // Bit 64 marks wheel buttons, whose low bits 0 and 1 are up and down; with bit 128 set it is
    // another button group, and a release is never a wheel turn.
    if (!release && (button & 64) && (button & 128) == 0) {
        if ((button & 3) == 0) e.kind = MouseEvent::Kind::WheelUp;
        else if ((button & 3) == 1) e.kind = MouseEvent::Kind::WheelDown;
    }
    return e;
}

// The parameters of a CSI sequence: fields split at ';', sub-fields at ':'.
// A missing number is -1.
std::vector<std::vector<int>> parse_parameters(std::string_view p) {
    // Starting with one field holding -1 makes an empty parameter string read as a single missing
    // number.
    std::vector<std::vector<int>> fields(1);
    fields.back().push_back(-1);
    for (char c : p) {
        if (c == ';') {
            fields.emplace_back(1, -1);
        } else if (c == ':') {
            fields.back().push_back(-1);
        } else if (c >= '0' && c <= '9') {
            int& v = fields.back().back();
            if (v < 0) v = 0;
            // Digits stop accumulating at a million, so long digit runs cannot overflow. "12;;3"
            // gives {12}, {-1}, {3}.
            if (v < 1000000) v = v * 10 + (c - '0');
        }
    }
    return fields;
}

int field(const std::vector<std::vector<int>>& f, std::size_t i, std::size_t sub = 0) {
    // Absent fields and sub-fields read as -1, the same as empty ones.
    return i < f.size() && sub < f[i].size() ? f[i][sub] : -1;
}

bool is_uppercase(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_LU;
}

// The key a reported code point stands for; none for a number that is no
// Unicode scalar value (a surrogate, or beyond U+10FFFF), which carries no
// character.
std::optional<KeyEvent> key_from_codepoint(int code, KeyModifiers m) {
    if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    switch (code) {
        // 13 is Enter, 9 Tab, 27 Esc, and both 127 and 8 are Backspace; every other scalar value
        // is a character key.
        case 13: return KeyEvent::of(Key::Enter, m);
        case 9: return KeyEvent::of(Key::Tab, m);
        case 27: return KeyEvent::of(Key::Esc, m);
        case 127:
        case 8: return KeyEvent::of(Key::Backspace, m);
        default: return KeyEvent::character(static_cast<char32_t>(code), m);
    }
}

KeyKind kind_from_parameter(int v) {
    // The kitty event type: 2 is a repeat, 3 a release, and anything else, including a missing -1,
    // a press.
    if (v == 2) return KeyKind::Repeat;
    if (v == 3) return KeyKind::Release;
    return KeyKind::Press;
}

// Line ends as "\n" (terminals send a pasted line end as CR) and malformed
// UTF-8 as U+FFFD.
std::string clean_paste(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        // CR LF and a lone CR each become a single "\n".
        if (raw[i] == '\r') {
            out += '\n';
            i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        utf8proc_int32_t cp = -1;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(raw.data() + i),
                                        static_cast<utf8proc_ssize_t>(raw.size() - i), &cp);
        // Each malformed byte becomes one U+FFFD and decoding resumes at the next byte.
        if (n <= 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(raw.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        }
    }
    return out;
}

}  // namespace

void InputDecoder::feed(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t pos = 0;
    while (pos < pending_.size()) {
        if (in_paste_) {
            const std::string_view rest = std::string_view(pending_).substr(pos);
            const auto end = rest.find(kPasteEnd);
            // Keep back what could be the start of the end marker.
            const std::size_t take = end != std::string_view::npos
                                         ? end
                                         : (rest.size() > kPasteEnd.size() ? rest.size() - (kPasteEnd.size() - 1) : 0);
            // With 20 bytes and no marker, 15 go into the paste and 5 stay in pending_; a rest of
            // 6 bytes or fewer is kept whole until more arrives.
            append_to_paste(rest.substr(0, take));
            pos += take;
            // The kept bytes remain in pending_ and are searched again with the next feed.
            if (end == std::string_view::npos) break;
            pos += kPasteEnd.size();
            finish_paste();
            continue;
        }
        if (skipping_sequence_) {
            const auto b = static_cast<unsigned char>(pending_[pos]);
            // Parameter and intermediate bytes, 0x20 to 0x3F, of the skipped sequence are
            // consumed.
            if (b >= 0x20 && b < 0x40) {
                ++pos;
                continue;
            }
            skipping_sequence_ = false;
            if (b >= 0x40 && b <= 0x7E) {  // its final byte
                ++pos;
                continue;
            }
            // Anything else ends it as a stray byte would, and counts as itself.
        }
        const std::size_t used = decode_one(std::string_view(pending_).substr(pos), false);
        // 0 means the sequence at pos is incomplete; it stays in pending_ for the next feed.
        if (used == 0) break;
        pos += used;
    }
    pending_.erase(0, pos);
}

void InputDecoder::flush_pending() {
    // Nothing is flushed during a paste; its bytes wait for more input or end_paste.
    if (in_paste_) return;
    skipping_sequence_ = false;
    std::size_t pos = 0;
    while (pos < pending_.size() && !in_paste_) {
        const std::size_t used = decode_one(std::string_view(pending_).substr(pos), true);
        // In final mode a 0 would stall the loop, so at least one byte is consumed each step.
        pos += used > 0 ? used : 1;
    }
    pending_.erase(0, pos);
    // A paste start met while flushing stops the loop, and feed then reads the rest of pending_ as
    // paste text.
    if (in_paste_) feed({});
}

void InputDecoder::append_to_paste(std::string_view bytes) {
    // paste_ never grows past kMaxPasteBytes, so room cannot underflow; the excess is dropped and
    // recorded only through paste_cut_.
    const std::size_t room = kMaxPasteBytes - paste_.size();
    if (bytes.size() > room) paste_cut_ = true;
    paste_.append(bytes.substr(0, room));
}

void InputDecoder::finish_paste() {
    if (paste_cut_) {
        // Cut at the cap: a character the cut split is dropped whole rather
        // than shown as a replacement character.
        paste_.resize(paste_.size() - utf8::cut_off_length(paste_));
    }
    in_paste_ = false;
    events_.emplace_back(PasteEvent{clean_paste(paste_), paste_cut_});
    paste_.clear();
    // Cleared here so the next paste starts empty and uncut.
    paste_cut_ = false;
}

void InputDecoder::end_paste() {
    if (!in_paste_) return;
    // The bytes kept back as a possible start of the end marker are text,
    // up to the start of a marker that was cut off.
    std::string_view held = pending_;
    // Finds the earliest position from which the rest is a prefix of the end marker: "ab" followed
    // by ESC [2 keeps only "ab".
    for (std::size_t from = 0; from < held.size(); ++from) {
        const std::string_view tail = held.substr(from);
        if (kPasteEnd.substr(0, tail.size()) == tail) {
            held = held.substr(0, from);
            break;
        }
    }
    append_to_paste(held);
    pending_.clear();
    finish_paste();
}

Event InputDecoder::take_event() {
    // The oldest event comes out first; the caller must know one is queued.
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

std::size_t InputDecoder::decode_one(std::string_view in, bool final) {
    const auto b = static_cast<unsigned char>(in[0]);
    if (b == 0x1B) return decode_escape(in, final);
    // The comma expression pushes the key and returns 1, the number of bytes consumed.
    if (b == '\r') return push_key(KeyEvent::of(Key::Enter)), 1;
    if (b == '\t') return push_key(KeyEvent::of(Key::Tab)), 1;
    if (b == 0x7F || b == 0x08) return push_key(KeyEvent::of(Key::Backspace)), 1;
    if (b == 0) return push_key(KeyEvent::character(U' ', KeyModifiers::Control)), 1;
    // Bytes 1 to 26 are Control with a letter, 1 giving Ctrl+a and 26 Ctrl+z; 0x1C to 0x1F follow
    // as Ctrl+4 to Ctrl+7.
    if (b <= 26) return push_key(KeyEvent::character(U'a' + (b - 1), KeyModifiers::Control)), 1;
    if (b < 0x20) return push_key(KeyEvent::character(U'4' + (b - 0x1C), KeyModifiers::Control)), 1;

    // A UTF-8 character; wait for the rest of it when it was cut.
    if (!final && utf8::cut_off_length(in) == in.size()) return 0;
    const utf8::Decoded d = utf8::decode(in, 0);
    // The byte is consumed without an event.
    if (!d.valid) return 1;  // malformed byte: dropped
    const char32_t c = d.value;
    // Uppercase characters carry Shift, so "A" compares as Shift+A.
    push_key(KeyEvent::character(c, is_uppercase(c) ? KeyModifiers::Shift : KeyModifiers::None));
    return d.length;
}

std::size_t InputDecoder::decode_escape(std::string_view in, bool final) {
    if (in.size() == 1) {
        // A lone ESC may begin a sequence, so it waits unless the input is final.
        if (!final) return 0;
        push_key(KeyEvent::of(Key::Esc));
        return 1;
    }
    const char c = in[1];
    if (c == '[') return decode_csi(in, final);
    if (c == 'O') return decode_ss3(in, final);
    // ESC ESC gives Esc for the first byte only; the second is decoded on the next step.
    if (c == 0x1B) {
        push_key(KeyEvent::of(Key::Esc));
        return 1;
    }
    // ESC before a key is that key with Alt.
    const std::size_t before = events_.size();
    // Decoding from offset 1 and tagging the newest event with Alt turns ESC a into Alt+a; a 0
    // keeps the whole sequence, ESC included, for later.
    const std::size_t used = decode_one(in.substr(1), final);
    if (used == 0) return 0;
    // events_ grows only when that decode produced an event; a dropped malformed byte leaves
    // nothing to tag.
    if (events_.size() > before) {
        if (auto* k = std::get_if<KeyEvent>(&events_.back())) k->modifiers = k->modifiers | KeyModifiers::Alt;
    }
    return used + 1;
}

std::size_t InputDecoder::decode_ss3(std::string_view in, bool final) {
    if (in.size() < 3) {
        if (!final) return 0;
        // ESC O with nothing after it reads as Alt+Shift+O once the input is final.
        push_key(KeyEvent::character(U'O', KeyModifiers::Alt | KeyModifiers::Shift));
        return 2;
    }
    switch (in[2]) {
        case 'A': push_key(KeyEvent::of(Key::Up)); break;
        case 'B': push_key(KeyEvent::of(Key::Down)); break;
        case 'C': push_key(KeyEvent::of(Key::Right)); break;
        case 'D': push_key(KeyEvent::of(Key::Left)); break;
        case 'H': push_key(KeyEvent::of(Key::Home)); break;
        case 'F': push_key(KeyEvent::of(Key::End)); break;
        case 'M': push_key(KeyEvent::of(Key::Enter)); break;
        case 'P': case 'Q': case 'R': case 'S':
            // SS3 P to S are F1 to F4.
            push_key({Key::F, static_cast<char32_t>(in[2] - 'P' + 1), KeyModifiers::None, KeyKind::Press});
            break;
        default: break;  // unknown: dropped
    }
    // Three bytes are consumed even when the final byte is unknown.
    return 3;
}

std::size_t InputDecoder::decode_csi(std::string_view in, bool final) {
    if (in.size() == 2) {
        if (!final) return 0;
        // ESC [ with nothing after it reads as Alt+[ once the input is final.
        push_key(KeyEvent::character(U'[', KeyModifiers::Alt));
        return 2;
    }
    // X10 mouse: ESC [ M and three bytes, each value plus 32.
    if (in[2] == 'M') {
        // Until all six bytes are there it waits; once final, the short report is dropped whole.
        if (in.size() < 6) return final ? in.size() : 0;
        // Each byte carries its value plus 32; low button bits of 3 without the wheel bit mark a
        // release in this encoding.
        const int b = static_cast<unsigned char>(in[3]) - 32;
        events_.emplace_back(mouse_from_report(b, static_cast<unsigned char>(in[4]) - 32,
                                               static_cast<unsigned char>(in[5]) - 32, (b & 3) == 3 && !(b & 64)));
        return 6;
    }
    // Skips parameter and intermediate bytes; the first byte outside 0x20 to 0x3F is the final
    // byte.
    std::size_t i = 2;
    while (i < in.size() && static_cast<unsigned char>(in[i]) >= 0x20 && static_cast<unsigned char>(in[i]) < 0x40) ++i;
    if (i >= in.size()) {
        if (final) return in.size();  // never completed: dropped
        // Past kMaxSequenceBytes with no final byte, the held bytes are dropped and feed discards
        // the rest up to the final byte.
        if (in.size() > kMaxSequenceBytes) {
            // Noise: the rest of it, in whatever reads it comes, goes too.
            skipping_sequence_ = true;
            return in.size();
        }
        return 0;
    }
    const unsigned char f = static_cast<unsigned char>(in[i]);
    const std::size_t used = i + 1;
    // Returning i drops the sequence up to the stray byte, which is then decoded as itself.
    if (f < 0x40 || f > 0x7E) return i;  // broken sequence: dropped up to the stray byte
    // A sequence longer than kMaxSequenceBytes is dropped even when it arrives complete.
    if (used > kMaxSequenceBytes) return used;  // as long when it comes whole as when cut
    std::string_view params = in.substr(2, i - 2);

    if (!params.empty() && params[0] == '<') {  // SGR mouse
        if (f != 'M' && f != 'm') return used;
        const auto p = parse_parameters(params.substr(1));
        events_.emplace_back(mouse_from_report(field(p, 0), field(p, 1), field(p, 2), f == 'm'));
        return used;
    }
    // A first byte outside "0" to ";", such as "?" or ">", marks a report that is not a key.
    if (!params.empty() && (params[0] < '0' || params[0] > ';')) return used;  // private reports: dropped

    const auto p = parse_parameters(params);
    // The form ESC [ b ; x ; y M carries the values as decimal numbers, the button still plus 32.
    if (f == 'M' && p.size() == 3) {  // urxvt mouse: values plus 32 as decimal numbers
        const int b = field(p, 0) - 32;
        events_.emplace_back(mouse_from_report(b, field(p, 1), field(p, 2), (b & 3) == 3 && !(b & 64)));
        return used;
    }
    // Field 1 holds the modifiers and its sub-field 1 the event type: ESC [1;5A is Ctrl+Up, a
    // press.
    const KeyModifiers m = modifiers_from_parameter(field(p, 1));
    const KeyKind kind = kind_from_parameter(field(p, 1, 1));
    auto key = [&](Key k) {
        KeyEvent e = KeyEvent::of(k, m);
        e.kind = kind;
        push_key(e);
    };
    auto function_key = [&](int n) { push_key({Key::F, static_cast<char32_t>(n), m, kind}); };
    switch (f) {
        case 'A': key(Key::Up); break;
        case 'B': key(Key::Down); break;
        case 'C': key(Key::Right); break;
        case 'D': key(Key::Left); break;
        case 'H': key(Key::Home); break;
        case 'F': key(Key::End); break;
        // Back-tab always carries Shift, whatever the parameters say.
        case 'Z': push_key(KeyEvent::of(Key::BackTab, KeyModifiers::Shift)); break;
        case 'P': case 'Q': case 'R': case 'S': function_key(f - 'P' + 1); break;
        case 'I': if (params.empty()) events_.emplace_back(FocusEvent{true}); break;
        case 'O': if (params.empty()) events_.emplace_back(FocusEvent{false}); break;
        case 'u': {
            // ESC [ code ; mods u: field 0 is the key's code point.
            auto e = key_from_codepoint(field(p, 0), m);
            if (!e) break;
            e->kind = kind;
            push_key(*e);
            break;
        }
        case '~': {
            const int n = field(p, 0);
            switch (n) {
                case 1: case 7: key(Key::Home); break;
                case 2: key(Key::Insert); break;
                case 3: key(Key::Delete); break;
                case 4: case 8: key(Key::End); break;
                case 5: key(Key::PageUp); break;
                case 6: key(Key::PageDown); break;
                // The numbers skip 16 and 22: F1 to F5 are 11 to 15, F6 to F10 are 17 to 21, F11
                // and F12 are 23 and 24.
                case 11: case 12: case 13: case 14: case 15: function_key(n - 10); break;
                case 17: case 18: case 19: case 20: case 21: function_key(n - 11); break;
                case 23: case 24: function_key(n - 12); break;
                case 200:
                    // 200 opens bracketed paste; feed then collects bytes until ESC [201~.
                    in_paste_ = true;
                    paste_.clear();
                    paste_cut_ = false;
                    break;
                case 27: {  // xterm's modifyOtherKeys: 27 ; modifiers ; code ~
                    // The code is field 2 here, and the event keeps the press kind.
                    if (auto e = key_from_codepoint(field(p, 2), m)) push_key(*e);
                    break;
                }
                default: break;
            }
            break;
        }
        default: break;  // unknown: dropped
    }
    return used;
}

}  // namespace elvora::term
