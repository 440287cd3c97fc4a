// The input box's rows kept between frames: after any edit they are what
// laying out the whole input gives, and an edit costs the rows around it.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tui/terminal/input_layout.hpp"
#include "tui/terminal/input_rows.hpp"

namespace elvora::term {
namespace {

constexpr std::size_t kBoxRows = 8;

// What a box of `kBoxRows` rows shows, from the kept layout and from the whole input laid out afresh.
void expect_same_as_whole(const InputLayout& kept, std::u32string_view input, std::size_t cursor, int width,
                          const std::string& where) {
    const InputRows whole = lay_out_input(input, cursor, width);
    ASSERT_EQ(kept.row_count(), std::min(whole.rows.size(), kBoxRows)) << where;
    ASSERT_EQ(kept.cursor_row(), whole.cursor_row) << where;
    ASSERT_EQ(kept.cursor_column(), whole.cursor_column) << where;
    const std::size_t first = whole.cursor_row < kBoxRows ? 0 : whole.cursor_row - kBoxRows + 1;
    for (std::size_t r = first; r < whole.rows.size() && r < first + kBoxRows; ++r) {
        ASSERT_EQ(kept.row(r).begin, whole.rows[r].begin) << where << ", row " << r;
        ASSERT_EQ(kept.row(r).end, whole.rows[r].end) << where << ", row " << r;
    }
}

// Random edits of a text that mixes line feeds, wide characters, combining
// marks, flags, joined emoji and tabs: inserts, deletions, pastes and cursor
// moves anywhere, at widths that make every kind of row break.
TEST(TuiInputLayout, EveryEditGivesTheRowsOfTheWholeInput) {
    const std::u32string pieces[] = {U"a", U"b", U" ", U"\n", U"\u4f60", U"e\u0301", U"\u0301",
                                     U"\U0001F1EB\U0001F1F7", U"\U0001F1EB", U"\u200d", U"\U0001F468",
                                     U"\t", U"word ", U"\n\n"};
    std::mt19937 random(29);
    for (const int width : {1, 2, 3, 7, 40}) {
        InputLayout kept;
        std::u32string input;
        std::size_t cursor = 0;
        for (int step = 0; step < 800; ++step) {
            const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
            switch (pick(6)) {
                case 0:
                case 1: {
                    const std::u32string& p = pieces[pick(std::size(pieces))];
                    input.insert(cursor, p);
                    cursor += p.size();
                    break;
                }
                case 2:
                    if (cursor > 0) input.erase(--cursor, 1);
                    break;
                case 3: {
                    std::u32string paste;
                    for (std::size_t i = pick(300); i > 0; --i) paste += pieces[pick(std::size(pieces))];
                    input.insert(cursor, paste);
                    cursor += paste.size();
                    break;
                }
                case 4:
                    cursor = pick(input.size() + 1);
                    break;
                default: {
                    const std::size_t at = pick(input.size() + 1);
                    input.erase(at, pick(50));
                    cursor = std::min(cursor, input.size());
                    break;
                }
            }
            if (input.size() > 3000) {  // long enough for many rows, short enough to lay out whole each step
                input.erase(pick(input.size() - 1500), 1500);
                cursor = std::min(cursor, input.size());
            }
            kept.update(input, cursor, width, kBoxRows);
            expect_same_as_whole(kept, input, cursor, width,
                                 "width " + std::to_string(width) + ", step " + std::to_string(step));
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// A megabyte pasted on one line, then keys at its end, at its start and in
// its middle: after the paste each key lays out a few rows' worth of text,
// not the input again.
TEST(TuiInputLayout, AKeyLaysOutOnlyTheRowsAroundTheEdit) {
    const int width = 117;
    std::u32string input;
    while (input.size() < 1'000'000) input += U"the flow run finished \u4f60\u597d ";
    InputLayout kept;
    std::size_t cursor = input.size();
    kept.update(input, cursor, width, kBoxRows);
    struct Case {
        const char* name;
        std::size_t at;
    } cases[] = {{"at the end", input.size()}, {"at the start", 0}, {"in the middle", input.size() / 2}};
    for (const Case& c : cases) {
        cursor = c.at;
        kept.update(input, cursor, width, kBoxRows);  // moving there may lay out up to it once
        for (int key = 0; key < 20; ++key) {
            const std::size_t before = kept.chars_laid_out();
            input.insert(cursor, 1, U'x');
            ++cursor;
            kept.update(input, cursor, width, kBoxRows);
            EXPECT_LT(kept.chars_laid_out() - before, 20'000u) << c.name << ", key " << key;
        }
        expect_same_as_whole(kept, input, cursor, width, c.name);
    }
}

// A new width lays out afresh.
TEST(TuiInputLayout, ANewWidthLaysOutAgain) {
    std::u32string input(500, U'a');
    InputLayout kept;
    for (const int width : {10, 37, 10, 1}) {
        kept.update(input, 250, width, kBoxRows);
        expect_same_as_whole(kept, input, 250, width, "width " + std::to_string(width));
    }
}

}  // namespace
}  // namespace elvora::term
