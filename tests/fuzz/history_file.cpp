// The chat's history file. Read: a file that is not valid UTF-8 gives no
// history; otherwise every line (split at "\n", one final "\r" removed) that
// is not empty is an entry, in file order. Written: prompts appended to a
// file read back as the same entries, and each entry turns back into its
// prompt when the prompt held no backslash before an "n" and no line end
// other than "\n".

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "tui/chat/code_points.hpp"
#include "tui/chat/history_file.hpp"

using namespace elvora;
using namespace elvora::tui;

namespace {

std::vector<std::string> model(std::string_view text) {
    std::vector<std::string> entries;
    if (!fuzz::utf8_valid(text)) return entries;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) entries.emplace_back(line);
        at = end + 1;
    }
    return entries;
}

// A file of its own in memory, named through /proc.
struct MemoryFile {
    int fd = ::memfd_create("history", MFD_CLOEXEC);
    ~MemoryFile() {
        if (fd >= 0) ::close(fd);
    }
    std::filesystem::path path() const { return "/proc/self/fd/" + std::to_string(fd); }
    void write_all(std::string_view bytes) const {
        FUZZ_CHECK(::ftruncate(fd, 0) == 0);
        FUZZ_CHECK(::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    MemoryFile file;
    FUZZ_CHECK(file.fd >= 0);

    file.write_all(text);
    const auto loaded = load_history(file.path());
    FUZZ_CHECK(loaded == model(text));
    for (const auto& entry : loaded) FUZZ_CHECK(entry.find('\n') == std::string::npos);

    // The input's lines as prompts, with "\r" standing for a newline inside one.
    if (!fuzz::utf8_valid(text)) return 0;
    file.write_all({});
    std::vector<std::string> prompts;
    std::vector<std::string> written;
    for (const auto& line : model(text)) {
        std::string prompt = line;
        for (char& c : prompt) c = c == '\r' ? '\n' : c;
        const std::string entry = escape_history_entry(prompt);
        FUZZ_CHECK(entry.find('\n') == std::string::npos);
        append_history(file.path(), entry);
        written.push_back(entry);
        prompts.push_back(std::move(prompt));
    }
    FUZZ_CHECK(load_history(file.path()) == written);
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (prompts[i].find("\\n") != std::string::npos) continue;
        FUZZ_CHECK(load_history_entry(written[i]) == to_code_points(prompts[i]));
    }
    return 0;
}
