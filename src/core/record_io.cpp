/*
 * Reads single values from a validated document in place, and converts free-form values into
 * declared-order output JSON. Each reader either fills `out` or sets `err` with a message placed
 * at the node's end, and returns false on failure. The u32 and u64 readers share one range check.
 */
#include "core/record_io.hpp"

#include <limits>

namespace elvora {

bool read_value(const json::View& node, std::string& out, ReadError& err) {
    if (node.kind() != json::Node::Kind::String) {
        err = type_error(node, "a string");
        return false;
    }
    out = node.string();
    return true;
}

// null empties out. Anything else must be a string, and out is set only after that string reads.
bool read_value(const json::View& node, OptionalText& out, ReadError& err) {
    if (node.kind() == json::Node::Kind::Null) {
        out.reset();
        return true;
    }
    std::string text;
    if (!read_value(node, text, err)) return false;
    out = OptionalText(text);
    return true;
}

bool read_value(const json::View& node, bool& out, ReadError& err) {
    if (node.kind() != json::Node::Kind::Bool) {
        err = type_error(node, "a boolean");
        return false;
    }
    out = node.boolean();
    return true;
}

namespace {

// Shared by the u32 and u64 readers. A positive integer above U's maximum fails with its value:
// 4294967296 into a u32 gives "invalid value: integer `4294967296`, expected u32". A negative
// integer fails the same way, and any other kind fails with a type error.
template <class U>
bool read_unsigned(const json::View& node, U& out, ReadError& err, const char* expected) {
    using Kind = json::Node::Kind;
    const Kind kind = node.kind();
    if (kind == Kind::PosInt) {
        std::uint64_t value = node.pos_int();
        if (value > std::numeric_limits<U>::max()) {
            err = ReadError{"invalid value: integer `" + std::to_string(value) + "`, expected " + expected,
                            node.end()};
            return false;
        }
        out = static_cast<U>(value);
        return true;
    }
    if (kind == Kind::NegInt) {
        err = ReadError{"invalid value: integer `" + std::to_string(node.neg_int()) + "`, expected " + expected,
                        node.end()};
        return false;
    }
    err = type_error(node, expected);
    return false;
}

}  // namespace

bool read_value(const json::View& node, std::uint32_t& out, ReadError& err) {
    return read_unsigned(node, out, err, "u32");
}

bool read_value(const json::View& node, std::uint64_t& out, ReadError& err) {
    return read_unsigned(node, out, err, "u64");
}

// Any validated node converts, so the Json and RawJson readers never fail.
bool read_value(const json::View& node, Json& out, ReadError&) {
    out = json::to_untyped(node);
    return true;
}

bool read_value(const json::View& node, RawJson& out, ReadError&) {
    out = RawJson::from_view(node);
    return true;
}

OrderedJson to_output(const OptionalText& v) {
    if (!v) return nullptr;
    return std::string(*v);
}

// Goes through a Json, so members come out in that Json's key order.
OrderedJson to_output(const RawJson& v) { return to_output(v.json()); }

OrderedJson to_output(const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            // The keys arrive sorted and unique, so members are appended as
            // they come: inserting through the ordered map's lookup would cost
            // a scan of every earlier member per member.
            OrderedJson out = OrderedJson::object();
            auto& members = out.get_ref<OrderedJson::object_t&>();
            members.reserve(v.size());
            for (const auto& [key, value] : v.items()) members.Container::emplace_back(key, to_output(value));
            return out;
        }
        case Json::value_t::array: {
            OrderedJson out = OrderedJson::array();
            for (const auto& item : v) out.push_back(to_output(item));
            return out;
        }
        // Each number keeps its own kind, so an unsigned value stays unsigned in the output.
        case Json::value_t::string: return v.get<std::string>();
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_unsigned: return v.get<std::uint64_t>();
        case Json::value_t::number_integer: return v.get<std::int64_t>();
        case Json::value_t::number_float: return v.get<double>();
        // Null and any other type write null.
        default: return nullptr;
    }
}

}  // namespace elvora
