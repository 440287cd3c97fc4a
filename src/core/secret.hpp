#pragma once
// Buffers for key material: their whole allocation is overwritten with zeros
// before the memory goes back to the allocator.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace elvora {

void wipe_memory(void* data, std::size_t size);

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(new unsigned char[size]()), size_(size), allocated_(size) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept
        : bytes_(std::move(other.bytes_)), size_(other.size_), allocated_(other.allocated_) {
        other.size_ = other.allocated_ = 0;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            size_ = other.size_;
            allocated_ = other.allocated_;
            other.size_ = other.allocated_ = 0;
        }
        return *this;
    }
    ~SecretBytes() { wipe(); }

    unsigned char* data() { return bytes_.get(); }
    const unsigned char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    // Shrinks without reallocating, so no unwiped copy is left behind.
    void truncate(std::size_t size) {
        if (size < size_) {
            wipe_memory(bytes_.get() + size, size_ - size);
            size_ = size;
        }
    }
    // Zeroes the whole allocation, not just the bytes in use, then frees it.
    void wipe() {
        wipe_memory(bytes_.get(), allocated_);
        bytes_.reset();
        size_ = allocated_ = 0;
    }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t allocated_ = 0;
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

    // Hands the text to its next owner without copying a long text's buffer;
    // what a short text left inline here is wiped.
    std::string release() {
        std::string out = std::move(text_);
        wipe();
        return out;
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
