// The history file: where it lives, loading, appending, escaping, modes.

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tui/chat/code_points.hpp"
#include "tui/chat/history_file.hpp"

namespace elvora::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test its own home folder under the temp directory, named by process id and test name,
// so that separate runs and separate tests never share a history file.
class HistoryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("elvora-history-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left from an earlier run that stopped before TearDown could remove the
        // folder.
        fs::remove_all(home_);
        fs::create_directories(home_);
    }
    void TearDown() override { fs::remove_all(home_); }
    // Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string.
    std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Creates the parent folders first, so a test can place a file where the history would live
    // before any append has made those folders.
    void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    fs::path home_;
};

// A usable HOME gets .elvora-tools/history appended to it. A null value and each listed unusable
// value give no path at all.
TEST_F(HistoryFileTest, PathNeedsAUsableHome) {
    EXPECT_EQ(tui::history_path(home_.c_str()), home_ / ".elvora-tools" / "history");
    EXPECT_EQ(tui::history_path(nullptr), std::nullopt);
    // An empty or relative HOME counts as unset: the history would land in
    // the working folder.
    for (const char* unusable : {"/home/\xff", "", "home/user", "./home", "~"})
        EXPECT_EQ(tui::history_path(unusable), std::nullopt) << '"' << unusable << '"';
    // HOME is saved here and restored below, because setenv and unsetenv change the environment
    // that every later test in this process sees.
    const char* saved = std::getenv("HOME");
    const std::string saved_home = saved ? saved : "";
    ::unsetenv("HOME");
    EXPECT_EQ(tui::history_path(), std::nullopt) << "HOME unset: no history file at all";
    ::setenv("HOME", home_.c_str(), 1);
    EXPECT_EQ(tui::history_path(), home_ / ".elvora-tools" / "history");
    if (saved) ::setenv("HOME", saved_home.c_str(), 1);
    else ::unsetenv("HOME");
    // Without a path nothing is read or written.
    EXPECT_TRUE(tui::load_history(std::nullopt).empty());
    // With no path there is nothing to inspect afterwards; the call only has to return.
    tui::append_history(std::nullopt, "x");
}

// Under umask 022, new folders would default to 0755 and new files to 0644. The 0700 and 0600
// checks therefore show that append_history sets these modes itself.
TEST_F(HistoryFileTest, AppendCreatesPrivateFolderAndFile) {
    ::umask(022);
    const auto path = tui::history_path(home_.c_str());
    tui::append_history(path, "one");
    // A literal backslash-n is written as it stands and loads back unchanged, because load_history
    // returns entries still in their stored, escaped form.
    tui::append_history(path, "two\\nlines");
    EXPECT_EQ(read(*path), "one\ntwo\\nlines\n");
    struct stat st {};
    ASSERT_EQ(::stat(path->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(tui::load_history(path), (std::vector<std::string>{"one", "two\\nlines"}));
}

TEST_F(HistoryFileTest, LoadSkipsEmptyLinesAndCarriageReturns) {
    const auto path = tui::history_path(home_.c_str());
    // The \r before each newline is stripped, and lines that are empty or hold only a CR are
    // skipped. The last line counts even though no newline ends it, so three entries come back.
    write(*path, "a\r\n\n\r\nb\nlast-without-newline");
    EXPECT_EQ(tui::load_history(path), (std::vector<std::string>{"a", "b", "last-without-newline"}));

    std::string many;
    for (int i = 0; i < 1200; ++i) many += "p" + std::to_string(i) + "\n";
    write(*path, many);
    // Loading keeps every line. The 1000-entry trim happens only as prompts are added.
    EXPECT_EQ(tui::load_history(path).size(), 1200u) << "the file is not limited at load";

    // One line that is not UTF-8 discards the whole file, not just that line.
    write(*path, "ok\n\xff\xfe\n");
    EXPECT_TRUE(tui::load_history(path).empty()) << "not UTF-8: an empty history";
    EXPECT_TRUE(tui::load_history(home_ / "missing").empty());
    EXPECT_TRUE(tui::load_history(home_).empty()) << "a folder cannot be read";
}

// Only the file's tail is read: a huge or sparse file costs no more than the
// read limit, and the line cut by the window's edge is left out whole.
TEST_F(HistoryFileTest, LoadReadsOnlyTheTail) {
    const auto path = tui::history_path(home_.c_str());
    const std::size_t cap = tui::kHistoryReadLimit;
    // The tail line plus its newline is cap - 7 bytes, so the read window holds exactly 7 bytes
    // before it. "second\n" is 7 bytes and so starts exactly at the window's edge. "Xsecond\n" is
    // 8 bytes, so the window starts after the X and that cut line is dropped.
    const std::string tail_line(cap - 8, 'y');
    struct Case {
        const char* name;
        std::uint64_t hole;  // a sparse start of this many NUL bytes
        std::string text;    // written after it
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"several GiB of hole", std::uint64_t{6} << 30, "\nlast one\nlast two\n", {"last one", "last two"}},
        {"a line starting right at the edge is whole", 0, "first\nsecond\n" + tail_line + "\n",
         {"second", tail_line}},
        {"a line cut by the edge is dropped", 0, "first\nXsecond\n" + tail_line + "\n", {tail_line}},
    };
    for (const Case& c : cases) {
        fs::create_directories(path->parent_path());
        const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate stretches the new empty file to the hole's size without writing any data.
        // lseek to the end then puts the text after the hole.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.hole)), 0) << c.name;
        ASSERT_GE(::lseek(fd, 0, SEEK_END), 0);
        ASSERT_EQ(::write(fd, c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
        ::close(fd);
        EXPECT_EQ(tui::load_history(path), c.want) << c.name;
    }
}

TEST_F(HistoryFileTest, FailuresAreSilent) {
    // A regular file sits where the history folder belongs, so append cannot create the folder. It
    // must return quietly and leave that file's bytes unchanged.
    write(home_ / ".elvora-tools", "a file where the folder should be");
    tui::append_history(tui::history_path(home_.c_str()), "x");
    EXPECT_EQ(read(home_ / ".elvora-tools"), "a file where the folder should be");
}

// A history path naming a FIFO or a device is no history: nothing is read
// from it, nothing written to it, and nothing blocks on it.
TEST_F(HistoryFileTest, NotARegularFileIsNoHistory) {
    const fs::path fifo = home_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer waits for a reader; a load that opened the FIFO would read its line.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        (void)!::write(fd, "secret\n", 7);
        ::close(fd);
    });
    EXPECT_TRUE(tui::load_history(fifo).empty());
    // A non-blocking open of the read end succeeds without waiting and lets the writer's open
    // finish, so the join below cannot hang.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer go
    ASSERT_GE(reader, 0);
    writer.join();
    char drain[64];
    // Drains the writer's line, so that anything read from the FIFO later can only have come from
    // append_history.
    while (::read(reader, drain, sizeof drain) > 0) {
    }

    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const fs::path device = ::ttyname(slave);
    struct Target {
        const char* name;
        fs::path path;
        int read_end;
    };
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    for (const Target& t : {Target{"a FIFO with a reader", fifo, reader}, Target{"a terminal device", device, master}}) {
        tui::append_history(t.path, "typed prompt");
        char got[64];
        // A result of 0 or -1 means append_history put nothing into the target.
        EXPECT_LE(::read(t.read_end, got, sizeof got), 0) << t.name << ": something was written to it";
    }
    // /dev/null is a character device that reads as empty anyway, so this case only checks that
    // the call returns.
    EXPECT_TRUE(tui::load_history(fs::path("/dev/null")).empty());
    ::close(reader);
    ::close(master);
    ::close(slave);
}

TEST(HistoryEscaping, NewlinesRoundTrip) {
    // Escaping turns each newline into backslash-n, and loading turns backslash-n back into a
    // newline. A trailing lone backslash is kept. As the last case shows, a doubled backslash
    // before n loads as a backslash followed by a newline.
    EXPECT_EQ(tui::escape_history_entry("a\nb\n"), "a\\nb\\n");
    EXPECT_EQ(tui::to_utf8(tui::load_history_entry("a\\nb")), "a\nb");
    EXPECT_EQ(tui::to_utf8(tui::load_history_entry("trailing\\")), "trailing\\");
    EXPECT_EQ(tui::to_utf8(tui::load_history_entry("\\\\n")), "\\\n") << "the format has no escape for a backslash";
}

}  // namespace
}  // namespace elvora::testing
