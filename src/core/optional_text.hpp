#pragma once
// An optional text member of a record read from a reply (a runtime's health,
// a project's path, a conversation's title). Half the size of a
// std::optional<std::string> (16 bytes, not 40): a list reply of the shortest
// records holds one record for every few dozen bytes, so the size of each
// member is what the list costs. An empty or absent text allocates nothing.
// It offers the part of std::optional<std::string>'s interface the records'
// users need; the value is handed out as a std::string_view.

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace elvora {

class OptionalText {
public:
    OptionalText() noexcept = default;
    OptionalText(std::nullopt_t) noexcept {}
    // Any text: a std::string, a std::string_view, a literal.
    template <class T>
        requires std::convertible_to<const T&, std::string_view>
    OptionalText(const T& text) : OptionalText(std::string_view(text), Present{}) {}

    OptionalText(const OptionalText& other);
    OptionalText(OptionalText&& other) noexcept;
    OptionalText& operator=(const OptionalText& other);
    OptionalText& operator=(OptionalText&& other) noexcept;
    ~OptionalText() { delete[] data_; }

    bool has_value() const noexcept { return present_; }
    explicit operator bool() const noexcept { return present_; }
    // Only when present.
    std::string_view operator*() const noexcept { return {data_ == nullptr ? "" : data_, size_}; }
    // Throws std::bad_optional_access when absent.
    std::string_view value() const;
    std::string value_or(std::string_view fallback) const {
        return std::string(present_ ? **this : fallback);
    }
    void reset() noexcept;

    friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept {
        return a.present_ == b.present_ && *a == *b;
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.present_; }
    template <class T>
        requires std::convertible_to<const T&, std::string_view>
    friend bool operator==(const OptionalText& a, const T& text) {
        return a.present_ && *a == std::string_view(text);
    }

    // The text, or "nullopt" when absent (test failure messages).
    friend std::ostream& operator<<(std::ostream& out, const OptionalText& text);

private:
    struct Present {};
    OptionalText(std::string_view text, Present);

    char* data_ = nullptr;  // owned; null for an empty or absent text
    std::uint32_t size_ = 0;
    bool present_ = false;
};

static_assert(sizeof(OptionalText) == 16);

}  // namespace elvora
