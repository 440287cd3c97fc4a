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

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
    std::size_t int_start = number[0] == '-' ? 1 : 0;
    std::size_t i = int_start;
    while (i < number.size() && is_digit(number[i])) ++i;
    long long leading = 0;
    if (number[int_start] != '0') {
        leading = static_cast<long long>(i - int_start) - 1;
    } else if (i < number.size() && number[i] == '.') {
        std::size_t fraction = i + 1;
        std::size_t nonzero = number.find_first_not_of('0', fraction);
        if (nonzero == std::string_view::npos || !is_digit(number[nonzero])) return false;
        leading = -static_cast<long long>(nonzero - fraction + 1);
    } else {
        return false;
    }
    long long exponent = 0;
    std::size_t e = number.find_first_of("eE", i);
    if (e != std::string_view::npos) {
        std::size_t digits = e + 1;
        bool negative = number[digits] == '-';
        if (number[digits] == '+' || negative) ++digits;
        for (; digits < number.size(); ++digits) {
            exponent = std::min(1'000'000'000LL, exponent * 10 + (number[digits] - '0'));
        }
        if (negative) exponent = -exponent;
    }
    return leading + exponent >= 0;
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    BasicResult<Node, ParseError> run() {
        Node root;
        if (!parse_value(root, 0)) return fail(std::move(error_));
        skip_whitespace();
        if (!at_end()) {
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
    std::size_t line_start_ = 0;
    ParseError error_;

    bool at_end() const { return pos_ >= text_.size(); }
    Position here() const { return {line_, pos_ - line_start_}; }

    // Errors may sit just after a raw newline inside a string, so recount.
    bool error(const char* message) {
        std::string_view consumed = text_.substr(0, pos_);
        std::size_t last_newline = consumed.rfind('\n');
        Position at;
        at.line = 1 + static_cast<std::size_t>(std::count(consumed.begin(), consumed.end(), '\n'));
        at.column = last_newline == std::string_view::npos ? pos_ : pos_ - last_newline - 1;
        error_ = ParseError{message, at};
        return false;
    }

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
                out.kind = Node::Kind::Bool;
                break;
            case '"':
                out.kind = Node::Kind::String;
                if (!parse_string(out.string)) return false;
                break;
            case '[':
                return parse_array(out, depth);
            case '{':
                return parse_object(out, depth);
            default:
                if (c != '-' && !is_digit(c)) return error("expected value");
                if (!parse_number(out, pos_ - 1)) return false;
                break;
        }
        out.end = here();
        return true;
    }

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

    bool parse_number(Node& out, std::size_t start) {
        bool negative = text_[start] == '-';
        if (negative) {
            if (!parse_digits()) return false;
        } else {
            while (!at_end() && is_digit(text_[pos_])) ++pos_;
        }
        std::size_t int_start = negative ? start + 1 : start;
        if (text_[int_start] == '0' && pos_ - int_start > 1) {
            pos_ = int_start + 2;  // the first digit after a leading zero
            return error("invalid number");
        }
        bool integer = true;
        if (!at_end() && text_[pos_] == '.') {
            ++pos_;
            if (!parse_digits()) return false;
            integer = false;
        }
        if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (!parse_digits()) return false;
            integer = false;
        }

        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        if (integer) {
            std::uint64_t magnitude = 0;
            auto [ptr, ec] = std::from_chars(first + (negative ? 1 : 0), last, magnitude);
            if (ec == std::errc{} && !negative) {
                out.kind = Node::Kind::PosInt;
                out.pos_int = magnitude;
                return true;
            }
            constexpr auto min_magnitude = std::uint64_t{1} << 63;
            if (ec == std::errc{} && magnitude <= min_magnitude) {
                out.kind = Node::Kind::NegInt;
                out.neg_int = magnitude == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                         : -static_cast<std::int64_t>(magnitude);
                return true;
            }
        }
        out.kind = Node::Kind::Float;
        auto [ptr, ec] = std::from_chars(first, last, out.number);
        if (ec == std::errc::result_out_of_range) {
            if (overflows(std::string_view(first, pos_ - start))) return error("number out of range");
            out.number = negative ? -0.0 : 0.0;
        } else if (ec != std::errc{} || ptr != last) {
            return error("invalid number");  // unreachable for validated input
        }
        return true;
    }

    bool parse_string(std::string& out) {
        for (;;) {
            std::size_t run = pos_;
            while (pos_ < text_.size()) {
                auto b = static_cast<unsigned char>(text_[pos_]);
                if (b == '"' || b == '\\' || b < 0x20) break;
                ++pos_;
            }
            out.append(text_.data() + run, pos_ - run);
            if (at_end()) return error("EOF while parsing a string");
            auto b = static_cast<unsigned char>(text_[pos_++]);
            if (b == '"') return true;
            if (b < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string");
            if (!parse_escape(out)) return false;
        }
    }

    bool parse_escape(std::string& out) {
        if (at_end()) return error("EOF while parsing a string");
        switch (text_[pos_++]) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return error("invalid escape");
        }
        std::uint32_t cp = 0;
        if (!parse_hex4(cp)) return false;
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
        append_utf8(out, cp);
        return true;
    }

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
        if (depth >= max_depth) return error("recursion limit exceeded");
        out.kind = Node::Kind::Array;
        skip_whitespace();
        if (at_end()) return error("EOF while parsing a list");
        if (text_[pos_] != ']') {
            for (;;) {
                if (!parse_value(out.items.emplace_back(), depth + 1)) return false;
                skip_whitespace();
                if (at_end()) return error("EOF while parsing a list");
                char c = text_[pos_];
                if (c == ']') break;
                ++pos_;
                if (c != ',') return error("expected `,` or `]`");
                skip_whitespace();
                if (!at_end() && text_[pos_] == ']') {
                    ++pos_;
                    return error("trailing comma");
                }
            }
        }
        ++pos_;
        out.end = here();
        return true;
    }

    bool parse_object(Node& out, std::size_t depth) {
        if (depth >= max_depth) return error("recursion limit exceeded");
        out.kind = Node::Kind::Object;
        skip_whitespace();
        if (at_end()) return error("EOF while parsing an object");
        if (text_[pos_] != '}') {
            for (;;) {
                if (text_[pos_++] != '"') return error("key must be a string");
                Node::Member& member = out.members.emplace_back();
                if (!parse_string(member.key)) return false;
                member.key_end = here();
                skip_whitespace();
                if (at_end()) return error("EOF while parsing an object");
                if (text_[pos_++] != ':') return error("expected `:`");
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

BasicResult<Node, ParseError> parse(std::string_view text) { return Parser(text).run(); }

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
            for (const Node::Member& member : node.members) out[member.key] = to_untyped(member.value);
            return out;
        }
    }
    return nullptr;
}

std::string unexpected(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null: return "null";
        case Node::Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
        case Node::Kind::PosInt: return "integer `" + std::to_string(node.pos_int) + "`";
        case Node::Kind::NegInt: return "integer `" + std::to_string(node.neg_int) + "`";
        case Node::Kind::Float: {
            // Shortest text that reads back as the same double; "30" is shown
            // as "30.0" so it does not read as an integer.
            char buf[64];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, node.number);
            std::string text(buf, ec == std::errc{} ? end : buf);
            if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
            return "floating point `" + text + "`";
        }
        case Node::Kind::String: return "string \"" + node.string + "\"";
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Object: return "map";
    }
    return "null";
}

}  // namespace elvora::json
