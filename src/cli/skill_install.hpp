#pragma once
// `skill install`: writes the built-in skill documents, one folder per skill.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/chained_error.hpp"
#include "core/result.hpp"

namespace elvora::cli {

using ExtrasResult = BasicResult<void, ChainedError>;
using TextResult = BasicResult<std::string, ChainedError>;

// Writes text to standard output or standard error. Returns false when the write
// failed, leaving errno set to the reason (as write(2) does); it may instead throw,
// since no file or process is held open across the call.
using TextWriter = std::function<bool(std::string_view)>;

// The `install` record of the `skill` command.
struct SkillInstallOptions {
    std::string target;
    bool cli = false;
    bool python = false;
    bool javascript = false;
    bool rust = false;
    bool mcp = false;
    bool all = false;
};

// One built-in document: its skill name (the folder) and its full Markdown text.
struct SkillDocument {
    std::string_view name;
    std::string_view text;
};

// The five documents in table order, which is also the order of writing.
// Defined in the source generated from skills/*.md at build time.
extern const std::array<SkillDocument, 5> SKILL_DOCUMENTS;

// A row of the SKILLS table: a document and whether this run installs it.
struct SkillEntry {
    std::string_view name;
    std::string_view text;
    bool selected = false;
};

// The SKILLS table for one run: --all selects every skill; otherwise each flag its
// own skill, and the CLI skill also when none of the four others is given.
std::array<SkillEntry, 5> select_skills(const SkillInstallOptions& options);

// The value of HOME; fails with "HOME environment variable not set" when it is
// unset or not valid UTF-8.
TextResult home_dir();

// "~" and "~/rest" become HOME and HOME followed by "/rest"; anything else
// (including "~user") is returned unchanged.
TextResult expand_target(std::string_view target);

// Installs the selected skills in table order: creates "<target>/<name>", writes
// "SKILL.md" in it (created or truncated), then writes
// "Installed <name> skill to <absolute path>\n" through `write_stdout`.
// Stops at the first failure; skills written before it stay written.
// Outermost messages: "HOME environment variable not set",
// "failed to create directory {}", "failed to write {}",
// "failed printing to stdout: {}".
ExtrasResult install_skills(const SkillInstallOptions& options, const TextWriter& write_stdout);

}  // namespace elvora::cli
