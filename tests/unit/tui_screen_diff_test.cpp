#include <gtest/gtest.h>

#include <utf8proc.h>

#include <cctype>
#include <string>
#include <vector>

#include "tui/terminal/buffer.hpp"
#include "tui/terminal/screen_diff.hpp"

namespace elvora::term {
namespace {

// A terminal that measures characters its own way: one code point at a time,
// joiners and other format characters (the soft hyphen among them) taking no
// cell, regional indicators and conjoining jamo vowels and finals their own.
// It understands what the diff writer sends: cursor moves, looks (ignored),
// erase-characters and text, with the usual wide-character and auto-wrap rules.
class DisagreeingTerminal {
public:
    DisagreeingTerminal(int width, int height)
        : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height), " ") {}

    void feed(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            if (bytes[i] == '\x1b') {
                const std::size_t end = bytes.find_first_of("HmX", i + 2);
                ASSERT_NE(end, std::string::npos) << "unterminated sequence";
                control(bytes.substr(i + 2, end - i - 2), bytes[end]);
                i = end + 1;
                continue;
            }
            utf8proc_int32_t cp = 0;
            const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data() + i),
                                            static_cast<utf8proc_ssize_t>(bytes.size() - i), &cp);
            ASSERT_GT(n, 0) << "malformed output";
            print(bytes.substr(i, static_cast<std::size_t>(n)), cp);
            i += static_cast<std::size_t>(n);
        }
    }

    const std::string& at(int x, int y) const { return cells_[static_cast<std::size_t>(y * width_ + x)]; }

private:
    static int width_of(utf8proc_int32_t cp) {
        const auto category = utf8proc_category(cp);
        if (category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME)
            return 0;
        if (cp >= 0x1F1E6 && cp <= 0x1F1FF) return 2;  // each regional indicator a glyph
        if (cp >= 0x1160 && cp <= 0x11FF) return 1;    // jamo vowels and finals
        return utf8proc_charwidth(cp) >= 2 ? 2 : 1;
    }

    std::string& cell(int x, int y) { return cells_[static_cast<std::size_t>(y * width_ + x)]; }

    // Overwriting either half of a wide glyph blanks the other half.
    void blank(int x, int y) {
        if (cell(x, y).empty() && x > 0) cell(x - 1, y) = " ";
        if (x + 1 < width_ && cell(x + 1, y).empty()) cell(x + 1, y) = " ";
        cell(x, y) = " ";
    }

    void control(const std::string& params, char final) {
        if (final == 'H') {
            const auto semicolon = params.find(';');
            y_ = std::stoi(params.substr(0, semicolon)) - 1;
            x_ = std::stoi(params.substr(semicolon + 1)) - 1;
            pending_wrap_ = false;
        } else if (final == 'X') {
            for (int k = 0, n = params.empty() ? 1 : std::stoi(params); k < n && x_ + k < width_; ++k) blank(x_ + k, y_);
        }
    }

    void print(const std::string& text, utf8proc_int32_t cp) {
        const int w = width_of(cp);
        if (w == 0) return;
        if (pending_wrap_ || x_ + w > width_) {
            if (y_ + 1 >= height_) return;  // a test never scrolls this terminal
            ++y_;
            x_ = 0;
            pending_wrap_ = false;
        }
        blank(x_, y_);
        if (w == 2) blank(x_ + 1, y_);
        cell(x_, y_) = text;
        if (w == 2) cell(x_ + 1, y_) = "";
        x_ += w;
        if (x_ == width_) {
            x_ = width_ - 1;
            pending_wrap_ = true;
        }
    }

    int width_, height_;
    std::vector<std::string> cells_;
    int x_ = 0, y_ = 0;
    bool pending_wrap_ = false;
};

struct ClusterCase {
    const char* name;
    const char* cluster;
};

const ClusterCase kClusters[] = {
    {"flag", "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5"},
    {"family joined by zero-width joiners",
     "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"},
    {"conjoining jamo", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8"},
    {"soft hyphen", "\xc2\xad"},
    {"letter and combining mark", "e\xcc\x81"},
    {"wide character", "\xe4\xbd\xa0"},
    {"precomposed letter", "\xc3\xa9"},
};

// Every cell of the grid shows on the terminal as the grid has it; the cells
// of a cluster the terminal measures otherwise show a part of it or nothing,
// never what an earlier frame left there.
void expect_terminal_shows(const DisagreeingTerminal& term, const Buffer& grid, const std::string& cluster,
                           const std::string& when) {
    const Rect& area = grid.area();
    for (int y = area.y; y < area.bottom(); ++y) {
        for (int x = area.x; x < area.right(); ++x) {
            const std::string& want = grid.at(x, y).symbol;
            const std::string& shown = term.at(x, y);
            const bool in_cluster = want == cluster || (want.empty() && x > 0 && grid.at(x - 1, y).symbol == cluster);
            if (in_cluster) {
                EXPECT_TRUE(shown == " " || shown.empty() || cluster.find(shown) != std::string::npos)
                    << when << ": stale \"" << shown << "\" in the cluster's cell (" << x << ", " << y << ")";
            } else {
                EXPECT_EQ(shown, want) << when << ": cell (" << x << ", " << y << ")";
            }
        }
    }
}

class ClusterWidthDisagreement : public ::testing::TestWithParam<ClusterCase> {};

// A row of text with a scrollbar-like last column, then the cluster put into
// the row (the cells after it unchanged), the whole row written again with
// the cluster inside, the cluster near the row's end, and back to plain text.
TEST_P(ClusterWidthDisagreement, StaysInItsCells) {
    const std::string cluster = GetParam().cluster;
    constexpr int kWidth = 20, kHeight = 3;
    const Rect area{0, 0, kWidth, kHeight};
    auto text_rows = [&] {
        Buffer b(area);
        for (int y = 0; y < kHeight; ++y) b.set_string(0, y, "0123456789abcdefghi|", {}, kWidth);
        return b;
    };
    std::vector<std::pair<std::string, Buffer>> frames;
    frames.emplace_back("plain text", text_rows());
    frames.emplace_back("cluster put over column 2", text_rows());
    frames.back().second.set_string(2, 0, cluster, {}, kWidth);
    frames.emplace_back("row written again around it", text_rows());
    frames.back().second.set_string(0, 0, "ab" + cluster + "cdefghijklmnopq", {}, kWidth - 1);
    frames.emplace_back("cluster near the row's end", text_rows());
    frames.back().second.set_string(16, 0, cluster, {}, 3);
    frames.emplace_back("plain text again", text_rows());

    DisagreeingTerminal term(kWidth, kHeight);
    Buffer shown(area);
    for (const auto& [when, frame] : frames) {
        std::string out;
        append_diff(shown, frame, ColorOutput::Enabled, out);
        term.feed(out);
        expect_terminal_shows(term, frame, cluster, when);
        shown = frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Clusters, ClusterWidthDisagreement, ::testing::ValuesIn(kClusters),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// What goes out for such clusters: the cursor placed after every cluster
// that is not plain ASCII; a cluster of uncertain width first erases its
// cells, and the cells it may run into are written again.
TEST(TuiScreenDiff, ClustersOtherThanAsciiAreFollowedByACursorMove) {
    const struct {
        const char* text;
        const char* out;
    } cases[] = {
        {"a\xe4\xbd\xa0z", "\x1b[1;1Ha\xe4\xbd\xa0\x1b[1;4Hz"},
        {"\xc3\xa9z", "\x1b[1;1H\xc3\xa9\x1b[1;2Hz"},
        {"\xc2\xadz", "\x1b[1;1H\x1b[1X\xc2\xad\x1b[1;2Hz"},
        // A flag takes two cells; a terminal that draws each indicator as
        // two gets the cells up to four written again.
        {"\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5z", "\x1b[1;1H\x1b[2X\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5\x1b[1;3Hz "},
        {"\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8z", "\x1b[1;1H\x1b[2X\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8\x1b[1;3Hz   "},
    };
    for (const auto& c : cases) {
        Buffer before({0, 0, 6, 1}), after({0, 0, 6, 1});
        after.set_string(0, 0, c.text, {}, 6);
        std::string out;
        append_diff(before, after, ColorOutput::Enabled, out);
        EXPECT_EQ(out, c.out) << c.text;
    }
}

}  // namespace
}  // namespace elvora::term
