// The standard-input line reader of the MCP server, on a socket whose reads
// come in the pieces the input chooses: the lines it hands over are the input
// split at "\n", each without its line end ("\n" or "\r\n"; a last line
// without "\n" loses a final "\r" too), a line longer than the limit (its
// line end not counted) is reported as oversize instead, and the end comes
// once, after the last line. The first byte sets the limit (1 to 64 bytes),
// the second the sizes of the reads.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_support.hpp"
#include "mcp/line_stream.hpp"

using namespace elvora::mcp;

namespace {

struct Item {
    LineReader::Status status;
    std::string line;
    friend bool operator==(const Item&, const Item&) = default;
};

std::vector<Item> model(std::string_view text, std::size_t limit) {
    std::vector<Item> items;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        const bool ended = newline != std::string_view::npos;
        std::string_view line = text.substr(at, (ended ? newline : text.size()) - at);
        at = ended ? newline + 1 : text.size();
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > limit) {
            items.push_back({LineReader::Status::Oversize, {}});
        } else {
            items.push_back({LineReader::Status::Line, std::string(line)});
        }
    }
    items.push_back({LineReader::Status::End, {}});
    return items;
}

// Packets keep their bounds, so each read gets exactly one piece.
std::vector<Item> read_all(const std::vector<std::string_view>& pieces, std::size_t limit) {
    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0);
    std::thread writer([&] {
        for (auto piece : pieces) {
            while (::send(ends[1], piece.data(), piece.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
            }
        }
        ::shutdown(ends[1], SHUT_WR);
    });
    std::vector<Item> items;
    {
        LineReader reader(ends[0], limit);
        for (;;) {
            Item item{LineReader::Status::End, {}};
            item.status = reader.next(item.line);
            if (item.status != LineReader::Status::Line) item.line.clear();
            items.push_back(item);
            if (item.status == LineReader::Status::End || item.status == LineReader::Status::Stopped) break;
        }
        // Once ended, it stays ended.
        std::string line;
        FUZZ_CHECK(reader.next(line) == LineReader::Status::End);
    }
    writer.join();
    ::close(ends[0]);
    ::close(ends[1]);
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t limit = 1 + data[0] % 64;
    const std::string_view text = elvora::fuzz::as_text(data + 2, size - 2);
    // Empty packets would read as the end of input: pieces of 1 to 16 bytes.
    std::vector<std::string_view> pieces = data[1] % 2 ? elvora::fuzz::split_by(text, text)
                                                       : std::vector<std::string_view>{};
    if (pieces.empty() && !text.empty()) {
        for (std::size_t at = 0; at < text.size(); at += 4096) pieces.push_back(text.substr(at, 4096));
    }
    FUZZ_CHECK(read_all(pieces, limit) == model(text, limit));
    return 0;
}
