#include "mcp/tools/params_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/json_reader.hpp"
#include "mcp/tool.hpp"

namespace elvora::mcp {

// Named the way the API record reader names values, so both decoders speak alike.
std::string unexpected(const Json& value) {
    using Kind = json::Node::Kind;
    json::Node node;
    switch (value.type()) {
        case Json::value_t::boolean:
            node.kind = Kind::Bool;
            node.boolean = value.get<bool>();
            break;
        case Json::value_t::number_unsigned:
            node.kind = Kind::PosInt;
            node.pos_int = value.get<std::uint64_t>();
            break;
        case Json::value_t::number_integer: {
            auto n = value.get<std::int64_t>();
            if (n < 0) {
                node.kind = Kind::NegInt;
                node.neg_int = n;
            } else {
                node.kind = Kind::PosInt;
                node.pos_int = static_cast<std::uint64_t>(n);
            }
            break;
        }
        case Json::value_t::number_float:
            node.kind = Kind::Float;
            node.number = value.get<double>();
            break;
        case Json::value_t::string:
            node.kind = Kind::String;
            node.string = value.get<std::string>();
            break;
        case Json::value_t::array: node.kind = Kind::Array; break;
        case Json::value_t::object: node.kind = Kind::Object; break;
        default: node.kind = Kind::Null; break;
    }
    return json::unexpected(node);
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
}

bool read_text(const Json& value, std::string& out, std::string& err) {
    if (!value.is_string()) {
        err = invalid_type(value, "a string");
        return false;
    }
    out = value.get<std::string>();
    return true;
}

bool read_flag(const Json& value, bool& out, std::string& err) {
    if (!value.is_boolean()) {
        err = invalid_type(value, "a boolean");
        return false;
    }
    out = value.get<bool>();
    return true;
}

namespace {

// The parser keeps a whole number that fits neither 64-bit type as a double;
// written as an integer, such a number is a value out of range, not a
// fraction. Only whole doubles at or past the 64-bit bounds qualify, so 1.5 or
// 1e3 stay floating points, and so does 1e20: written as a float.
bool wide_whole_number(const Json& value) { return value.is_number_float() && beyond_64_bits(value.get<double>()); }

// A whole number in range; a negative or too large one is an invalid value, a
// fraction or any other kind an invalid type.
template <class U>
bool read_unsigned(const Json& value, U& out, std::string& err, const char* expected) {
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        auto n = value.get<std::uint64_t>();
        if (n > std::numeric_limits<U>::max()) {
            err = "invalid value: integer `" + std::to_string(n) + "`, expected " + expected;
            return false;
        }
        out = static_cast<U>(n);
        return true;
    }
    if (value.is_number_integer()) {
        err = "invalid value: integer `" + std::to_string(value.get<std::int64_t>()) + "`, expected " + expected;
        return false;
    }
    if (wide_whole_number(value) && !written_as_float(value)) {
        err = std::string("invalid value: integer out of 64-bit range, expected ") + expected;
        return false;
    }
    err = invalid_type(value, expected);
    return false;
}

}  // namespace

bool read_u32(const Json& value, std::uint32_t& out, std::string& err) {
    return read_unsigned(value, out, err, "u32");
}

bool read_u64(const Json& value, std::uint64_t& out, std::string& err) {
    return read_unsigned(value, out, err, "u64");
}

bool read_text_list(const Json& value, std::vector<std::string>& out, std::string& err) {
    if (!value.is_array()) {
        err = invalid_type(value, "a sequence");
        return false;
    }
    out.clear();
    out.reserve(value.size());
    for (const auto& item : value) {
        std::string text;
        if (!read_text(item, text, err)) return false;
        out.push_back(std::move(text));
    }
    return true;
}

}  // namespace elvora::mcp
