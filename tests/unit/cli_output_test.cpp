// Output forms: tables, detail lines, pretty JSON, the mend, the console and the prompt.

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/entry.hpp"
#include "cli_console.hpp"

namespace elvora::cli {
namespace {

using testing::MemoryConsole;

std::string table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
    MemoryConsole console;
    print_table(console, headers, rows);
    EXPECT_EQ(console.err, "");
    return console.out;
}

// The widest entry sets each column's width and two spaces separate columns: in the second table
// "alice-dev" is nine bytes, so the TITLE header is followed by four spaces of fill plus the
// two-space gap before UUID.
TEST(CliOutputTest, TableColumnsTakeTheWidestEntryInBytes) {
    EXPECT_EQ(table({"TITLE", "UUID"}, {{"a", "e-1"}}), "TITLE  UUID\na      e-1\n");
    EXPECT_EQ(table({"TITLE", "UUID", "HEALTH", "PROFILE"},
                    {{"alice-dev", "u1", "running", "default"}, {"b", "uuid-two", "-", "-"}}),
              "TITLE      UUID      HEALTH   PROFILE\n"
              "alice-dev  u1        running  default\n"
              "b          uuid-two  -        -\n");
    // Three two-byte characters make the column six bytes wide; both entries fill to six characters.
    EXPECT_EQ(table({"TITLE", "ID"}, {{"\xC3\xA9\xC3\xA9\xC3\xA9", "x"}}),
              "TITLE   ID\n\xC3\xA9\xC3\xA9\xC3\xA9     x\n");
    // The last column is never filled, so a one-column table has no filling at all.
    EXPECT_EQ(table({"PROFILE"}, {{"default"}, {"a-much-longer-name"}}), "PROFILE\ndefault\na-much-longer-name\n");
    // FLOW's entry is longer than its header yet gets no fill, while NAME is four wide, so "n" is
    // followed by three spaces of fill plus the gap.
    EXPECT_EQ(table({"NAME", "FLOW"}, {{"n", "a-long-flow-name"}}), "NAME  FLOW\nn     a-long-flow-name\n");
}

// With no rows, not even the header line reaches standard output; only the message on standard
// error does.
TEST(CliOutputTest, EmptyTableSaysNoResultsOnStandardError) {
    MemoryConsole console;
    print_table(console, {"TITLE", "UUID"}, {});
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, "No results.\n");
}

// Width is measured in bytes but fill is counted in characters: the mended cell is six bytes and
// four characters, so it gets two spaces of fill and the gap, while the one-character header "T"
// gets five and the gap.
TEST(CliOutputTest, TableCellsAreMendedBeforeTheyAreMeasured) {
    // The replacement is three bytes, so the column is six bytes wide.
    EXPECT_EQ(table({"T", "U"}, {{"\x1b[2J", "x"}}), "T       U\n\xEF\xBF\xBD[2J    x\n");
}

// The cases cover C0 controls, DEL and the UTF-8 encoded C1 range U+0080 to U+009F; the no-break
// space U+00A0, just above that range, and other printable multibyte text pass through unchanged.
TEST(CliOutputTest, MendReplacesControlCharactersButKeepsNewlineAndTab) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"plain title", "plain title"},
        {"a\tb\nc", "a\tb\nc"},
        {"\x1b]0;owned\x07", fffd + "]0;owned" + fffd},
        {std::string("nul\0x", 5), "nul" + fffd + "x"},
        {"cr\rdel\x7f", "cr" + fffd + "del" + fffd},
        // CR LF line ends stay; every other carriage return is replaced.
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"\r\n\r\n", "\r\n\r\n"},
        {"a\r\r\nb", "a" + fffd + "\r\nb"},
        {"a\n\rb", "a\n" + fffd + "b"},
        {"end\r", "end" + fffd},
        {"\r", fffd},
        {"csi\xC2\x9B" "31m", "csi" + fffd + "31m"},
        {"\xC2\x80\xC2\x9F", fffd + fffd},
        {"nbsp\xC2\xA0\xC3\xA9\xE2\x82\xAC", "nbsp\xC2\xA0\xC3\xA9\xE2\x82\xAC"},
    };
    // The input is printed on failure because most inputs hold bytes the default message would not
    // show readably.
    for (const Case& c : cases) EXPECT_EQ(terminal_safe(c.in), c.out) << ::testing::PrintToString(c.in);
}

// The expected text shows keys kept in insertion order (zeta before alpha), ESC and newline
// escaped, é and the slash left raw, the largest 64-bit unsigned value written exactly, and empty
// containers kept on one line.
TEST(CliOutputTest, PrettyJsonIsIndentedByTwoAndKeepsTheTextExact) {
    MemoryConsole console;
    OrderedJson value = OrderedJson::object();
    value["zeta"] = "a/b \xC3\xA9 \x1b \n \"q\"";
    value["alpha"] = OrderedJson::array({1, true, nullptr});
    value["empty_object"] = OrderedJson::object();
    value["empty_array"] = OrderedJson::array();
    value["nested"] = OrderedJson{{"k", 18446744073709551615ull}};
    ASSERT_TRUE(print_json(console, value).ok());
    EXPECT_EQ(console.out,
              "{\n"
              "  \"zeta\": \"a/b \xC3\xA9 \\u001b \\n \\\"q\\\"\",\n"
              "  \"alpha\": [\n"
              "    1,\n"
              "    true,\n"
              "    null\n"
              "  ],\n"
              "  \"empty_object\": {},\n"
              "  \"empty_array\": [],\n"
              "  \"nested\": {\n"
              "    \"k\": 18446744073709551615\n"
              "  }\n"
              "}\n");
    // An empty list still prints JSON, "[]", rather than the table form's "No results." message.
    MemoryConsole empty;
    ASSERT_TRUE(print_json(empty, std::vector<Environment>{}).ok());
    EXPECT_EQ(empty.out, "[]\n");
}

// The 0xFF byte is not valid UTF-8, so print_json returns an error status and nothing, not even
// part of the document, reaches standard output.
TEST(CliOutputTest, JsonThatCannotBeWrittenIsTheCommandsError) {
    MemoryConsole console;
    auto status = print_json(console, OrderedJson("bad \xff"));
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().message.find("invalid UTF-8"), std::string::npos);
    EXPECT_EQ(console.out, "");
}

// A default Runtime has neither flag nor health and shows "-"; once paused is set it wins over any
// health text.
TEST(CliOutputTest, HealthTextPrefersPausedThenHealthThenDash) {
    Runtime r;
    EXPECT_EQ(health_text(r), "-");
    r.health = "degraded";
    EXPECT_EQ(health_text(r), "degraded");
    r.paused = true;
    EXPECT_EQ(health_text(r), "paused");
}

// The number is the column at which values start: "Title:" is six characters, so width 14 gives
// eight spaces and width 8 gives two; values are mended like table cells.
TEST(CliOutputTest, DetailLinesPutValuesInOneColumn) {
    MemoryConsole console;
    print_detail(console, 14, "Title:", "my-ws");
    print_detail(console, 14, "Auto-snooze:", "30 min");
    print_detail(console, 8, "Title:", "a\x1b");
    EXPECT_EQ(console.out, "Title:        my-ws\nAuto-snooze:  30 min\nTitle:  a\xEF\xBF\xBD\n");
}

// Printing the help for a command path must give exactly the text that parsing "-h" on that path
// returns in its ParseExit.
TEST(CliOutputTest, SubcommandHelpIsTheShortHelpOfThatCommand) {
    MemoryConsole console;
    ASSERT_TRUE(print_subcommand_help(console, "ivra conversation").ok());
    auto parsed = parse_command_line({"elvora-tools", "ivra", "conversation", "-h"});
    EXPECT_EQ(console.out, std::get<ParseExit>(parsed).text);
    EXPECT_EQ(console.out.rfind("Manage Ivra conversations\n\nUsage: elvora-tools ivra conversation [OPTIONS] [COMMAND]\n", 0),
              0u);
}

// After trimming ASCII and Unicode spaces (U+3000, U+00A0), only a lone "y" or "Y" confirms;
// "yes", an empty line and end of input all decline, the prompt goes to standard error, and
// exactly one line is read.
TEST(CliOutputTest, ConfirmationTakesOnlyYesLetters) {
    struct Case {
        std::vector<LineRead> input;
        bool confirmed;
    };
    using K = LineRead::Kind;
    const std::vector<Case> cases = {
        {{{K::Line, "y"}}, true},
        {{{K::Line, " Y \t\r"}}, true},
        {{{K::Line, "\xE3\x80\x80y\xC2\xA0"}}, true},
        {{{K::Line, "yes"}}, false},
        {{{K::Line, "n"}}, false},
        {{{K::Line, ""}}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        MemoryConsole console;
        console.input.assign(c.input.begin(), c.input.end());
        auto answer = confirm(console, "Delete it? [y/N] ");
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(answer.value(), c.confirmed) << ::testing::PrintToString(c.input.empty() ? "" : c.input[0].text);
        EXPECT_EQ(console.err, "Delete it? [y/N] ");
        EXPECT_EQ(console.out, "");
        EXPECT_EQ(console.reads, 1);
    }
    // A failed read becomes an error whose message is the read's reason word for word.
    for (const char* reason : {"Input/output error (os error 5)", "Interrupted system call (os error 4)"}) {
        MemoryConsole failing;
        failing.input.push_back({K::Failed, reason});
        EXPECT_EQ(confirm(failing, "?").error().message, reason);
    }
    MemoryConsole not_text;
    not_text.answer("y\xff");
    EXPECT_EQ(confirm(not_text, "?").error().message, "stream did not contain valid UTF-8");
}

// Owns both ends of a pipe; each close sets the descriptor to -1, so closing an end early and then
// destroying the Pipe closes it only once.
class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
    ~Pipe() {
        close_read();
        close_write();
    }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        fds_[0] = -1;
    }
    void close_write() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }
    // The write end is closed first so that, once the buffered data is read, read returns zero
    // instead of blocking.
    std::string drain() {
        close_write();
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

private:
    int fds_[2] = {-1, -1};
};

TEST(CliOutputTest, DescriptorConsoleWritesReadsAndReportsFailedWrites) {
    Pipe in, out, err;
    FdConsole console(in.read_end(), out.write_end(), err.write_end());
    console.out("to out\n");
    console.err("to err\n");
    EXPECT_EQ(out.drain(), "to out\n");
    EXPECT_EQ(err.drain(), "to err\n");

    // The input ends in "last" with no newline: that text still comes back as a Line, and only the
    // next read reports EndOfInput.
    ASSERT_EQ(::write(in.write_end(), "y\nlast", 6), 6);
    in.close_write();
    EXPECT_EQ(console.read_line().text, "y");
    LineRead last = console.read_line();
    EXPECT_EQ(last.kind, LineRead::Kind::Line);
    EXPECT_EQ(last.text, "last");
    EXPECT_EQ(console.read_line().kind, LineRead::Kind::EndOfInput);
    EXPECT_FALSE(console.stdin_is_terminal());

    // A reader that went away: the write fails with the system's reason.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    Pipe gone;
    gone.close_read();
    // Standard output and standard error share the dead pipe, so both write paths are checked
    // against the same failure.
    FdConsole broken(in.read_end(), gone.write_end(), gone.write_end());
    try {
        broken.out("x");
        ADD_FAILURE() << "the write should fail";
    } catch (const PrintFailure& failure) {
        EXPECT_STREQ(failure.what(), "failed printing to stdout: Broken pipe (os error 32)");
    }
    try {
        broken.err("x");
        ADD_FAILURE() << "the write should fail";
    } catch (const PrintFailure& failure) {
        EXPECT_STREQ(failure.what(), "failed printing to stderr: Broken pipe (os error 32)");
    }
    std::signal(SIGPIPE, previous);
}

// The handler does nothing; it is installed only so that SIGUSR1 interrupts the blocked read.
void on_signal(int) {}

TEST(CliOutputTest, AnInterruptedConfirmationReadIsAnError) {
    // A handler installed without SA_RESTART, as Python installs its own:
    // the blocked read returns EINTR.
    struct sigaction action {}, previous{};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    Pipe in, out, err;
    FdConsole console(in.read_end(), out.write_end(), err.write_end());
    std::atomic<bool> answered{false};
    // The test thread itself blocks in confirm; the other thread signals it every 20 ms, up to 200
    // times (about four seconds), until answered is set.
    const pthread_t reader = ::pthread_self();
    std::thread interrupter([&] {
        // Until the read has been interrupted; a signal before it starts is lost.
        for (int i = 0; i < 200 && !answered; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!answered) ::pthread_kill(reader, SIGUSR1);
        }
    });
    auto answer = confirm(console, "Delete it? [y/N] ");
    // answered is set before join so that the interrupter's loop stops and the join returns.
    answered = true;
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "Interrupted system call (os error 4)");
    // The prompt was written before the read, so it still appears even though the read failed.
    EXPECT_EQ(err.drain(), "Delete it? [y/N] ");
}

}  // namespace
}  // namespace elvora::cli
