/*
 * Reads JSON text in two ways: a recursive-descent Parser that either builds a Node tree (parse)
 * or runs the same checks without storing anything (validate), and View, which walks text that
 * validate accepted without building anything. The parser advances one cursor, pos_, through the
 * text. It tracks line starts only in whitespace to stamp each value's end position, and records a
 * failure in error_ before every step unwinds with false. Both readers share to_number, which
 * stores an integer as unsigned or signed and anything else as a double. A View rescans from a
 * value's first byte on each accessor call, using skip_value to hop over earlier siblings.
 * to_untyped and unexpected turn either form into nlohmann::json or a short type description.
 */
#include "core/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace elvora::json {

// Vectors of nodes must move, not copy, when they grow.
static_assert(std::is_nothrow_move_constructible_v<Node>);

std::string ParseError::text() const {
    return message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex byte; parse_hex4 turns that into an error, while decode_string only
// meets hex digits already checked by the parser.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes a code point as one to four UTF-8 bytes chosen by range; e.g. 0xE9 takes the two-byte
// branch and becomes 0xC3 0xA9. Callers pass at most 0x10FFFF, the largest value a surrogate pair
// can form.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// from_chars reports underflow and overflow alike; only overflow is an error,
// a value too small for a double rounds to zero. The two are told apart by the
// decimal exponent of the first significant digit of the validated number.
bool overflows(std::string_view number) {
    // Only called on tokens the parser accepted, so number[int_start] is a digit and the integer
    // part is all digits.
    std::size_t int_start = number[0] == '-' ? 1 : 0;
    std::size_t i = int_start;
    while (i < number.size() && is_digit(number[i])) ++i;
    long long leading = 0;
    // A nonzero leading digit puts the first significant digit at 10^(digits-1): "123e400" gives
    // leading 2, and 2 + 400 >= 0 counts as overflow.
    if (number[int_start] != '0') {
        leading = static_cast<long long>(i - int_start) - 1;
    } else if (i < number.size() && number[i] == '.') {
        std::size_t fraction = i + 1;
        std::size_t nonzero = number.find_first_not_of('0', fraction);
        // An all-zero fraction such as "0.000e999" has no significant digit; find_first_not_of
        // lands on the 'e' and the value is zero, not an overflow.
        if (nonzero == std::string_view::npos || !is_digit(number[nonzero])) return false;
        leading = -static_cast<long long>(nonzero - fraction + 1);
    } else {
        // A zero integer part without a fraction, such as "0e500", is zero whatever the exponent.
        return false;
    }
    long long exponent = 0;
    std::size_t e = number.find_first_of("eE", i);
    if (e != std::string_view::npos) {
        std::size_t digits = e + 1;
        bool negative = number[digits] == '-';
        if (number[digits] == '+' || negative) ++digits;
        for (; digits < number.size(); ++digits) {
            // Clamping at one billion keeps exponent * 10 + 9 within long long however many
            // exponent digits follow.
            exponent = std::min(1'000'000'000LL, exponent * 10 + (number[digits] - '0'));
        }
        if (negative) exponent = -exponent;
    }
    // Since from_chars already reported out of range, a value of at least 1 (sum >= 0) must be too
    // big, and one below 1 must be too small.
    return leading + exponent >= 0;
}

// Holds whichever representation to_number chose, tagged by kind; the fields it did not choose
// stay zero, so parse_number copies all of them into the Node.
struct Number {
    Node::Kind kind = Node::Kind::Float;
    std::uint64_t pos_int = 0;
    std::int64_t neg_int = 0;
    double number = 0;
};

// The value of a number token of valid syntax; false when it overflows a double.
bool to_number(std::string_view token, bool integer, Number& out) {
    bool negative = token[0] == '-';
    const char* first = token.data();
    const char* last = token.data() + token.size();
    // Integer tokens try u64 first on the digits after any minus sign; a magnitude too large for
    // u64, or a negative one beyond 2^63, falls through to the double path below.
    if (integer) {
        std::uint64_t magnitude = 0;
        auto [ptr, ec] = std::from_chars(first + (negative ? 1 : 0), last, magnitude);
        if (ec == std::errc{} && !negative) {
            out.kind = Node::Kind::PosInt;
            out.pos_int = magnitude;
            return true;
        }
        // 2^63 is the one magnitude whose negation fits int64 while its positive form does not, so
        // "-9223372036854775808" is mapped to the minimum directly instead of negating a cast that
        // would not fit.
        constexpr auto min_magnitude = std::uint64_t{1} << 63;
        if (ec == std::errc{} && magnitude <= min_magnitude) {
            out.kind = Node::Kind::NegInt;
            out.neg_int = magnitude == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(magnitude);
            return true;
        }
    }
    out.kind = Node::Kind::Float;
    // from_chars reads the whole token, minus sign included; an integer that overflowed u64, e.g.
    // "18446744073709551616", becomes a Float here rather than an error.
    auto [ptr, ec] = std::from_chars(first, last, out.number);
    // Out of range covers both directions, so overflows() decides; an underflow keeps its sign as
    // zero, e.g. "-1e-400" becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
        if (overflows(token)) return false;
        out.number = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || ptr != last) {
        return false;  // unreachable for validated input
    }
    return true;
}

// Build: whether to keep what it reads as Nodes, or only check it.
template <bool Build>
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Parses one value, then allows only whitespace up to the end; on failure it returns the error
    // that error() recorded where the failure arose, since every false return either calls error()
    // or passes one up.
    BasicResult<Node, ParseError> run() {
        Node root;
        if (!parse_value(root, 0)) return fail(std::move(error_));
        skip_whitespace();
        if (!at_end()) {
            // Consumes the offending byte first so the column points just past it: for "1 x" the
            // error is at column 3.
            ++pos_;
            error("trailing characters");
            return fail(std::move(error_));
        }
        return root;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;  // everything before this index has been consumed
    // Raw newlines are only valid in whitespace, so tracking them there is
    // enough to know where every successfully parsed value ends.
    std::size_t line_ = 1;
    // Offset of the first byte of the current line, so here() gives the column as pos_ -
    // line_start_.
    std::size_t line_start_ = 0;
    // Set by error(); run() moves it into the failed result.
    ParseError error_;

    bool at_end() const { return pos_ >= text_.size(); }
    // Correct wherever no raw newline was consumed outside whitespace, which holds after every
    // successfully parsed value.
    Position here() const { return {line_, pos_ - line_start_}; }

    // Errors may sit just after a raw newline inside a string, so recount.
    bool error(const char* message) {
        // Counts newlines over all consumed text, so the cost grows with pos_ but is paid only on
        // failure. A control byte in a string is consumed before its error, so a raw newline there
        // puts the error at column 0 of the next line.
        std::string_view consumed = text_.substr(0, pos_);
        std::size_t last_newline = consumed.rfind('\n');
        Position at;
        at.line = 1 + static_cast<std::size_t>(std::count(consumed.begin(), consumed.end(), '\n'));
        at.column = last_newline == std::string_view::npos ? pos_ : pos_ - last_newline - 1;
        error_ = ParseError{message, at};
        return false;
    }

    // Accepts exactly space, tab, CR and LF, and updates the line counters on LF so here() stays
    // correct.
    void skip_whitespace() {
        for (; pos_ < text_.size(); ++pos_) {
            char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                line_start_ = pos_ + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                break;
            }
        }
    }

    // Dispatches on the first byte, which it consumes; literals and strings continue after it,
    // while a number is read from pos_ - 1 so its first digit or minus sign is part of the token.
    bool parse_value(Node& out, std::size_t depth) {
        skip_whitespace();
        if (at_end()) return error("EOF while parsing a value");
        char c = text_[pos_++];
        switch (c) {
            case 'n':
                if (!parse_ident("ull")) return false;
                out.kind = Node::Kind::Null;
                break;
            case 't':
                if (!parse_ident("rue")) return false;
                out.kind = Node::Kind::Bool;
                out.boolean = true;
                break;
            case 'f':
                if (!parse_ident("alse")) return false;
                // No assignment is needed: Node's boolean starts false, and in build mode each
                // value is parsed into a freshly created Node.
                out.kind = Node::Kind::Bool;
                break;
            case '"':
                out.kind = Node::Kind::String;
                if (!parse_string(out.string)) return false;
                break;
            case '[':
                // Containers set their own end after the closing bracket, so they return directly
                // instead of reaching the end assignment below.
                return parse_array(out, depth);
            case '{':
                return parse_object(out, depth);
            default:
                if (c != '-' && !is_digit(c)) return error("expected value");
                if (!parse_number(out, pos_ - 1)) return false;
                break;
        }
        // pos_ sits right after the value's last byte because no branch above consumes trailing
        // whitespace.
        out.end = here();
        return true;
    }

    // Matches the rest of a literal byte by byte, consuming each byte before comparing, so an
    // error points just past the mismatch: "nul!" fails at column 4.
    bool parse_ident(std::string_view rest) {
        for (char expected : rest) {
            if (at_end()) return error("EOF while parsing a value");
            if (text_[pos_++] != expected) return error("expected ident");
        }
        return true;
    }

    // Consumes one or more digits; a number cut short by the end of input is
    // reported as such, like a literal cut short.
    bool parse_digits() {
        if (at_end()) return error("EOF while parsing a value");
        if (!is_digit(text_[pos_++])) return error("invalid number");
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
        return true;
    }

    // The byte at start was already consumed by parse_value; a leading minus needs at least one
    // digit after it, while a leading digit may be the whole integer part.
    bool parse_number(Node& out, std::size_t start) {
        bool negative = text_[start] == '-';
        if (negative) {
            if (!parse_digits()) return false;
        } else {
            while (!at_end() && is_digit(text_[pos_])) ++pos_;
        }
        std::size_t int_start = negative ? start + 1 : start;
        // Rejects leading zeros: for "0123" pos_ moves to 2, just past the '1', and the error is
        // reported there; "0" and "-0" pass because only one digit follows the start.
        if (text_[int_start] == '0' && pos_ - int_start > 1) {
            pos_ = int_start + 2;  // the first digit after a leading zero
            return error("invalid number");
        }
        bool integer = true;
        // A fraction or exponent makes the token a Float even when its value is whole, as in "1.0"
        // or "1e2".
        if (!at_end() && text_[pos_] == '.') {
            ++pos_;
            if (!parse_digits()) return false;
            integer = false;
        }
        if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            // The exponent sign is optional but digits must follow, so "1e" and "1e+" fail in
            // parse_digits.
            if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (!parse_digits()) return false;
            integer = false;
        }

        Number value;
        // When to_number fails, pos_ is already past the whole token, so the error points at its
        // end.
        if (!to_number(text_.substr(start, pos_ - start), integer, value)) return error("number out of range");
        out.kind = value.kind;
        out.pos_int = value.pos_int;
        out.neg_int = value.neg_int;
        out.number = value.number;
        return true;
    }

    // Starts after the opening quote. Plain bytes are copied as one run; the scan stops on a
    // quote, backslash or control byte, which is consumed before it is judged. In check mode
    // nothing is appended anywhere, so out stays untouched.
    bool parse_string(std::string& out) {
        for (;;) {
            std::size_t run = pos_;
            while (pos_ < text_.size()) {
                auto b = static_cast<unsigned char>(text_[pos_]);
                if (b == '"' || b == '\\' || b < 0x20) break;
                ++pos_;
            }
            if constexpr (Build) out.append(text_.data() + run, pos_ - run);
            if (at_end()) return error("EOF while parsing a string");
            auto b = static_cast<unsigned char>(text_[pos_++]);
            if (b == '"') return true;
            if (b < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string");
            if (!parse_escape(out)) return false;
        }
    }

    bool parse_escape(std::string& out) {
        if (at_end()) return error("EOF while parsing a string");
        char simple = 0;
        switch (text_[pos_++]) {
            case '"': simple = '"'; break;
            case '\\': simple = '\\'; break;
            case '/': simple = '/'; break;
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            case 'u': break;
            default: return error("invalid escape");
        }
        if (simple != 0) {
            if constexpr (Build) out += simple;
            return true;
        }
        std::uint32_t cp = 0;
        if (!parse_hex4(cp)) return false;
        // A trailing surrogate may only follow a leading one, so meeting it first is an error.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error("invalid unicode code point");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            for (char expected : {'\\', 'u'}) {
                if (at_end()) return error("EOF while parsing a string");
                if (text_[pos_++] != expected) return error("unexpected end of hex escape");
            }
            std::uint32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if constexpr (Build) append_utf8(out, cp);
        return true;
    }

    // Accumulates into out, so callers pass it zeroed; "00e9" yields 0xE9. Each byte is consumed
    // before it is checked, placing an error just past it.
    bool parse_hex4(std::uint32_t& out) {
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return error("EOF while parsing a string");
            int digit = hex_value(text_[pos_++]);
            if (digit < 0) return error("invalid escape");
            out = out * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // depth counts the arrays/objects enclosing this one.
    bool parse_array(Node& out, std::size_t depth) {
        // The root container is parsed at depth 0, so depths 0 to 127 are accepted and the 129th
        // nested level fails, with pos_ just past its opening bracket.
        if (depth >= max_depth) return error("recursion limit exceeded");
        out.kind = Node::Kind::Array;
        skip_whitespace();
        if (at_end()) return error("EOF while parsing a list");
        if (text_[pos_] != ']') {
            Node scratch;  // when only checking, every item lands here and is dropped
            for (;;) {
                // In build mode item refers into out.items; the reference stays valid while
                // parse_value fills it because out.items grows only at this line.
                Node& item = Build ? out.items.emplace_back() : scratch;
                if (!parse_value(item, depth + 1)) return false;
                skip_whitespace();
                if (at_end()) return error("EOF while parsing a list");
                char c = text_[pos_];
                if (c == ']') break;
                ++pos_;
                if (c != ',') return error("expected `,` or `]`");
                skip_whitespace();
                // A comma followed by a closing bracket is rejected, with the error placed just
                // after the bracket.
                if (!at_end() && text_[pos_] == ']') {
                    ++pos_;
                    return error("trailing comma");
                }
            }
        }
        // Consumes the closing bracket, which both the empty case and the loop's break leave at
        // pos_.
        ++pos_;
        out.end = here();
        return true;
    }

    bool parse_object(Node& out, std::size_t depth) {
        if (depth >= max_depth) return error("recursion limit exceeded");
        out.kind = Node::Kind::Object;
        skip_whitespace();
        if (at_end()) return error("EOF while parsing an object");
        // The loop is entered with a non-space byte at pos_, both here and after the
        // trailing-comma check, so reading text_[pos_] before at_end() stays in range.
        if (text_[pos_] != '}') {
            Node::Member scratch;
            for (;;) {
                // The opening quote is consumed here; parse_string then reads up to and past the
                // closing quote.
                if (text_[pos_++] != '"') return error("key must be a string");
                Node::Member& member = Build ? out.members.emplace_back() : scratch;
                if (!parse_string(member.key)) return false;
                // Taken before any whitespace is skipped, so key_end sits just past the closing
                // quote.
                member.key_end = here();
                skip_whitespace();
                if (at_end()) return error("EOF while parsing an object");
                if (text_[pos_++] != ':') return error("expected `:`");
                // parse_value skips the whitespace after the colon itself.
                if (!parse_value(member.value, depth + 1)) return false;
                skip_whitespace();
                if (at_end()) return error("EOF while parsing an object");
                char c = text_[pos_];
                if (c == '}') break;
                ++pos_;
                if (c != ',') return error("expected `,` or `}`");
                skip_whitespace();
                if (at_end()) return error("EOF while parsing an object");
                if (text_[pos_] == '}') {
                    ++pos_;
                    return error("trailing comma");
                }
            }
        }
        ++pos_;
        out.end = here();
        return true;
    }
};

}  // namespace

// Both entry points share one Parser template: true stores every value in the tree, false runs the
// same checks through scratch nodes.
BasicResult<Node, ParseError> parse(std::string_view text) { return Parser<true>(text).run(); }

// Returns nothing on success and, on failure, the same ParseError that parse() reports for that
// text.
std::optional<ParseError> validate(std::string_view text) {
    auto checked = Parser<false>(text).run();
    if (checked.ok()) return std::nullopt;
    return std::move(checked.error());
}

// Integers keep their unsigned or signed nlohmann type, so values beyond int64 stay exact.
nlohmann::json to_untyped(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null: return nullptr;
        case Node::Kind::Bool: return node.boolean;
        case Node::Kind::PosInt: return node.pos_int;
        case Node::Kind::NegInt: return node.neg_int;
        case Node::Kind::Float: return node.number;
        case Node::Kind::String: return node.string;
        case Node::Kind::Array: {
            auto out = nlohmann::json::array();
            for (const Node& item : node.items) out.push_back(to_untyped(item));
            return out;
        }
        case Node::Kind::Object: {
            auto out = nlohmann::json::object();
            // Assigning through operator[] lets a later duplicate key overwrite an earlier one.
            for (const Node::Member& member : node.members) out[member.key] = to_untyped(member.value);
            return out;
        }
    }
    // Reached only for a kind outside the enumerators.
    return nullptr;
}

namespace {

// Takes the fields separately so Node and View, which computes its fields only on request, can
// share one formatter.
std::string describe(Node::Kind kind, bool boolean, std::uint64_t pos_int, std::int64_t neg_int, double number,
                     std::string_view string) {
    switch (kind) {
        case Node::Kind::Null: return "null";
        case Node::Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
        case Node::Kind::PosInt: return "integer `" + std::to_string(pos_int) + "`";
        case Node::Kind::NegInt: return "integer `" + std::to_string(neg_int) + "`";
        case Node::Kind::Float: {
            // Shortest text that reads back as the same double; "30" is shown
            // as "30.0" so it does not read as an integer.
            char buf[64];
            // When to_chars fails, end is replaced by buf and the text is empty. "1e+300" keeps
            // its form because 'e' and '+' fall outside the digit set.
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
            std::string text(buf, ec == std::errc{} ? end : buf);
            if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
            return "floating point `" + text + "`";
        }
        case Node::Kind::String: return "string \"" + std::string(string) + "\"";
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Object: return "map";
    }
    return "null";
}

}  // namespace

std::string unexpected(const Node& node) {
    return describe(node.kind, node.boolean, node.pos_int, node.neg_int, node.number, node.string);
}

// Asks the View only for the field its kind needs, since each accessor rescans and decodes the
// text.
std::string unexpected(const View& value) {
    switch (value.kind()) {
        case Node::Kind::Bool: return describe(Node::Kind::Bool, value.boolean(), 0, 0, 0, {});
        case Node::Kind::PosInt: return describe(Node::Kind::PosInt, false, value.pos_int(), 0, 0, {});
        case Node::Kind::NegInt: return describe(Node::Kind::NegInt, false, 0, value.neg_int(), 0, {});
        case Node::Kind::Float: return describe(Node::Kind::Float, false, 0, 0, value.number(), {});
        case Node::Kind::String: return describe(Node::Kind::String, false, 0, 0, 0, value.string());
        default: return describe(value.kind(), false, 0, 0, 0, {});
    }
}

// Same counting as Parser::error: line is one plus the newlines before offset, and column is the
// bytes since the last newline.
Position position_at(std::string_view text, std::size_t offset) {
    std::string_view consumed = text.substr(0, offset);
    Position at;
    at.line = 1 + static_cast<std::size_t>(std::count(consumed.begin(), consumed.end(), '\n'));
    std::size_t last_newline = consumed.rfind('\n');
    at.column = last_newline == std::string_view::npos ? offset : offset - last_newline - 1;
    return at;
}

// View reads text that validate() accepted, so it scans without checking.
namespace {

// Accepts the same four whitespace bytes as the parser, so it stops on the first byte of a token
// or at the end.
std::size_t skip_space(std::string_view text, std::size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
        ++pos;
    return pos;
}

// From the byte after an opening quote to the byte after the closing one.
std::size_t skip_string(std::string_view text, std::size_t pos) {
    // Has no bounds checks and depends on validated text, where a closing quote always follows.
    // Jumping two bytes passes the escaped byte, so an escaped quote never ends the string.
    for (;;) {
        while (text[pos] != '"' && text[pos] != '\\') ++pos;
        if (text[pos] == '"') return pos + 1;
        pos += 2;  // an escape: \u's hex digits need no care
    }
}

bool is_number_byte(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Returns the offset just past the value at pos. Literals have fixed lengths; containers count
// nesting until the bracket that closes the first, skipping strings so brackets inside them are
// ignored: in [1,"]",[2]] depth goes 1, 2, 1, 0.
std::size_t skip_value(std::string_view text, std::size_t pos) {
    switch (text[pos]) {
        case 'n': return pos + 4;
        case 't': return pos + 4;
        case 'f': return pos + 5;
        case '"': return skip_string(text, pos + 1);
        case '[':
        case '{': {
            std::size_t depth = 0;
            for (;;) {
                char c = text[pos++];
                if (c == '"') {
                    pos = skip_string(text, pos);
                } else if (c == '[' || c == '{') {
                    ++depth;
                } else if (c == ']' || c == '}') {
                    if (--depth == 0) return pos;
                }
            }
        }
        // A number ends at the first byte that cannot belong to one; in accepted text that is
        // whitespace, a comma, a closing bracket or the end.
        default:
            while (pos < text.size() && is_number_byte(text[pos])) ++pos;
            return pos;
    }
}

// Decodes the string whose opening quote is at `pos`.
std::string decode_string(std::string_view text, std::size_t pos) {
    std::string out;
    ++pos;
    for (;;) {
        std::size_t run = pos;
        while (text[pos] != '"' && text[pos] != '\\') ++pos;
        out.append(text.data() + run, pos - run);
        if (text[pos] == '"') return out;
        // Reads the escape letter and skips both bytes; validation guarantees the letter is one of
        // the accepted escapes.
        char c = text[pos + 1];
        pos += 2;
        switch (c) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto hex4 = [&] {
                    std::uint32_t v = 0;
                    for (int i = 0; i < 4; ++i) v = v * 16 + static_cast<std::uint32_t>(hex_value(text[pos++]));
                    return v;
                };
                std::uint32_t cp = hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    pos += 2;  // the low half's backslash and u
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: out += c; break;  // " \ /
        }
    }
}

// Reparses the number on each call. Its integer test (no '.', 'e' or 'E') matches the flag
// parse_number derives, so kinds agree with parse(); the return value is dropped because accepted
// text cannot overflow.
Number number_at(std::string_view text, std::size_t start) {
    std::size_t end = skip_value(text, start);
    std::string_view token = text.substr(start, end - start);
    Number value;
    to_number(token, token.find_first_of(".eE") == std::string_view::npos, value);
    return value;
}

}  // namespace

// Skips leading whitespace so start_ is the first byte of the value.
View View::root(std::string_view text) { return View(text, skip_space(text, 0)); }

// Decided from the first byte, except for numbers, whose kind needs the whole token parsed by
// number_at.
Node::Kind View::kind() const {
    switch (text_[start_]) {
        case 'n': return Node::Kind::Null;
        case 't':
        case 'f': return Node::Kind::Bool;
        case '"': return Node::Kind::String;
        case '[': return Node::Kind::Array;
        case '{': return Node::Kind::Object;
        default: return number_at(text_, start_).kind;
    }
}

// Any byte but 't' reads as false, so the answer means something only for a Bool.
bool View::boolean() const { return text_[start_] == 't'; }
std::uint64_t View::pos_int() const { return number_at(text_, start_).pos_int; }
std::int64_t View::neg_int() const { return number_at(text_, start_).neg_int; }
double View::number() const { return number_at(text_, start_).number; }
std::string View::string() const { return decode_string(text_, start_); }

std::string_view View::source() const { return text_.substr(start_, end_offset() - start_); }
// Recomputed by a scan on each call; source() and end() pay for it too.
std::size_t View::end_offset() const { return skip_value(text_, start_); }

View::Items View::items() const { return Items(*this); }
View::Members View::members() const { return Members(*this); }

// Scans every member, decoding each key, and keeps the last match, so a lookup costs the whole
// object.
std::optional<View> View::find(std::string_view key) const {
    std::optional<View> found;
    if (!is_object()) return found;
    for (const auto& member : members())
        if (member.key == key) found = member.value;
    return found;
}

View::Items::iterator View::Items::begin() const {
    // Skips the '[' and any space; an empty array yields the end iterator directly.
    std::size_t pos = skip_space(array_.text_, array_.start_ + 1);
    if (array_.text_[pos] == ']') return iterator();
    return iterator(View(array_.text_, pos));
}

View::Items::iterator& View::Items::iterator::operator++() {
    std::string_view text = item_.text_;
    // Moves past the current item and any space; the next byte is either ']' or a comma, after
    // which the next item starts past more space.
    std::size_t pos = skip_space(text, skip_value(text, item_.start_));
    if (text[pos] == ']') {
        *this = iterator();
    } else {
        item_.start_ = skip_space(text, pos + 1);  // past the comma
    }
    return *this;
}

std::size_t View::Items::size() const {
    std::size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
}

// key_start is the offset of the key's opening quote. The key is decoded now, and the value is
// located past the colon and the whitespace around it, without decoding the value.
View::Members::iterator::iterator(std::string_view text, std::size_t key_start) : key_start_(key_start) {
    member_.key = decode_string(text, key_start);
    member_.key_end_offset = skip_string(text, key_start + 1);
    std::size_t colon = skip_space(text, member_.key_end_offset);
    member_.value = View(text, skip_space(text, colon + 1));
}

View::Members::iterator View::Members::begin() const {
    std::size_t pos = skip_space(object_.text_, object_.start_ + 1);
    if (object_.text_[pos] == '}') return iterator();
    return iterator(object_.text_, pos);
}

View::Members::iterator& View::Members::iterator::operator++() {
    std::string_view text = member_.value.text_;
    // end_offset rescans the current value to find where it stops; after it comes '}' or a comma
    // that precedes the next key.
    std::size_t pos = skip_space(text, member_.value.end_offset());
    if (text[pos] == '}') {
        *this = iterator();
    } else {
        *this = iterator(text, skip_space(text, pos + 1));
    }
    return *this;
}

std::size_t View::Members::size() const {
    std::size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
}

// Mirrors the Node overload but decodes on demand: kind() and each accessor scan the value's text
// again.
nlohmann::json to_untyped(const View& value) {
    switch (value.kind()) {
        case Node::Kind::Null: return nullptr;
        case Node::Kind::Bool: return value.boolean();
        case Node::Kind::PosInt: return value.pos_int();
        case Node::Kind::NegInt: return value.neg_int();
        case Node::Kind::Float: return value.number();
        case Node::Kind::String: return value.string();
        case Node::Kind::Array: {
            auto out = nlohmann::json::array();
            for (const View& item : value.items()) out.push_back(to_untyped(item));
            return out;
        }
        case Node::Kind::Object: {
            auto out = nlohmann::json::object();
            for (const View::Member& member : value.members()) out[member.key] = to_untyped(member.value);
            return out;
        }
    }
    return nullptr;
}

}  // namespace elvora::json
