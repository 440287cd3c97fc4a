/*
 * Owns the buffer behind an OptionalText. The private constructor copies the text into a new[]
 * buffer of exactly its size; copying goes through that constructor, moves hand the pointer over
 * and leave the source absent, and reset frees the buffer and clears every member. data_ is
 * non-null only for a present, non-empty text.
 */
#include "core/optional_text.hpp"

#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace elvora {

OptionalText::OptionalText(std::string_view text, Present) : present_(true) {
    // size_ is 32-bit, so a text longer than its maximum throws std::length_error.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("text too large");
    // An empty text is present but allocates nothing; operator* then yields "".
    if (text.empty()) return;
    data_ = new char[text.size()];
    std::memcpy(data_, text.data(), text.size());
    size_ = static_cast<std::uint32_t>(text.size());
}

OptionalText::OptionalText(const OptionalText& other) {
    // An absent source leaves this in its default absent state.
    if (other.present_) *this = OptionalText(*other, Present{});
}

OptionalText::OptionalText(OptionalText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      present_(std::exchange(other.present_, false)) {}

OptionalText& OptionalText::operator=(const OptionalText& other) {
    // The copy is made before anything is freed, so a throwing allocation leaves this unchanged.
    if (this != &other) *this = OptionalText(other);
    return *this;
}

OptionalText& OptionalText::operator=(OptionalText&& other) noexcept {
    if (this != &other) {
        delete[] data_;
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        present_ = std::exchange(other.present_, false);
    }
    return *this;
}

std::string_view OptionalText::value() const {
    if (!present_) throw std::bad_optional_access();
    return **this;
}

void OptionalText::reset() noexcept {
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
    present_ = false;
}

std::ostream& operator<<(std::ostream& out, const OptionalText& text) {
    // An absent value prints unquoted, so it differs from a present text "nullopt", which prints
    // in quotes.
    if (!text) return out << "nullopt";
    return out << '"' << *text << '"';
}

}  // namespace elvora
