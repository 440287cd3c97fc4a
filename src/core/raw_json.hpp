#pragma once
// A free-form JSON value of a reply (a flow run's error, a stored message),
// kept as its compact text rather than a tree: a tree costs tens of bytes a
// value, so a reply of many tiny values would cost many times its size.
// It turns into a Json when used; objects then have their keys sorted and a
// repeated key keeps its last value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"

namespace elvora {

class RawJson {
public:
    RawJson() : RawJson(std::string_view("null")) {}  // JSON null
    // Any value built by hand, e.g. `run.error = Json{{"code", 1}}`.
    RawJson(const nlohmann::json& value) : RawJson(std::string_view(value.dump())) {}
    // The value `view` reads, with the white space between tokens left out.
    static RawJson from_view(const json::View& view);

    RawJson(const RawJson& other) : RawJson(other.text()) {}
    RawJson(RawJson&& other) noexcept;
    RawJson& operator=(const RawJson& other);
    RawJson& operator=(RawJson&& other) noexcept;
    ~RawJson();

    // Compact JSON text, members in their original order, duplicates kept.
    std::string_view text() const;
    json::View view() const { return json::View::root(text()); }
    bool is_null() const { return text() == "null"; }

    nlohmann::json json() const { return json::to_untyped(view()); }
    operator nlohmann::json() const { return json(); }
    std::string dump(int indent = -1) const { return json().dump(indent); }

    // A few readers of Json's, each answered from the text.
    nlohmann::json::value_t type() const;
    bool is_object() const { return view().is_object(); }
    bool is_array() const { return view().is_array(); }
    bool is_string() const { return view().is_string(); }
    // An object's member (the last of a repeated key), or null when it has none.
    nlohmann::json operator[](std::string_view key) const;
    bool contains(std::string_view key) const;
    template <class T>
    T get() const {
        return json().template get<T>();
    }

    friend bool operator==(const RawJson& a, const RawJson& b) { return a.json() == b.json(); }
    friend bool operator==(const RawJson& a, const nlohmann::json& b) { return a.json() == b; }

private:
    // Text of `text` taken as is; it must be compact valid JSON.
    explicit RawJson(std::string_view text);

    // Texts of up to kInline bytes ("[]", "{}", "0", "\"ab\"") live inside the
    // object; longer ones in a heap block. Either way the object is 16 bytes,
    // as a list of tiny values can hold one for every 3 bytes of reply.
    static constexpr std::size_t kInline = 12;
    bool is_inline() const { return size_ <= kInline; }
    char* heap() const;

    std::uint32_t size_ = 0;
    alignas(4) unsigned char bytes_[kInline] = {};  // the text, or where the heap block is
};

static_assert(sizeof(RawJson) == 16);

}  // namespace elvora
