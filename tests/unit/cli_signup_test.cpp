// signup: the notice on standard error and the launch of the URL opener.

#include "cli/signup.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using elvora::cli::launch;
using elvora::cli::os_error_text;
using elvora::cli::signup;
using elvora::cli::signup_url;

namespace {

std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each test works in a fresh mkdtemp directory, removed in TearDown through the error_code
// overload so a failed cleanup cannot throw.
class Signup : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "elvora-signup-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in the writable buffer, which then holds the
        // created path; if it fails, the assertion ends the test before root_ is set.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A launcher that records its arguments, then where its standard streams point,
    // one per line, and exits with `status`.
    fs::path recording_launcher(int status = 0) {
        fs::path script = root_ / "launcher";
        // streams holds three readlink results on separate lines and is printed as one argument,
        // so the record reads: script path, each argument, then the targets of fds 0, 1 and 2.
        fs::path record = root_ / "record";
        std::ofstream out(script);
        // The streams are read before any redirection in the script can change them.
        out << "#!/bin/sh\n"
            << "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
            << "printf '%s\\n' \"$0\" \"$@\" \"$streams\" > '" << record.string() << "'\n"
            << "exit " << status << "\n";
        out.close();
        // owner_all adds the execute bit, so the script can be run directly through its shebang
        // line.
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    std::vector<std::string> recorded() { return read_lines(root_ / "record"); }

    fs::path root_;
};

TEST(SignupUrl, IsAnHttpsSignupPage) {
    std::string url(signup_url());
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_EQ(url.find_first_of(" \t\n\"'"), std::string::npos);
}

// The writer reports success, so signup goes on to the launch; the last three recorded lines show
// each standard stream of the child pointed at /dev/null.
TEST_F(Signup, PrintsItsLineAndOpensTheAddressWithNoStreams) {
    fs::path launcher = recording_launcher();
    std::vector<std::string> written;
    auto result = signup(
        [&](std::string_view text) {
            written.emplace_back(text);
            return true;
        },
        launcher.string());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(written, std::vector<std::string>{"Opening " + std::string(signup_url()) + " in your browser...\n"});
    EXPECT_EQ(recorded(), (std::vector<std::string>{launcher.string(), std::string(signup_url()), "/dev/null",
                                                    "/dev/null", "/dev/null"}));
}

// The address carries a command substitution, an ampersand, a space and quotes; getting it back as
// one unchanged argument shows that no shell split or expanded it.
TEST_F(Signup, AddressIsPassedAsOneArgumentWithoutAShell) {
    fs::path launcher = recording_launcher();
    const std::string address = "https://app.elvora.example/signup?a=1&b=$(touch x) 'c'";
    ASSERT_TRUE(launch(launcher.string(), address));
    EXPECT_EQ(recorded(), (std::vector<std::string>{launcher.string(), address, "/dev/null", "/dev/null",
                                                    "/dev/null"}));
    EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(Signup, LauncherFailures) {
    struct Case {
        const char* label;
        std::string launcher;
        std::string message;
    };
    // Only this launcher ever starts a process, so the record read after the loop is its own.
    fs::path failing = recording_launcher(3);
    fs::path not_executable = root_ / "plain";
    // The file is created without execute permission, so starting it yields EACCES.
    std::ofstream(not_executable) << "#!/bin/sh\n";
    const std::vector<Case> cases = {
        {"non-zero exit", failing.string(), "Launcher " + failing.string() + " failed with exit status 3"},
        {"missing", (root_ / "missing").string(), os_error_text(ENOENT)},
        {"not executable", not_executable.string(), os_error_text(EACCES)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto result = launch(c.launcher, "https://app.elvora.example/signup");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
    }
    // The failing launcher did run, with the address.
    EXPECT_EQ(recorded().at(1), "https://app.elvora.example/signup");
}

TEST_F(Signup, KilledLauncherIsAFailure) {
    fs::path script = root_ / "killed";
    // The shell kills itself with signal 9, so there is no exit status and the message names the
    // signal instead.
    std::ofstream(script) << "#!/bin/sh\nkill -9 $$\n";
    fs::permissions(script, fs::perms::owner_all);
    auto result = launch(script.string(), "https://app.elvora.example/signup");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Launcher " + script.string() + " failed with signal 9");
}

// The notice goes out before the launch is tried, so a missing launcher still leaves one written
// line; the message is the bare OS text for ENOENT.
TEST_F(Signup, MissingLauncherFailsAfterTheLine) {
    std::vector<std::string> written;
    auto result = signup(
        [&](std::string_view text) {
            written.emplace_back(text);
            return true;
        },
        (root_ / "missing").string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
    EXPECT_EQ(written.size(), 1u);
}

// The writer fails with errno set; signup reports that errno after a stream prefix, and the absent
// record file shows the launcher never started.
TEST_F(Signup, FailedNoticeStartsNothing) {
    fs::path launcher = recording_launcher();
    auto result = signup(
        [](std::string_view) {
            errno = EBADF;
            return false;
        },
        launcher.string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "failed printing to stderr: " + os_error_text(EBADF));
    EXPECT_FALSE(fs::exists(root_ / "record"));
}

}  // namespace
