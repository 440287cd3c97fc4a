// The terminal input decoder, two ways.
//
// As a model: the input picks keys from the table of what a terminal sends
// (the chat's own keys Ctrl+C, Ctrl+O, Ctrl+R and Esc, characters, Alt and
// Ctrl forms, cursor and function keys with xterm modifiers, CSI u and
// modifyOtherKeys reports with their kinds, wheel turns, focus changes and
// bracketed pastes); their bytes, cut into reads in every way tried, must
// decode to exactly those events. A reported number that is no Unicode scalar
// value carries no character.
//
// As raw bytes: whatever arrives gives the same events however it is split
// between reads; pasted text is valid UTF-8 with "\n" line ends, and
// characters are Unicode scalar values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <utf8proc.h>

#include "core/utf8.hpp"
#include "fuzz_support.hpp"
#include "tui/terminal/input_decoder.hpp"

using namespace elvora;
using namespace elvora::term;

namespace {

std::vector<Event> decode(const std::vector<std::string_view>& reads) {
    InputDecoder decoder;
    std::vector<Event> events;
    for (auto piece : reads) {
        decoder.feed(piece);
        while (decoder.has_event()) events.push_back(decoder.take_event());
    }
    decoder.flush_pending();
    while (decoder.has_event()) events.push_back(decoder.take_event());
    FUZZ_CHECK(!decoder.has_pending());
    return events;
}

void check_event(const Event& event) {
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        if (key->key == Key::Char) FUZZ_CHECK(key->ch < 0x110000 && (key->ch < 0xD800 || key->ch > 0xDFFF));
    } else if (const auto* paste = std::get_if<PasteEvent>(&event)) {
        FUZZ_CHECK(utf8::is_valid(paste->text));
        FUZZ_CHECK(paste->text.find('\r') == std::string::npos);
        FUZZ_CHECK(paste->text.size() <= InputDecoder::kMaxPasteBytes);
    }
}

// ---- the model ----

constexpr auto None = KeyModifiers::None;
constexpr auto Shift = KeyModifiers::Shift;
constexpr auto Alt = KeyModifiers::Alt;
constexpr auto Ctrl = KeyModifiers::Control;

// Reads the choices of the model from the input, and zeros once it is used up.
class Choices {
public:
    explicit Choices(std::string_view bytes) : bytes_(bytes) {}
    bool empty() const { return at_ >= bytes_.size(); }
    unsigned byte() { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : 0; }
    unsigned number(unsigned bound) {
        const unsigned high = byte() << 16;
        const unsigned middle = byte() << 8;
        return (high | middle | byte()) % bound;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Ctrl 4, Meta 8 (read as Alt).
KeyModifiers from_parameter(unsigned parameter) {
    const unsigned bits = parameter > 0 ? parameter - 1 : 0;
    KeyModifiers m = None;
    if (bits & 1) m = m | Shift;
    if (bits & (2 | 8)) m = m | Alt;
    if (bits & 4) m = m | Ctrl;
    return m;
}

bool uppercase(char32_t c) { return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_LU; }

bool scalar_value(unsigned code) { return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF); }

// What a reported code point means: the keys that have codes of their own,
// otherwise the character as reported.
KeyEvent code_point_key(char32_t code, KeyModifiers m) {
    switch (code) {
        case 13: return KeyEvent::of(Key::Enter, m);
        case 9: return KeyEvent::of(Key::Tab, m);
        case 27: return KeyEvent::of(Key::Esc, m);
        case 8:
        case 127: return KeyEvent::of(Key::Backspace, m);
        default: return KeyEvent::character(code, m);
    }
}

struct Script {
    std::string bytes;
    std::vector<Event> events;
};

// A typed character: printable, not an escape.
char32_t typed_character(Choices& in) {
    switch (in.byte() % 4) {
        case 0:
        case 1: return 0x20 + in.byte() % 0x5F;  // ASCII
        default: {
            char32_t c = 0xA0 + in.number(0x10FFFF - 0xA0);
            if (c >= 0xD800 && c <= 0xDFFF) c = 0xE000;
            return c;
        }
    }
}

void add_character(Script& out, char32_t c, KeyModifiers m) {
    out.bytes += fuzz::utf8_encode(c);
    out.events.push_back(KeyEvent::character(c, uppercase(c) ? m | Shift : m));
}

// Pasted text: the decoder turns CR LF and CR into "\n", and each byte that
// starts no well-formed character into U+FFFD.
std::string cleaned_paste(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] == '\r') {
            out += '\n';
            i += raw.substr(i).starts_with("\r\n") ? 2 : 1;
        } else if (auto c = fuzz::utf8_char(raw.substr(i))) {
            out.append(raw.substr(i, c->length));
            i += c->length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

void add_token(Script& out, Choices& in, bool last) {
    const unsigned modifier = 1 + in.byte() % 16;
    const KeyModifiers m = from_parameter(modifier);
    const std::string mod = std::to_string(modifier);
    static constexpr KeyKind kinds[] = {KeyKind::Press, KeyKind::Repeat, KeyKind::Release};
    const unsigned kind_number = 1 + in.byte() % 3;
    const KeyKind kind = kinds[kind_number - 1];
    const auto with_kind = [&](KeyEvent e) {
        e.kind = kind;
        return e;
    };
    switch (in.byte() % 20) {
        case 0: add_character(out, typed_character(in), None); break;
        case 1: {  // the chat's own control keys, and any other Ctrl+letter
            static constexpr unsigned char letters[] = {'c', 'o', 'r', 'a', 'e', 'u', 'w', 'k', 'z'};
            const unsigned char letter = letters[in.byte() % sizeof letters];
            out.bytes += static_cast<char>(letter - 'a' + 1);
            out.events.push_back(KeyEvent::character(letter, Ctrl));
            break;
        }
        case 2: {
            static constexpr std::pair<char, Key> keys[] = {
                {'\r', Key::Enter}, {'\t', Key::Tab}, {'\x7f', Key::Backspace}, {'\x08', Key::Backspace}};
            const auto& [byte, key] = keys[in.byte() % 4];
            out.bytes += byte;
            out.events.push_back(KeyEvent::of(key));
            break;
        }
        case 3: {  // Alt: ESC before the key; "[" and "O" would start a sequence
            char32_t c = typed_character(in);
            if (c == '[' || c == 'O') c = 'x';
            out.bytes += '\x1b';
            add_character(out, c, Alt);
            break;
        }
        case 4:  // Esc: alone at the very end, otherwise as a CSI u report
            if (last) {
                out.bytes += '\x1b';
                out.events.push_back(KeyEvent::of(Key::Esc));
            } else {
                out.bytes += "\x1b[27u";
                out.events.push_back(KeyEvent::of(Key::Esc));
            }
            break;
        case 5: {  // cursor keys, plain (CSI or SS3) or with modifiers and kind
            static constexpr std::pair<char, Key> keys[] = {{'A', Key::Up},   {'B', Key::Down}, {'C', Key::Right},
                                                            {'D', Key::Left}, {'H', Key::Home}, {'F', Key::End}};
            const auto& [final, key] = keys[in.byte() % 6];
            switch (in.byte() % 3) {
                case 0: out.bytes += std::string("\x1b[") + final, out.events.push_back(KeyEvent::of(key)); break;
                case 1: out.bytes += std::string("\x1bO") + final, out.events.push_back(KeyEvent::of(key)); break;
                default:
                    out.bytes += "\x1b[1;" + mod + ":" + std::to_string(kind_number) + final;
                    out.events.push_back(with_kind(KeyEvent::of(key, m)));
            }
            break;
        }
        case 6: {  // keys with a number: CSI n ~
            static constexpr std::pair<int, Key> keys[] = {{1, Key::Home},   {2, Key::Insert},  {3, Key::Delete},
                                                           {4, Key::End},    {5, Key::PageUp},  {6, Key::PageDown},
                                                           {7, Key::Home},   {8, Key::End}};
            const auto& [number, key] = keys[in.byte() % 8];
            out.bytes += "\x1b[" + std::to_string(number) + ";" + mod + "~";
            out.events.push_back(KeyEvent::of(key, m));
            break;
        }
        case 7: {  // function keys F1 to F12
            static constexpr int numbers[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
            const unsigned f = in.byte() % 12;
            if (f < 4 && in.byte() % 2 == 0) {
                out.bytes += std::string("\x1bO") + static_cast<char>('P' + f);
                out.events.push_back(KeyEvent{Key::F, f + 1, None, KeyKind::Press});
            } else {
                out.bytes += "\x1b[" + std::to_string(numbers[f]) + ";" + mod + "~";
                out.events.push_back(KeyEvent{Key::F, f + 1, m, KeyKind::Press});
            }
            break;
        }
        case 8:
            out.bytes += "\x1b[Z";
            out.events.push_back(KeyEvent::of(Key::BackTab, Shift));
            break;
        case 9:
        case 10: {  // CSI u, any number up to beyond Unicode
            static constexpr unsigned specials[] = {13, 9, 27, 8, 127, 0xD800, 0xDFFF, 0x10FFFF, 0x110000, 'c', 'A'};
            const unsigned code = in.byte() % 2 ? specials[in.byte() % std::size(specials)] : in.number(0x120000);
            out.bytes += "\x1b[" + std::to_string(code) + ";" + mod + ":" + std::to_string(kind_number) + "u";
            if (scalar_value(code)) out.events.push_back(with_kind(code_point_key(code, m)));
            break;
        }
        case 11: {  // xterm's modifyOtherKeys
            const unsigned code = in.number(0x120000);
            out.bytes += "\x1b[27;" + mod + ";" + std::to_string(code) + "~";
            if (scalar_value(code)) out.events.push_back(code_point_key(code, m));
            break;
        }
        case 12: {  // SGR mouse: wheel turns, or other buttons
            static constexpr int buttons[] = {0, 1, 2, 3, 32, 35, 64, 65, 66, 67};
            const int base = buttons[in.byte() % std::size(buttons)];
            const int held = (in.byte() % 8) * 4;  // Shift 4, Alt 8, Ctrl 16
            const int column = 1 + static_cast<int>(in.number(500));
            const int row = 1 + static_cast<int>(in.number(500));
            const bool release = in.byte() % 4 == 0;
            out.bytes += "\x1b[<" + std::to_string(base + held) + ";" + std::to_string(column) + ";" +
                         std::to_string(row) + (release ? "m" : "M");
            MouseEvent e;
            if (!release && base == 64) e.kind = MouseEvent::Kind::WheelUp;
            if (!release && base == 65) e.kind = MouseEvent::Kind::WheelDown;
            e.column = column - 1;
            e.row = row - 1;
            if (held & 4) e.modifiers = e.modifiers | Shift;
            if (held & 8) e.modifiers = e.modifiers | Alt;
            if (held & 16) e.modifiers = e.modifiers | Ctrl;
            out.events.push_back(e);
            break;
        }
        case 13: {
            const bool gained = in.byte() % 2 == 0;
            out.bytes += gained ? "\x1b[I" : "\x1b[O";
            out.events.push_back(FocusEvent{gained});
            break;
        }
        case 14: {  // a bracketed paste of any bytes but its end marker
            std::string raw;
            for (unsigned n = in.byte() % 32; n > 0 && !in.empty(); --n) raw += static_cast<char>(in.byte());
            // Only the marker ends a paste; with a single ESC in it, it cannot
            // begin inside the text and end in the marker itself.
            if (raw.find("\x1b[201~") != std::string::npos) raw.clear();
            out.bytes += "\x1b[200~" + raw + "\x1b[201~";
            out.events.push_back(PasteEvent{cleaned_paste(raw)});
            break;
        }
        case 15: {  // Alt with Ctrl+letter
            const unsigned char letter = 'a' + in.byte() % 26;
            if (letter == 'h' || letter == 'i' || letter == 'm') break;  // Backspace, Tab, Enter
            out.bytes += '\x1b';
            out.bytes += static_cast<char>(letter - 'a' + 1);
            out.events.push_back(KeyEvent::character(letter, Ctrl | Alt));
            break;
        }
        default: add_character(out, typed_character(in), None); break;
    }
}

void check_model(std::string_view input) {
    Choices in(input);
    Script script;
    while (!in.empty()) {
        const bool last = input.size() < 4 || in.byte() % 32 == 0;
        add_token(script, in, last);
        if (last) break;
    }
    FUZZ_CHECK(decode({script.bytes}) == script.events);
    FUZZ_CHECK(decode(fuzz::split_by(script.bytes, {})) == script.events);
    FUZZ_CHECK(decode(fuzz::split_by(script.bytes, input)) == script.events);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const auto whole = decode({bytes});
    for (const auto& event : whole) check_event(event);
    FUZZ_CHECK(decode(fuzz::split_by(bytes, {})) == whole);
    FUZZ_CHECK(decode(fuzz::split_by(bytes, bytes)) == whole);
    check_model(bytes);
    return 0;
}
