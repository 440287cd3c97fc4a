/*
 * Installs the chosen skill documents under a target folder. It expands a leading "~" from HOME,
 * then for each selected table row creates the folder with its missing parents, writes SKILL.md
 * into it and reports the resolved path through the writer. Filesystem helpers return errno
 * values, which install_skills wraps with with_cause so the OS text becomes the cause. The first
 * failure stops the loop.
 */
#include "cli/skill_install.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utf8.hpp"

namespace elvora::cli {
namespace {

constexpr std::string_view HOME_NOT_SET = "HOME environment variable not set";

ChainedError with_cause(std::string message, int errnum) {
    return ChainedError{std::move(message), os_error_text(errnum)};
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string path_join(std::string_view base, std::string_view name) {
    if (base.empty()) return std::string(name);
    std::string out(base);
    // Adds one slash only when the base lacks one, so "a/" and "a" both join with "b" to give
    // "a/b".
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

// The path without its last component, or "" when there is none to create.
std::string parent_of(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    // For "/a//b/", the end is trimmed to "/a//b", the last slash is found at index 3, and the
    // scan back over the run of slashes stops at 2, so the result is "/a". "b" has no slash and
    // gives "", and "/" gives "/" itself.
    std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return "";
    while (slash > 0 && path[slash - 1] == '/') --slash;
    return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p: creates missing parents first, accepts folders that already exist
// (also ones created meanwhile by someone else). Returns 0 or the errno value.
int create_dir_all(const std::string& path) {
    if (path.empty()) return 0;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    int err = errno;
    // Any error other than a missing parent counts as success only if a directory now exists
    // there; a plain file at the path returns EEXIST.
    if (err != ENOENT) return is_directory(path) ? 0 : err;
    std::string parent = parent_of(path);
    // An empty parent, or a parent equal to the path such as "/", has nothing left to create, so
    // the ENOENT is returned.
    if (parent.empty() || parent == path) return err;
    if (int parent_err = create_dir_all(parent)) return parent_err;
    // Once the parents exist, the mkdir is retried with the same rule for a folder that appeared
    // meanwhile.
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    err = errno;
    return is_directory(path) ? 0 : err;
}

// Creates or truncates `path` and writes all of `text`. Returns 0 or the errno value.
int write_file(const std::string& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            // An interrupted write is repeated; a short write simply advances the data pointer and
            // loops.
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return err;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // A deferred write error (for instance on a network file system) shows up here.
    if (::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

// The absolute path with symbolic links resolved, else the path as built.
std::string display_path(const std::string& path) {
    std::string shown = path;
    // realpath fails for a path that cannot be resolved; the path as built is then shown.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        shown = resolved;
        std::free(resolved);
    }
    return utf8::lossy(shown);
}

}  // namespace

std::array<SkillEntry, 5> select_skills(const SkillInstallOptions& o) {
    // With no flags at all, other is false and only the CLI row is chosen; only --python gives
    // {false, true, false, false, false}.
    bool other = o.python || o.javascript || o.rust || o.mcp;
    const std::array<bool, 5> chosen = {
        o.all || o.cli || !other,
        o.all || o.python,
        o.all || o.javascript,
        o.all || o.rust,
        o.all || o.mcp,
    };
    std::array<SkillEntry, 5> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Row i of the result corresponds to SKILL_DOCUMENTS[i], so the selection order must match
        // the document table.
        table[i] = SkillEntry{SKILL_DOCUMENTS[i].name, SKILL_DOCUMENTS[i].text, chosen[i]};
    }
    return table;
}

TextResult home_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !utf8::is_valid(home)) return fail(ChainedError{std::string(HOME_NOT_SET), std::nullopt});
    return std::string(home);
}

TextResult expand_target(std::string_view target) {
    // "~user" and "~x" do not match and are returned unchanged.
    if (target != "~" && target.substr(0, 2) != "~/") return std::string(target);
    auto home = home_dir();
    if (!home) return std::move(home).take_failure();
    // substr(1) keeps the slash, so "~/skills" becomes HOME followed by "/skills".
    return *home + std::string(target.substr(1));
}

ExtrasResult install_skills(const SkillInstallOptions& options, const TextWriter& write_stdout) {
    auto target = expand_target(options.target);
    if (!target) return std::move(target).take_failure();

    for (const SkillEntry& skill : select_skills(options)) {
        if (!skill.selected) continue;
        std::string folder = path_join(*target, skill.name);
        if (int err = create_dir_all(folder)) return fail(with_cause("failed to create directory " + folder, err));
        std::string file = path_join(folder, "SKILL.md");
        if (int err = write_file(file, skill.text)) return fail(with_cause("failed to write " + file, err));

        std::string line = "Installed " + std::string(skill.name) + " skill to " + display_path(file) + "\n";
        // Cleared for the same reason as in signup, so that a writer failing without errno is
        // reported as EIO.
        errno = 0;
        if (!write_stdout(line)) {
            int err = errno != 0 ? errno : EIO;
            return fail(ChainedError{"failed printing to stdout: " + os_error_text(err), std::nullopt});
        }
    }
    return {};
}

}  // namespace elvora::cli
