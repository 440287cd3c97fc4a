/*
 * RawJson keeps compact JSON text either inside its own 12 bytes or in a heap block whose address
 * is stored in those bytes, and size_ alone decides which. The constructors copy text that is
 * already compact, while from_view first strips white space from a validated view's source. Moves
 * hand the block over and leave the source holding an inline "null", so at most one object frees
 * each block. type, operator[] and contains answer by reading the text through view() rather than
 * building a tree.
 */
#include "core/raw_json.hpp"

#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace elvora {

namespace {

// Writes the compact form of the valid JSON in `source` to `out`: the bytes
// outside strings that are not white space, and strings untouched.
std::size_t compact_into(std::string_view source, char* out) {
    // Expects valid JSON and room in `out` for source.size() bytes, since the output is never
    // longer. A backslash inside a string also copies the byte after it, so an escaped quote does
    // not end the string: `{ "a\"b" : 1 }` (14 bytes) becomes `{"a\"b":1}` (10 bytes).
    std::size_t n = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < source.size(); ++i) {
        char c = source[i];
        if (in_string) {
            out[n++] = c;
            if (c == '\\') {
                out[n++] = source[++i];
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            out[n++] = c;
            in_string = c == '"';
        }
    }
    return n;
}

}  // namespace

RawJson::RawJson(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("JSON value too large");
    size_ = static_cast<std::uint32_t>(text.size());
    // size_ is set first because is_inline() picks the layout from it alone.
    if (is_inline()) {
        std::memcpy(bytes_, text.data(), text.size());
        return;
    }
    char* block = new char[text.size()];
    std::memcpy(block, text.data(), text.size());
    // The block's address is kept in bytes_ as raw bytes, and heap() copies it back out the same
    // way.
    std::memcpy(bytes_, &block, sizeof block);
}

RawJson RawJson::from_view(const json::View& view) {
    std::string_view source = view.source();
    if (source.size() <= kInline) {
        char buf[kInline];
        return RawJson(std::string_view(buf, compact_into(source, buf)));
    }
    if (source.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("JSON value too large");
    // Compacted straight into a block of the source's size: the white space
    // left out is not worth a second copy of a large value.
    char* block = new char[source.size()];
    std::size_t n = compact_into(source, block);
    RawJson out;
    // A text of up to kInline bytes must be inline, because size_ alone picks the layout. For
    // example, a 40-byte source of `[`, spaces and `1]` compacts to `[1]` and is rebuilt inline,
    // and the block is freed.
    if (n <= kInline) {  // all but a few bytes were white space
        out = RawJson(std::string_view(block, n));
        delete[] block;
        return out;
    }
    // Here out still holds the inline "null", so overwriting size_ and bytes_ loses no block.
    out.size_ = static_cast<std::uint32_t>(n);
    std::memcpy(out.bytes_, &block, sizeof block);
    return out;
}

char* RawJson::heap() const {
    char* block = nullptr;
    std::memcpy(&block, bytes_, sizeof block);
    return block;
}

std::string_view RawJson::text() const {
    return std::string_view(is_inline() ? reinterpret_cast<const char*>(bytes_) : heap(), size_);
}

RawJson::RawJson(RawJson&& other) noexcept : size_(other.size_) {
    std::memcpy(bytes_, other.bytes_, kInline);
    // The source is left as the inline "null", so its destructor frees nothing and it still reads
    // as valid JSON.
    other.size_ = 4;
    std::memcpy(other.bytes_, "null", 4);
}

RawJson& RawJson::operator=(const RawJson& other) {
    // Copies through a temporary and then the move assignment below, which frees this object's old
    // block.
    if (this != &other) *this = RawJson(other);
    return *this;
}

RawJson& RawJson::operator=(RawJson&& other) noexcept {
    if (this == &other) return *this;
    if (!is_inline()) delete[] heap();
    size_ = other.size_;
    std::memcpy(bytes_, other.bytes_, kInline);
    other.size_ = 4;
    std::memcpy(other.bytes_, "null", 4);
    return *this;
}

nlohmann::json::value_t RawJson::type() const {
    using Kind = json::Node::Kind;
    using T = nlohmann::json::value_t;
    switch (view().kind()) {
        case Kind::Null: return T::null;
        case Kind::Bool: return T::boolean;
        case Kind::PosInt: return T::number_unsigned;
        case Kind::NegInt: return T::number_integer;
        case Kind::Float: return T::number_float;
        case Kind::String: return T::string;
        case Kind::Array: return T::array;
        case Kind::Object: return T::object;
    }
    return T::null;
}

nlohmann::json RawJson::operator[](std::string_view key) const {
    const auto found = view().find(key);
    return found ? json::to_untyped(*found) : nlohmann::json();
}

bool RawJson::contains(std::string_view key) const {
    const json::View value = view();
    if (!value.is_object()) return false;
    for (const auto& member : value.members())
        if (member.key == key) return true;
    return false;
}

RawJson::~RawJson() {
    if (!is_inline()) delete[] heap();
}

}  // namespace elvora
