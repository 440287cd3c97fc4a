#include "mcp/json_rpc.hpp"

#include "core/json_reader.hpp"
#include "core/utf8.hpp"
#include "mcp/tool.hpp"

namespace elvora::mcp::jsonrpc {
namespace {

using nlohmann::json;

// Depth of arrays and objects, counted outside strings, without building anything.
bool nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

// The ordinary document builder, noting where wide numbers stand and how they
// were written: the parsed value alone cannot tell an integer past 64 bits
// from a float, and one message may hold the same value written both ways.
class Builder : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    Builder(json& result, std::vector<WideNumber>& wide)
        : json_sax_dom_parser(result, /*allow_exceptions=*/false), wide_(wide) {}

    bool null() {
        advance();
        return json_sax_dom_parser::null();
    }
    bool boolean(bool value) {
        advance();
        return json_sax_dom_parser::boolean(value);
    }
    bool number_integer(number_integer_t value) {
        advance();
        return json_sax_dom_parser::number_integer(value);
    }
    bool number_unsigned(number_unsigned_t value) {
        advance();
        return json_sax_dom_parser::number_unsigned(value);
    }
    bool number_float(double value, const std::string& text) {
        if (beyond_64_bits(value)) wide_.push_back({here(), text.find_first_of(".eE") != std::string::npos});
        advance();
        return json_sax_dom_parser::number_float(value, text);
    }
    bool string(std::string& value) {
        advance();
        return json_sax_dom_parser::string(value);
    }
    bool binary(binary_t& value) {
        advance();
        return json_sax_dom_parser::binary(value);
    }
    bool start_object(std::size_t size) {
        enter(false);
        return json_sax_dom_parser::start_object(size);
    }
    bool key(std::string& name) {
        if (!frames_.empty()) frames_.back().key = name;
        return json_sax_dom_parser::key(name);
    }
    bool end_object() {
        if (!frames_.empty()) frames_.pop_back();
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t size) {
        enter(true);
        return json_sax_dom_parser::start_array(size);
    }
    bool end_array() {
        if (!frames_.empty()) frames_.pop_back();
        return json_sax_dom_parser::end_array();
    }

private:
    // An object or array being read: its own place in its parent, and where
    // the next value goes in it.
    struct Frame {
        bool array = false;
        std::size_t index = 0;
        std::string key;
        std::string place;
    };

    // The pointer step of the next value in the innermost container.
    std::string next_step() const {
        if (frames_.empty()) return {};
        const Frame& frame = frames_.back();
        if (frame.array) return "/" + std::to_string(frame.index);
        std::string step = "/";
        for (char c : frame.key) {
            if (c == '~') step += "~0";
            else if (c == '/') step += "~1";
            else step += c;
        }
        return step;
    }
    // The JSON pointer of the next value.
    std::string here() const {
        std::string pointer;
        for (const Frame& frame : frames_) pointer += frame.place;
        return pointer + next_step();
    }
    void advance() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    }
    void enter(bool array) {
        std::string place = next_step();
        advance();
        frames_.push_back(Frame{array, 0, {}, std::move(place)});
    }

    std::vector<WideNumber>& wide_;
    std::vector<Frame> frames_;
};

bool valid_id(const json& id) { return id.is_string() || id.is_number(); }

// The id's text for replies: a number as written, anything else re-encoded
// (a string's escapes may change, its value does not). An integer prints back
// as it was written, save -0; the others are looked up in the text.
std::string id_token_of(const json& id, std::string_view text) {
    if (id.is_number_float() || (id.is_number_integer() && id == 0)) {
        if (auto raw = elvora::json::View::root(text).find("id")) return std::string(raw->source());
    }
    return compact(id);
}

Invalid invalid_request(json id, std::string_view text) {
    std::string token = id_token_of(id, text);
    return Invalid{std::move(id), std::move(token), INVALID_REQUEST, "Invalid Request"};
}

// JSON string escaping of valid UTF-8, as compact() writes it: the two-letter
// escapes, \u00xx for the other control characters, everything else as is.
// Without an output only counts.
std::size_t escape_into(std::string_view text, std::string* out) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t size = 0;
    std::size_t plain = 0;  // start of the run copied unchanged
    auto flush = [&](std::size_t end) {
        if (out) out->append(text.data() + plain, end - plain);
        size += end - plain;
    };
    auto put = [&](std::string_view escape) {
        if (out) out->append(escape);
        size += escape.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        flush(i);
        plain = i + 1;
        switch (c) {
            case '"': put("\\\""); break;
            case '\\': put("\\\\"); break;
            case '\b': put("\\b"); break;
            case '\f': put("\\f"); break;
            case '\n': put("\\n"); break;
            case '\r': put("\\r"); break;
            case '\t': put("\\t"); break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                put(std::string_view(escape, sizeof escape));
            }
        }
    }
    flush(text.size());
    return size;
}

Invalid invalid_request() { return Invalid{nullptr, "null", INVALID_REQUEST, "Invalid Request"}; }

}  // namespace

Message decode(std::string_view text) {
    if (!nesting_within(text, MAX_DEPTH)) {
        return Invalid{nullptr, "null", PARSE_ERROR, "Parse error: nesting deeper than " + std::to_string(MAX_DEPTH) + " levels"};
    }
    // The JSON reader takes a NUL byte for the end of its input, so a valid
    // message, a NUL and anything at all would read as the message alone. No
    // JSON text holds a raw NUL (not even inside a string), so the whole
    // message is refused: what runs is what a strict reader sees.
    if (text.find('\0') != std::string_view::npos) return Invalid{nullptr, "null", PARSE_ERROR, "Parse error"};
    json value;
    std::vector<WideNumber> wide_numbers;
    Builder builder(value, wide_numbers);
    if (!json::sax_parse(text.begin(), text.end(), &builder)) return Invalid{nullptr, "null", PARSE_ERROR, "Parse error"};
    // Batches are not part of this protocol revision.
    if (!value.is_object()) return invalid_request();

    json id = nullptr;
    bool has_id = false;
    if (auto it = value.find("id"); it != value.end()) {
        if (!valid_id(*it)) {
            // A peer's error about something it could not read carries a null
            // id; it is a response all the same, and responses are never answered.
            bool response = !value.contains("method") && (value.contains("result") || value.contains("error"));
            if (it->is_null() && response) return PeerResponse{nullptr};
            return invalid_request();
        }
        id = std::move(*it);
        has_id = true;
    }
    auto version = value.find("jsonrpc");
    if (version == value.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
        return invalid_request(std::move(id), text);
    }

    auto method = value.find("method");
    if (method == value.end()) {
        if (has_id && (value.contains("result") || value.contains("error"))) return PeerResponse{std::move(id)};
        return invalid_request(std::move(id), text);
    }
    if (!method->is_string()) return invalid_request(std::move(id), text);

    json params = nullptr;
    if (auto it = value.find("params"); it != value.end() && !it->is_null()) {
        if (!it->is_object()) {
            if (!has_id) return Notification{std::move(method->get_ref<std::string&>()), nullptr};
            std::string token = id_token_of(id, text);
            return Invalid{std::move(id), std::move(token), INVALID_PARAMS, "Invalid params: expected an object"};
        }
        params = std::move(*it);
    }
    if (!has_id) return Notification{std::move(method->get_ref<std::string&>()), std::move(params)};
    std::string token = id_token_of(id, text);
    return Request{std::move(id), std::move(token), std::move(method->get_ref<std::string&>()), std::move(params),
                   std::move(wide_numbers)};
}

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string encode_result(const nlohmann::json& id, std::string_view result) {
    return encode_result_for(compact(id), result);
}

std::string encode_error(const nlohmann::json& id, std::int32_t code, std::string_view message) {
    return encode_error_for(compact(id), code, message);
}

std::string encode_result_for(std::string_view id_text, std::string_view result) {
    static constexpr std::string_view start = R"({"jsonrpc":"2.0","id":)";
    static constexpr std::string_view member = R"(,"result":)";
    // Exactly the reply's size: one byte short and the last append doubles the room.
    std::string out;
    out.reserve(start.size() + id_text.size() + member.size() + result.size() + 1);
    out += start;
    out += id_text;
    out += member;
    out += result;
    out += '}';
    return out;
}

std::string encode_text_result_for(std::string_view id_text, std::string_view text) {
    static constexpr std::string_view head = R"(,"result":{"content":[{"type":"text","text":")";
    static constexpr std::string_view tail = R"("}],"isError":false}})";
    // Text that is not UTF-8 takes the general path, which replaces what is ill-formed.
    if (!utf8::is_valid(text)) {
        std::string result = R"({"content":[{"type":"text","text":)";
        result += compact(nlohmann::json(std::string(text)));
        result += R"(}],"isError":false})";
        return encode_result_for(id_text, result);
    }
    static constexpr std::string_view start = R"({"jsonrpc":"2.0","id":)";
    std::string out;
    out.reserve(start.size() + id_text.size() + head.size() + escape_into(text, nullptr) + tail.size());
    out += start;
    out += id_text;
    out += head;
    escape_into(text, &out);
    out += tail;
    return out;
}

std::string encode_error_for(std::string_view id_text, std::int32_t code, std::string_view message) {
    std::string out = R"({"jsonrpc":"2.0","id":)";
    out += id_text;
    out += R"(,"error":{"code":)";
    out += std::to_string(code);
    out += R"(,"message":)";
    out += compact(nlohmann::json(std::string(message)));
    out += "}}";
    return out;
}

}  // namespace elvora::mcp::jsonrpc
