// /copy through a desktop session's clipboard tool: which tool is chosen,
// from which directories, and what the tool receives and reports. Stand-in
// tools are small shell scripts in a temporary directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tui/chat/clipboard_command.hpp"

namespace elvora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ClipboardCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test binaries apart. remove_all first clears anything
        // left by a run that ended before TearDown.
        root_ = fs::path(::testing::TempDir()) / ("clipboard-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "first");
        fs::create_directories(root_ / "second");
    }
    void TearDown() override { fs::remove_all(root_); }

    // An executable script `name` in `dir` with `body` after the shebang.
    std::string tool(const std::string& dir, const std::string& name, const std::string& body) {
        const fs::path path = root_ / dir / name;
        // The unnamed ofstream is closed at the end of this statement, so the script is complete
        // before chmod makes it executable.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    std::vector<std::string> dirs() const { return {(root_ / "first").string(), (root_ / "second").string()}; }
    std::string read(const std::string& name) {
        std::ifstream in(root_ / name, std::ios::binary);
        // The whole file is read in binary, so the comparison sees every byte as written.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root_;
};

TEST_F(ClipboardCommandTest, ToolOfTheSessionFromTheFirstDirectoryThatHasIt) {
    // Layout: wl-copy only in second, xsel only in first, and xclip executable in second but not
    // executable in first.
    tool("second", "wl-copy", "");
    tool("first", "xsel", "");
    tool("second", "xclip", "");
    const std::string not_executable = (root_ / "first" / "xclip").string();
    // Mode 0644 has no execute bit, so the search must pass over this xclip even though "first" is
    // searched first.
    std::ofstream(not_executable) << "#!/bin/sh\n";
    ::chmod(not_executable.c_str(), 0644);

    struct Case {
        const char* name;
        tui::ClipboardSession session;
        std::vector<std::string> argv;  // empty: no tool
    } cases[] = {
        {"no desktop session", {false, false}, {}},
        {"wayland", {true, false}, {(root_ / "second" / "wl-copy").string()}},
        {"x11: xclip before xsel, skipping a file that is not executable", {false, true},
         {(root_ / "second" / "xclip").string(), "-selection", "clipboard"}},
        {"both: wayland first", {true, true}, {(root_ / "second" / "wl-copy").string()}},
    };
    for (const auto& c : cases) {
        const auto found = tui::find_clipboard_command(c.session, dirs());
        if (c.argv.empty()) {
            EXPECT_FALSE(found) << c.name;
        } else {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(found->argv, c.argv) << c.name;
        }
    }

    fs::remove(root_ / "second" / "xclip");
    // With second's xclip gone, X11 falls back to xsel in first, and xclip is still preferred over
    // xsel whenever it is found.
    const auto xsel = tui::find_clipboard_command({false, true}, dirs());
    ASSERT_TRUE(xsel);
    EXPECT_EQ(xsel->argv, (std::vector<std::string>{(root_ / "first" / "xsel").string(), "--clipboard", "--input"}));
    // For a Wayland-only session the xsel in "first" is not used, so nothing is found.
    EXPECT_FALSE(tui::find_clipboard_command({true, false}, {(root_ / "first").string()})) << "no wl-copy there";
}

TEST_F(ClipboardCommandTest, TheTextGoesToItsInputAndItsFailureIsReported) {
    const std::string out = (root_ / "received").string();
    // The text mixes newlines, a UTF-8 character, '$', backquotes and 200000 bytes, so it must be
    // delivered whole, never read by a shell.
    const std::string text = "multi\nline \xc3\xbc text with $HOME and `quotes`;" + std::string(200000, 'x');
    // The script copies its input to "received" and prints noise to stdout and stderr. The run
    // must still succeed.
    const std::string copier = tool("first", "copier", "cat > '" + out + "'; echo noise; echo noise >&2");
    // Extra argv entries are passed to the tool, and nullopt means success.
    EXPECT_EQ(tui::run_clipboard_command({{copier, "--flag"}}, text), std::nullopt);
    EXPECT_EQ(read("received"), text) << "whole, unchanged, through no shell";

    struct Case {
        const char* name;
        std::string body;
        std::string error;
    } cases[] = {
        {"exit status", "cat >/dev/null; exit 3", "failing exited with status 3"},
        {"ends without reading", "exit 0", ""},
        {"killed", "kill -9 $$", "failing ended by signal 9"},
        {"hangs", "exec sleep 30", "failing: did not finish within 1 seconds"},
    };
    for (const auto& c : cases) {
        const std::string failing = tool("first", "failing", c.body);
        // Each case rewrites the same "failing" script and allows one second. Errors name the
        // tool's file name, not its full path.
        const auto error = tui::run_clipboard_command({{failing}}, text, 1s);
        // A tool that exits without reading may end before or after the text is written, so either
        // no error or one starting with "failing" is accepted.
        if (c.error.empty()) EXPECT_TRUE(!error || error->rfind("failing", 0) == 0) << c.name;
        else EXPECT_EQ(error.value_or("(none)"), c.error) << c.name;
    }
    // A missing program is reported as its file name followed by the system's error text.
    EXPECT_EQ(tui::run_clipboard_command({{(root_ / "first" / "missing").string()}}, "x").value_or(""),
              "missing: No such file or directory");
}

}  // namespace
}  // namespace elvora::testing
