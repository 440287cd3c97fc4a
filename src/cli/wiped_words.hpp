#pragma once
// Command-line words may carry the service-account key: whoever holds a list
// of them wipes every buffer before it is freed.

#include <string>
#include <vector>

#include "core/secret.hpp"

namespace elvora::cli {

inline void wipe_words(std::vector<std::string>& words) {
    for (std::string& word : words) wipe_memory(word.data(), word.capacity());
    words.clear();
}

// Wipes the words it watches when it goes out of scope, whatever path leaves it.
class WipedWords {
public:
    explicit WipedWords(std::vector<std::string>& words) : words_(words) {}
    WipedWords(const WipedWords&) = delete;
    WipedWords& operator=(const WipedWords&) = delete;
    ~WipedWords() { wipe_words(words_); }

private:
    std::vector<std::string>& words_;
};

}  // namespace elvora::cli
