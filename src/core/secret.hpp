#pragma once
// Buffers for key material: their whole allocation is overwritten with zeros
// before the memory goes back to the allocator.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace elvora {

void wipe_memory(void* data, std::size_t size);

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    ~SecretBytes() { wipe(); }

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    // Shrinks without reallocating, so no unwiped copy is left behind.
    void truncate(std::size_t size) {
        if (size < bytes_.size()) {
            wipe_memory(bytes_.data() + size, bytes_.size() - size);
            bytes_.resize(size);
        }
    }
    void wipe() {
        wipe_memory(bytes_.data(), bytes_.capacity());
        bytes_.clear();
    }

private:
    std::vector<unsigned char> bytes_;
};

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string text) : text_(std::move(text)) {}
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            wipe();
            text_ = std::move(other.text_);
            other.wipe();
        }
        return *this;
    }
    ~SecretString() { wipe(); }

    // Moves the text in and wipes whatever the source kept (a short text lives inline).
    static SecretString take(std::string& text) {
        SecretString secret(std::move(text));
        wipe_memory(text.data(), text.capacity());
        text.clear();
        return secret;
    }

    std::string_view view() const { return text_; }
    bool empty() const { return text_.empty(); }
    void wipe() {
        wipe_memory(text_.data(), text_.capacity());
        text_.clear();
    }

private:
    std::string text_;
};

}  // namespace elvora
