/*
 * Checks that OptionalText keeps absent, empty and non-empty text apart. A table of six values
 * goes through presence checks, value access, equality with every other row, and copy, move,
 * self-assignment and reset. A stream test fixes how each kind prints in failure messages. A
 * Project round trip through decode_document and to_output checks that a null or left-out path and
 * an empty path stay distinct, and that a non-string path is refused with a located message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "core/models.hpp"

namespace elvora {
namespace {

// An empty text is a value like any other: only absence is "no value".
TEST(OptionalText, AbsentEmptyAndTextAreThreeDistinctValues) {
    // Each row states whether the value holds text, and what value_or("-") must give. Absent rows
    // therefore carry "-" and present rows carry their own text.
    struct Case {
        const char* name;
        OptionalText value;
        bool present;
        std::string text_or_dash;
    };
    // A long text covers copies and moves of large contents as well as short ones.
    const std::string long_text(100'000, 'x');
    // The inner-NUL row is built with explicit lengths, because a plain const char* would stop at
    // the NUL and give only "a".
    const Case cases[] = {
        {"absent", OptionalText(), false, "-"},
        {"nullopt", std::nullopt, false, "-"},
        {"empty", "", true, ""},
        {"text", std::string("health"), true, "health"},
        {"inner NUL", std::string_view("a\0b", 3), true, std::string("a\0b", 3)},
        {"long", long_text, true, long_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.has_value(), c.present);
        EXPECT_EQ(static_cast<bool>(c.value), c.present);
        EXPECT_EQ(c.value.value_or("-"), c.text_or_dash);
        EXPECT_EQ(c.value == std::nullopt, !c.present);
        if (c.present) {
            EXPECT_EQ(*c.value, c.text_or_dash);
            EXPECT_EQ(c.value.value(), c.text_or_dash);
            EXPECT_EQ(c.value, c.text_or_dash);
        } else {
            EXPECT_THROW((void)c.value.value(), std::bad_optional_access);
            // An absent value must not equal empty text, which is what separates the absent rows
            // from the "empty" row.
            EXPECT_NE(c.value, "");
        }
        for (const auto& other : cases) {
            // Two rows are equal when both are absent, or both are present with the same text. For
            // example, "absent" equals "nullopt", while "empty" equals only itself.
            bool same = c.present == other.present && (!c.present || c.text_or_dash == other.text_or_dash);
            EXPECT_EQ(c.value == other.value, same) << other.name;
        }

        OptionalText copy = c.value;
        EXPECT_EQ(copy, c.value);
        // Starting from different text means a passing check proves the assignment replaced the
        // value.
        OptionalText assigned = "something else";
        assigned = copy;
        EXPECT_EQ(assigned, c.value);
        assigned = assigned;  // self-assignment keeps the value
        EXPECT_EQ(assigned, c.value);
        OptionalText moved = std::move(copy);
        EXPECT_EQ(moved, c.value);
        assigned = std::move(moved);
        EXPECT_EQ(assigned, c.value);
        // reset leaves even present rows absent.
        assigned.reset();
        EXPECT_FALSE(assigned.has_value());
    }
}

TEST(OptionalText, PrintsForTestMessages) {
    std::ostringstream out;
    // Absent prints as a bare nullopt and present text is quoted, so an empty value shows as ""
    // and cannot be read as absence.
    out << OptionalText() << ' ' << OptionalText("") << ' ' << OptionalText("x");
    EXPECT_EQ(out.str(), R"(nullopt "" "x")");
}

// Reading and writing keep the three apart: null and a left-out key are
// absent and written as null, an empty text is written back as "".
TEST(OptionalText, RecordsReadAndWriteAbsentEmptyAndText) {
    // path_member is spliced into the body just before repository_uuid, with its own trailing
    // comma, so an empty string leaves the key out. written is how the path must come back out.
    struct Case {
        const char* path_member;
        const char* written;
    };
    // The last row holds an escaped quote and an escaped accented letter. Output keeps the quote
    // escaped but writes the letter as raw UTF-8 bytes.
    const Case cases[] = {
        {"", "null"},
        {R"("path":null,)", "null"},
        {R"("path":"",)", R"("")"},
        {R"("path":"a\"b\u00e9",)", "\"a\\\"b\xc3\xa9\""},
    };
    for (const auto& c : cases) {
        const std::string body = std::string(R"({"uuid":"u","id":"i","title":"t",)") + c.path_member +
                                 R"("repository_uuid":"r"})";
        auto project = decode_document<Project>(body);
        ASSERT_TRUE(project.ok()) << body << ": " << project.error();
        // The path key is written in its field position even when absent, as null.
        EXPECT_EQ(to_output(project.value()).dump(),
                  std::string(R"({"uuid":"u","id":"i","title":"t","path":)") + c.written + R"(,"repository_uuid":"r"})")
            << body;
    }
    auto wrong = decode_document<Project>(R"({"uuid":"u","id":"i","title":"t","path":[],"repository_uuid":"r"})");
    ASSERT_FALSE(wrong.ok());
    // Column 42 is the ] that closes the array, so the error is located after the whole value has
    // been read.
    EXPECT_EQ(wrong.error(), "invalid type: sequence, expected a string at line 1 column 42");
}

}  // namespace
}  // namespace elvora
