#pragma once
// What the terminal reports: key presses, pasted text, mouse wheel turns,
// size changes and focus changes.

#include <cstdint>
#include <string>
#include <variant>

namespace elvora::term {

enum class KeyModifiers : std::uint8_t {
    None = 0,
    Shift = 1 << 0,
    Alt = 1 << 1,
    Control = 1 << 2,
};
constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) {
    return static_cast<KeyModifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

enum class Key : std::uint8_t {
    Char,  // `ch` holds the character
    Enter,
    Tab,
    BackTab,
    Backspace,
    Delete,
    Insert,
    Esc,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    F,  // `ch` holds the function key's number
};

// Legacy terminals report presses only; the kitty keyboard protocol can also
// report repeats and releases.
enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
    Key key = Key::Char;
    char32_t ch = 0;
    KeyModifiers modifiers = KeyModifiers::None;
    KeyKind kind = KeyKind::Press;

    static KeyEvent character(char32_t c, KeyModifiers m = KeyModifiers::None) { return {Key::Char, c, m, KeyKind::Press}; }
    static KeyEvent of(Key k, KeyModifiers m = KeyModifiers::None) { return {k, 0, m, KeyKind::Press}; }
    bool is(Key k, KeyModifiers m = KeyModifiers::None) const { return key == k && modifiers == m; }
    bool is_char(char32_t c, KeyModifiers m = KeyModifiers::None) const {
        return key == Key::Char && ch == c && modifiers == m;
    }
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Text pasted while bracketed paste is on: valid UTF-8, line ends as "\n".
struct PasteEvent {
    std::string text;
    bool cut = false;  // the paste was longer than the decoder keeps: `text` is its start
    friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

struct MouseEvent {
    enum class Kind : std::uint8_t { WheelUp, WheelDown, Other };
    Kind kind = Kind::Other;
    int column = 0;  // 0-based
    int row = 0;
    KeyModifiers modifiers = KeyModifiers::None;
    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct ResizeEvent {
    int width = 0;
    int height = 0;
    friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

struct FocusEvent {
    bool gained = true;
    friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};

using Event = std::variant<KeyEvent, PasteEvent, MouseEvent, ResizeEvent, FocusEvent>;

}  // namespace elvora::term
