#pragma once
// Cuts text into the pieces that fill terminal cells and measures them.
//
// A piece is one grapheme cluster: a base character with its combining marks,
// or an emoji sequence joined by zero-width joiners. Wide characters and flags
// (a pair of regional indicators) take two cells; a cluster of width 0 (a
// combining mark with nothing before it, a zero-width space) joins the cell
// before it.
//
// Text from the server or the user must never steer the terminal, so control
// characters never come out as themselves: a tab becomes kTabWidth spaces, the
// other C0 controls and DEL their visible Control Pictures symbol (ESC shows
// as U+241B), C1 controls and malformed UTF-8 the replacement character.

#include <cstddef>
#include <string_view>

namespace elvora::term {

inline constexpr int kTabWidth = 4;
// A cell holds at most this many bytes: the longest emoji sequences fit, a
// pile of combining marks is cut off rather than growing a cell without end.
inline constexpr std::size_t kMaxClusterBytes = 64;

struct Cluster {
    std::string_view symbol;  // what the cell shows; never holds a control character
    int width = 0;            // 0, 1 or 2 cells; a run's length
    bool ascii_run = false;   // several printable ASCII characters, one cell each
};

class ClusterReader {
public:
    // With `ascii_runs`, a run of printable ASCII characters other than the
    // space comes as one piece, for callers that measure rather than draw.
    explicit ClusterReader(std::string_view text, bool ascii_runs = false) : text_(text), ascii_runs_(ascii_runs) {}
    // The next piece, or false at the end of the text.
    bool next(Cluster& out);
    // Bytes of the text read so far.
    std::size_t offset() const { return pos_; }

private:
    std::string_view text_;
    bool ascii_runs_ = false;
    std::size_t pos_ = 0;
    int tab_spaces_left_ = 0;
};

// Display width of a text in terminal cells, counted exactly as drawing counts.
int display_width(std::string_view text);

}  // namespace elvora::term
