// skill install: the embedded documents, the selection rules and the installation.

#include "cli/signup.hpp"
#include "cli/skill_install.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using elvora::cli::install_skills;
using elvora::cli::select_skills;
using elvora::cli::SKILL_DOCUMENTS;
using elvora::cli::SkillInstallOptions;

namespace {

// Expected order of SKILL_DOCUMENTS; the selection and installation tests index this list in step
// with that table and with the result of select_skills.
const std::vector<std::string> SKILL_NAMES = {
    "elvora-tools-cli", "elvora-tools-python", "elvora-tools-javascript", "elvora-tools-rust", "elvora-tools-mcp"};

// The thirteen run-spec field names; every document must mention each in backticks, and the MCP
// document's spec table must hold a row for each.
const std::vector<std::string> SPEC_FIELDS = {
    "full_refresh", "components", "component_categories", "parameters", "run_tests", "store_test_results",
    "halt_flow_on_error", "disable_optimizers", "update_materialization_type", "deep_data_pruning",
    "backfill_missing_statistics", "disable_incremental_metadata_collection", "runner_overrides"};

// Linear search of the embedded table by name; a miss records a non-fatal failure and returns an
// empty view, so the calling test keeps running and fails on its own checks.
std::string_view document(std::string_view name) {
    for (const auto& doc : SKILL_DOCUMENTS) {
        if (doc.name == name) return doc.text;
    }
    ADD_FAILURE() << "no document " << name;
    return {};
}

// getline drops each newline and adds no empty entry after a final newline, so a text of "a",
// newline, "b", newline yields two lines.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Headings of one level ("## " or "### "), outside fenced code blocks.
std::vector<std::string> headings(std::string_view text, const std::string& marker) {
    std::vector<std::string> found;
    bool in_code = false;
    for (const auto& line : lines_of(text)) {
        // A line starting with three backticks opens or closes a fence, so shell comments such as
        // "# install" inside code blocks are not taken as headings. A heading line like "## Usage"
        // does not match the marker "# " because its second character is '#', so each level is
        // counted apart.
        if (line.rfind("```", 0) == 0) { in_code = !in_code; continue; }
        if (!in_code && line.rfind(marker, 0) == 0) found.push_back(line.substr(marker.size()));
    }
    return found;
}

// The lines between "## <section>" and the next level-two heading.
std::string section(std::string_view text, const std::string& heading) {
    std::string s(text);
    // The heading must fill a whole line after a newline, so one on the text's first line is not
    // found. The result starts at that newline and runs up to the next level-two heading or the
    // end; searching from start + 1 skips the section's own heading. A missing heading gives an
    // empty string, so later find checks on it fail.
    auto start = s.find("\n## " + heading + "\n");
    if (start == std::string::npos) return "";
    auto end = s.find("\n## ", start + 1);
    return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Expected skeleton of one document: front-matter name and description, the single top-level
// title, and the level-two and level-three headings in document order.
struct DocumentShape {
    std::string name;
    std::string description;
    std::string title;
    std::vector<std::string> sections;
    std::vector<std::string> subsections;
};

const std::vector<std::string> SDK_SUBSECTIONS = {
    "Environments and projects", "Workspaces", "Deployments", "Flows", "Flow runs", "Ivra (AI assistant)",
    "Flow run spec"};

// Twenty-five tools, expected as the MCP document's only level-three headings in this order, so
// the Setup and Flow run spec sections may add none.
const std::vector<std::string> MCP_TOOLS = {
    "list_workspaces", "get_workspace", "create_workspace", "update_workspace", "pause_workspace",
    "resume_workspace", "delete_workspace", "list_deployments", "get_deployment", "create_deployment",
    "update_deployment", "pause_deployment_automations", "resume_deployment_automations", "delete_deployment",
    "list_environments", "get_environment", "list_projects", "get_project", "list_profiles", "list_flows",
    "run_flow", "list_flow_runs", "get_flow_run", "list_ivra_providers", "ivra"};

const std::vector<DocumentShape> SHAPES = {
    {"elvora-tools-cli",
     "Use the elvora-tools CLI to manage Elvora workspaces, deployments, flows, and flow runs.",
     "elvora-tools CLI",
     {"Installation", "Authentication", "Commands", "Output"},
     {"Workspaces", "Deployments", "Environments", "Projects", "Profiles", "Flows", "Ivra", "Conversations",
      "Signup", "Flow run spec"}},
    {"elvora-tools-python",
     "Use the elvora-tools Python SDK to manage Elvora workspaces, deployments, flows, and flow runs.",
     "elvora-tools Python SDK",
     {"Installation", "Authentication", "Usage"},
     SDK_SUBSECTIONS},
    {"elvora-tools-javascript",
     "Use the elvora-tools JavaScript SDK to manage Elvora workspaces, deployments, flows, and flow runs.",
     "elvora-tools JavaScript SDK",
     {"Installation", "Authentication", "Usage"},
     SDK_SUBSECTIONS},
    {"elvora-tools-rust",
     "Use the elvora-tools Rust SDK to manage Elvora workspaces, deployments, flows, and flow runs.",
     "elvora-tools Rust SDK",
     {"Installation", "Authentication", "Usage", "Error handling"},
     SDK_SUBSECTIONS},
    {"elvora-tools-mcp",
     "Use the elvora-tools MCP server to manage Elvora workspaces, deployments, flows, and flow runs.",
     "elvora-tools MCP server",
     {"Setup", "Tools", "Flow run spec"},
     MCP_TOOLS},
};

TEST(SkillDocuments, TableHoldsTheFiveSkillsInOrder) {
    ASSERT_EQ(SKILL_DOCUMENTS.size(), SKILL_NAMES.size());
    for (std::size_t i = 0; i < SKILL_NAMES.size(); ++i) EXPECT_EQ(SKILL_DOCUMENTS[i].name, SKILL_NAMES[i]);
}

TEST(SkillDocuments, FrontMatterTitleAndLead) {
    for (const auto& shape : SHAPES) {
        SCOPED_TRACE(shape.name);
        std::string_view text = document(shape.name);
        // The expected head is the front-matter block with its name and description lines, a
        // closing ---, a blank line, the title line and another blank line.
        std::string head = "---\nname: " + shape.name + "\ndescription: " + shape.description + "\n---\n\n# " +
                           shape.title + "\n\n";
        ASSERT_EQ(text.substr(0, head.size()), head);
        // The lead: one sentence on one line, then the first section.
        std::string_view rest = text.substr(head.size());
        // The lead must be the single line after the title: non-empty, ending in a period, with no
        // period followed by a space inside it. substr(end, 5) takes the newline ending the lead
        // plus four more characters, which must be a blank line and the first level-two marker.
        auto end = rest.find('\n');
        ASSERT_NE(end, std::string_view::npos);
        std::string_view lead = rest.substr(0, end);
        EXPECT_FALSE(lead.empty());
        EXPECT_EQ(lead.back(), '.');
        EXPECT_EQ(lead.find(". "), std::string_view::npos) << lead;
        EXPECT_EQ(rest.substr(end, 5), "\n\n## ");
    }
}

TEST(SkillDocuments, SectionStructure) {
    for (const auto& shape : SHAPES) {
        SCOPED_TRACE(shape.name);
        std::string_view text = document(shape.name);
        // Exactly one top-level heading, equal to the title; the level-two and level-three lists
        // must match in both content and order.
        EXPECT_EQ(headings(text, "# "), std::vector<std::string>{shape.title});
        EXPECT_EQ(headings(text, "## "), shape.sections);
        EXPECT_EQ(headings(text, "### "), shape.subsections);
    }
}

TEST(SkillDocuments, TextIsCleanUtf8EndingWithNewline) {
    for (const auto& doc : SKILL_DOCUMENTS) {
        SCOPED_TRACE(std::string(doc.name));
        ASSERT_FALSE(doc.text.empty());
        EXPECT_EQ(doc.text.back(), '\n');
        EXPECT_EQ(doc.text.find('\r'), std::string_view::npos);
        EXPECT_EQ(doc.text.find("@ELVORA_"), std::string_view::npos) << "unreplaced build token";
        std::size_t fences = 0;
        // Opening fences with a language tag count too, since only the first three characters are
        // tested.
        for (const auto& l : lines_of(doc.text)) fences += l.rfind("```", 0) == 0 ? 1 : 0;
        EXPECT_EQ(fences % 2, 0u) << "unclosed code block";
    }
}

TEST(SkillDocuments, SecretsAreOnlyPlaceholdersFromTheEnvironment) {
    // Each capture group takes the quoted value; every such assignment must use the placeholder,
    // and a document with none of them also passes.
    const std::regex key_assignment(R"re(ELVORA_SERVICE_ACCOUNT_KEY="([^"]*)")re");
    const std::regex url_assignment(R"re(ELVORA_INSTANCE_API_URL="([^"]*)")re");
    // A long run of base64 characters with digits in it would look like a real key.
    const std::regex key_like(R"([A-Za-z0-9+/_-]{32,}={0,2})");
    for (const auto& doc : SKILL_DOCUMENTS) {
        SCOPED_TRACE(std::string(doc.name));
        std::string text(doc.text);
        // Each document must at least name all three environment variables the credentials come
        // from.
        for (const char* var : {"ELVORA_SERVICE_ACCOUNT_ID", "ELVORA_SERVICE_ACCOUNT_KEY", "ELVORA_INSTANCE_API_URL"}) {
            EXPECT_NE(text.find(var), std::string::npos) << var;
        }
        for (std::sregex_iterator it(text.begin(), text.end(), key_assignment), end; it != end; ++it) {
            EXPECT_EQ((*it)[1], "<service-account-key>");
        }
        for (std::sregex_iterator it(text.begin(), text.end(), url_assignment), end; it != end; ++it) {
            EXPECT_EQ((*it)[1], "https://<instance-name>.elvora.example");
        }
        // For example, a run of 40 letters with no digit passes, while the same run with one digit
        // in it is reported; trailing = padding is part of the match.
        for (std::sregex_iterator it(text.begin(), text.end(), key_like), end; it != end; ++it) {
            std::string run = it->str();
            EXPECT_FALSE(std::regex_search(run, std::regex("[0-9]"))) << run;
        }
        // [^.]* keeps the match inside one sentence: the verb and the word key must come before
        // the next period.
        EXPECT_TRUE(std::regex_search(text, std::regex("[Nn]ever (paste|commit)[^.]*(key|Key)")))
            << "warning against committing keys";
        EXPECT_NE(text.find("agent's configuration"), std::string::npos);
    }
}

TEST(SkillDocuments, EveryDocumentListsTheThirteenSpecFields) {
    for (const auto& doc : SKILL_DOCUMENTS) {
        SCOPED_TRACE(std::string(doc.name));
        for (const auto& field : SPEC_FIELDS) EXPECT_NE(doc.text.find("`" + field + "`"), std::string_view::npos) << field;
    }
}

TEST(SkillDocuments, CliDocumentFacts) {
    std::string_view text = document("elvora-tools-cli");
    // Plain substring checks, so each fact may appear anywhere in the document, code blocks
    // included.
    for (const char* fact : {"elv-sa-", "Settings > Users > Create Service Account", "-o json", "--uuid",
                             "--environment", "--project", "elvora-tools signup",
                             "elvora-tools ivra conversation list", "elvora-tools ivra conversation get",
                             "pipx run elvora-tools", "npx -y elvora-tools", "cargo install elvora-tools"}) {
        EXPECT_NE(text.find(fact), std::string_view::npos) << fact;
    }
    // The sign-up page is the configured address.
    EXPECT_NE(text.find(elvora::cli::signup_url()), std::string_view::npos);
    // Three --spec examples.
    std::string spec = section(text, "Commands");
    std::size_t examples = 0;
    // Only the Commands section is searched; restarting from pos + 1 moves past each match, so
    // every occurrence is counted once.
    for (auto pos = spec.find("--spec '{"); pos != std::string::npos; pos = spec.find("--spec '{", pos + 1)) ++examples;
    EXPECT_EQ(examples, 3u);
}

TEST(SkillDocuments, SdkDocumentFacts) {
    std::string_view python = document("elvora-tools-python");
    for (const char* fact : {"from elvora_tools.core import Client", "service_account_id=", "service_account_key=",
                             "instance_api_url=", "keyword-only", "[\"items\"]", "[\"truncated\"]", "offset=",
                             "limit=", "status=", "since=", "until=", "list_ivra_providers()", "client.ivra("}) {
        EXPECT_NE(python.find(fact), std::string_view::npos) << fact;
    }
    std::string_view js = document("elvora-tools-javascript");
    for (const char* method : {"listEnvironments", "getEnvironment", "listProjects", "getProject", "listProfiles",
                               "listWorkspaces", "getWorkspace", "pauseWorkspace", "resumeWorkspace",
                               "deleteWorkspace", "listDeployments", "getDeployment", "deleteDeployment",
                               "listFlows", "runFlow", "listFlowRuns", "getFlowRun", "listIvraProviders", "ivra("}) {
        // Each method must appear called on a variable named client, e.g. client.listFlows; for
        // ivra the open parenthesis is part of the searched text.
        EXPECT_NE(js.find(std::string("client.") + method), std::string_view::npos) << method;
    }
    // The constructor's first argument must sit on the line after the open parenthesis, indented
    // by two spaces.
    EXPECT_NE(js.find("new Client(\n  process.env.ELVORA_SERVICE_ACCOUNT_ID"), std::string_view::npos);
    std::string_view rust = document("elvora-tools-rust");
    for (const char* fact : {"elvora-tools-core", "use elvora_tools::", "Config::with_overrides", "Config::from_env()",
                             "ElvoraClient::new", "Result", "RuntimeFilters", "RuntimeCreate::new(", "RuntimeUpdate",
                             "resolve_runtime_target", "list_flows", "run_flow", "FlowRunFilters", "list_flow_runs",
                             "get_flow_run", "list_ivra_providers", "IvraChatRequest", "prompt:", "runtime_uuid:",
                             "thread_id:", "model:", "client.ivra(", "Error::RuntimePaused",
                             "Error::NotFound { kind, title }"}) {
        EXPECT_NE(rust.find(fact), std::string_view::npos) << fact;
    }
}

// Each tool's parameters in schema order, with whether they are required.
using Params = std::vector<std::pair<std::string, bool>>;

// Parameters shared by tools that act on one workspace or deployment, all optional, in the order
// workspace, deployment, uuid.
Params target_params() { return {{"workspace", false}, {"deployment", false}, {"uuid", false}}; }
Params title_uuid() { return {{"title", true}, {"uuid", false}}; }
Params filters() { return {{"title", false}, {"project", false}, {"environment", false}}; }
// Nine parameters: the first five required, the rest optional, with the final one differing
// between workspaces and deployments.
Params create(const char* last) {
    return {{"title", true}, {"environment", true}, {"project", true}, {"profile", true}, {"git_branch", true},
            {"git_branch_base", false}, {"size", false}, {"storage_size", false}, {last, false}};
}
// Only current_title is required; every other field, the final tool-specific one included, is
// optional.
Params update(const char* last) {
    return {{"current_title", true}, {"uuid", false}, {"title", false}, {"git_branch", false},
            {"git_branch_base", false}, {"profile", false}, {"size", false}, {"storage_size", false}, {last, false}};
}
// The first list is taken by value, so it can be appended to and returned without touching the
// caller's lists; the order is a then b.
Params concat(Params a, const Params& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SkillDocuments, McpToolTablesMatchTheCatalogue) {
    const std::map<std::string, Params> expected = {
        {"list_workspaces", filters()},
        {"get_workspace", title_uuid()},
        {"create_workspace", create("auto_snooze_timeout_minutes")},
        {"update_workspace", update("auto_snooze_timeout_minutes")},
        {"pause_workspace", title_uuid()},
        {"resume_workspace", title_uuid()},
        {"delete_workspace", title_uuid()},
        {"list_deployments", filters()},
        {"get_deployment", title_uuid()},
        {"create_deployment", create("enable_automations")},
        {"update_deployment", update("enable_automations")},
        {"pause_deployment_automations", title_uuid()},
        {"resume_deployment_automations", title_uuid()},
        {"delete_deployment", title_uuid()},
        {"list_environments", {}},
        {"get_environment", {{"title", true}}},
        {"list_projects", {}},
        {"get_project", {{"title", true}}},
        {"list_profiles", concat(target_params(), {{"project", false}, {"branch", false}})},
        {"list_flows", target_params()},
        {"run_flow", concat(concat({{"flow", true}}, target_params()), {{"spec", false}, {"resume", false}})},
        {"list_flow_runs", concat(target_params(), {{"status", false}, {"flow", false}, {"since", false},
                                                    {"until", false}, {"offset", false}, {"limit", false}})},
        {"get_flow_run", concat({{"name", true}}, target_params())},
        {"list_ivra_providers", {}},
        {"ivra", {{"prompt", true}, {"workspace", false}, {"deployment", false}, {"uuid", false}, {"provider", false},
                  {"model", false}, {"thread_id", false}, {"conversation", false}}},
    };
    // A repeated key in the initializer list would be dropped silently by the map, so the count
    // guards against a lost tool.
    ASSERT_EQ(expected.size(), 25u);

    std::map<std::string, Params> found;
    std::map<std::string, bool> has_header;
    std::string current;
    // The whole line must match; a row with the name title in backticks, yes, and a description
    // yields the pair (title, true). Rows with uppercase names, another required value or a pipe
    // in the description are skipped.
    const std::regex row(R"(^\| `([a-z_]+)` \| (yes|no) \| [^|]+ \|$)");
    for (const auto& line : lines_of(section(document("elvora-tools-mcp"), "Tools"))) {
        // Each level-three heading starts a new tool; indexing found creates an empty entry, so a
        // tool without parameters is still recorded. Rows before the first heading go under the
        // empty name, which the final size check then reports.
        if (line.rfind("### ", 0) == 0) {
            current = line.substr(4);
            found[current];
        } else if (line == "| Parameter | Required | Description |") {
            has_header[current] = true;
        } else if (std::smatch m; std::regex_match(line, m, row)) {
            found[current].emplace_back(m[1], m[2] == "yes");
        }
    }
    EXPECT_EQ(found.count("list_conversations"), 0u);
    EXPECT_EQ(found.count("get_conversation"), 0u);
    for (const auto& [tool, params] : expected) {
        SCOPED_TRACE(tool);
        ASSERT_EQ(found.count(tool), 1u);
        EXPECT_EQ(found[tool], params);
        // Parameterless tools such as list_environments must therefore carry no table header
        // either.
        EXPECT_EQ(has_header[tool], !params.empty());
    }
    EXPECT_EQ(found.size(), expected.size());
}

TEST(SkillDocuments, McpSetupAndSpecTable) {
    std::string_view text = document("elvora-tools-mcp");
    std::string setup = section(text, "Setup");
    // Setup must show the MCP launch argument, both package runners, the three variables and an
    // env block.
    for (const char* fact : {"\"mcp\"]", "pipx", "npx", "ELVORA_SERVICE_ACCOUNT_ID", "ELVORA_SERVICE_ACCOUNT_KEY",
                             "ELVORA_INSTANCE_API_URL", "\"env\""}) {
        EXPECT_NE(setup.find(fact), std::string::npos) << fact;
    }
    std::string spec = section(text, "Flow run spec");
    EXPECT_NE(spec.find("| Field | Description |"), std::string::npos);
    // Each field needs its own row in the two-column table, with the backticked name as the first
    // cell.
    for (const auto& field : SPEC_FIELDS) EXPECT_NE(spec.find("| `" + field + "` | "), std::string::npos) << field;
    EXPECT_NE(spec.find("| `deep_data_pruning` | Full table scan for Vaskel Table data maintenance |"),
              std::string::npos);
}

// ---- selection ----

struct SelectionCase {
    // The label doubles as a folder name in the installation test, so it must be a valid path
    // component.
    const char* label;
    SkillInstallOptions options;
    std::vector<std::string> installed;
};

// Positional aggregate initialization: the empty target comes first, then the six flags in the
// order cli, python, javascript, rust, mcp, all, matching the member order of SkillInstallOptions.
SkillInstallOptions flags(bool cli, bool python, bool javascript, bool rust, bool mcp, bool all) {
    return SkillInstallOptions{"", cli, python, javascript, rust, mcp, all};
}

// Rules shown by the cases: no flag installs the CLI skill alone, mcp alone does not add the CLI,
// individual flags combine, and all installs every skill regardless of other flags.
const std::vector<SelectionCase> SELECTION_CASES = {
    {"none", flags(false, false, false, false, false, false), {"elvora-tools-cli"}},
    {"cli", flags(true, false, false, false, false, false), {"elvora-tools-cli"}},
    {"mcp alone", flags(false, false, false, false, true, false), {"elvora-tools-mcp"}},
    {"cli and mcp", flags(true, false, false, false, true, false), {"elvora-tools-cli", "elvora-tools-mcp"}},
    {"python and mcp", flags(false, true, false, false, true, false), {"elvora-tools-python", "elvora-tools-mcp"}},
    {"javascript and rust", flags(false, false, true, true, false, false),
     {"elvora-tools-javascript", "elvora-tools-rust"}},
    {"all", flags(false, false, false, false, false, true), SKILL_NAMES},
    {"all with python", flags(false, true, false, false, false, true), SKILL_NAMES},
};

TEST(SkillSelection, Rules) {
    for (const auto& c : SELECTION_CASES) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> selected;
        auto table = select_skills(c.options);
        // select_skills returns the whole table in order, each entry carrying the document text
        // and a selected mark; only the marked names are collected.
        for (std::size_t i = 0; i < table.size(); ++i) {
            EXPECT_EQ(table[i].name, SKILL_NAMES[i]);
            EXPECT_EQ(table[i].text, SKILL_DOCUMENTS[i].text);
            if (table[i].selected) selected.emplace_back(table[i].name);
        }
        EXPECT_EQ(selected, c.installed);
    }
}

// ---- installation ----

std::string read_file(const fs::path& path) {
    // Binary mode, so the bytes compare exactly with the embedded text and no newline translation
    // applies.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class SkillInstall : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "elvora-skill-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The root is canonicalized so expected paths match printed ones, which have symbolic
        // links resolved; HOME and the working directory are saved because several tests change
        // both, and TearDown restores them.
        root_ = fs::canonical(pattern);
        if (const char* home = std::getenv("HOME")) saved_home_ = home;
        saved_cwd_ = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(saved_cwd_);
        if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
        else ::unsetenv("HOME");
        std::error_code ignored;
        // Owner permissions are added back before removal so remove_all can enter and delete every
        // folder.
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }

    // Fills in the target and installs through a writer that always succeeds and keeps each
    // printed line in printed_.
    elvora::cli::ExtrasResult install(const std::string& target, SkillInstallOptions options = {}) {
        options.target = target;
        return install_skills(options, [this](std::string_view text) {
            printed_.emplace_back(text);
            return true;
        });
    }

    // The exact line printed for each installed skill, newline included.
    static std::string line(const std::string& name, const fs::path& file) {
        return "Installed " + name + " skill to " + file.string() + "\n";
    }

    fs::path root_;
    std::optional<std::string> saved_home_;
    fs::path saved_cwd_;
    std::vector<std::string> printed_;
};

TEST_F(SkillInstall, WritesSelectedSkillsInTableOrder) {
    for (const auto& c : SELECTION_CASES) {
        SCOPED_TRACE(c.label);
        // Each case installs into a fresh folder named by its label, such as root/cli and mcp, so
        // cases cannot see each other's files.
        fs::path target = root_ / c.label;
        printed_.clear();
        auto result = install(target.string(), c.options);
        ASSERT_TRUE(result) << result.error().message;

        std::vector<std::string> expected_lines;
        for (const auto& name : c.installed) expected_lines.push_back(line(name, target / name / "SKILL.md"));
        EXPECT_EQ(printed_, expected_lines);
        for (std::size_t i = 0; i < SKILL_NAMES.size(); ++i) {
            fs::path file = target / SKILL_NAMES[i] / "SKILL.md";
            bool wanted = std::find(c.installed.begin(), c.installed.end(), SKILL_NAMES[i]) != c.installed.end();
            // Folders of unselected skills must not exist at all, not just lack SKILL.md.
            EXPECT_EQ(fs::exists(target / SKILL_NAMES[i]), wanted) << SKILL_NAMES[i];
            if (wanted) {
                EXPECT_EQ(read_file(file), SKILL_DOCUMENTS[i].text);
            }
        }
    }
}

TEST_F(SkillInstall, TildeExpandsToHome) {
    fs::path home = root_ / "home";
    fs::create_directory(home);
    ::setenv("HOME", home.c_str(), 1);

    // Bare ~ means HOME itself; the default options install only the CLI skill, and missing
    // folders below HOME are created.
    ASSERT_TRUE(install("~"));
    ASSERT_TRUE(install("~/agent/skills", flags(false, false, false, false, true, false)));
    EXPECT_EQ(printed_, (std::vector<std::string>{
                            line("elvora-tools-cli", home / "elvora-tools-cli" / "SKILL.md"),
                            line("elvora-tools-mcp", home / "agent" / "skills" / "elvora-tools-mcp" / "SKILL.md"),
                        }));
    EXPECT_EQ(read_file(home / "elvora-tools-cli" / "SKILL.md"), document("elvora-tools-cli"));
    EXPECT_EQ(read_file(home / "agent" / "skills" / "elvora-tools-mcp" / "SKILL.md"), document("elvora-tools-mcp"));
}

TEST_F(SkillInstall, TildeWithUserNameAndTildeInsideAreNotExpanded) {
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    // Only a leading ~ alone or followed by a slash expands; ~someone and ./~ are relative paths
    // resolved against the working directory, and the HOME folder is never created.
    fs::current_path(root_);
    ASSERT_TRUE(install("~someone/skills"));
    ASSERT_TRUE(install("./~/skills"));
    EXPECT_TRUE(fs::exists(root_ / "~someone" / "skills" / "elvora-tools-cli" / "SKILL.md"));
    EXPECT_TRUE(fs::exists(root_ / "~" / "skills" / "elvora-tools-cli" / "SKILL.md"));
    EXPECT_FALSE(fs::exists(root_ / "home"));
}

TEST_F(SkillInstall, HomeUnsetFailsOnlyWhenTheTargetNeedsIt) {
    ::unsetenv("HOME");
    fs::current_path(root_);
    // Both forms fail before anything is written or printed, leaving the root empty.
    for (const char* target : {"~", "~/s"}) {
        SCOPED_TRACE(target);
        auto result = install(target);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "HOME environment variable not set");
    }
    EXPECT_TRUE(printed_.empty());
    EXPECT_TRUE(fs::is_empty(root_));

    // An absolute target never reads HOME, so it succeeds with HOME unset.
    fs::path absolute = root_ / "s";
    ASSERT_TRUE(install(absolute.string()));
    EXPECT_EQ(printed_, std::vector<std::string>{line("elvora-tools-cli", absolute / "elvora-tools-cli" / "SKILL.md")});
}

TEST_F(SkillInstall, HomeThatIsNotUtf8CountsAsUnset) {
    ::setenv("HOME", (root_.string() + "/\xff").c_str(), 1);
    auto result = install("~/s");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "HOME environment variable not set");
}

// The intermediate folders project and .agents are created, and the printed line shows the
// absolute path under the working directory.
TEST_F(SkillInstall, RelativeTargetIsUnderTheCurrentDirectoryAndPrintedAbsolute) {
    fs::current_path(root_);
    ASSERT_TRUE(install("project/.agents/skills", flags(false, false, false, false, true, false)));
    fs::path file = root_ / "project" / ".agents" / "skills" / "elvora-tools-mcp" / "SKILL.md";
    EXPECT_EQ(read_file(file), document("elvora-tools-mcp"));
    EXPECT_EQ(printed_, std::vector<std::string>{line("elvora-tools-mcp", file)});
    EXPECT_FALSE(fs::exists(root_ / "project" / ".agents" / "skills" / "elvora-tools-cli"));
}

TEST_F(SkillInstall, PrintedPathHasSymbolicLinksResolved) {
    fs::create_directory(root_ / "real");
    fs::create_directory_symlink(root_ / "real", root_ / "link");
    // The target passes through a symbolic link and a . component; the printed path names the real
    // folder with both resolved.
    ASSERT_TRUE(install((root_ / "link" / "./skills").string()));
    EXPECT_EQ(printed_, std::vector<std::string>{
                            line("elvora-tools-cli", root_ / "real" / "skills" / "elvora-tools-cli" / "SKILL.md")});
}

TEST_F(SkillInstall, PrintedPathReplacesInvalidUtf8) {
    // 0xFF is not valid UTF-8, so the folder on disk keeps the raw byte while the printed line
    // carries the replacement bytes of the expected line in its place.
    fs::path target = root_ / "bad\xff";
    ASSERT_TRUE(install(target.string()));
    EXPECT_TRUE(fs::exists(target / "elvora-tools-cli" / "SKILL.md"));
    EXPECT_EQ(printed_, std::vector<std::string>{
                            line("elvora-tools-cli", root_ / "bad\xEF\xBF\xBD" / "elvora-tools-cli" / "SKILL.md")});
}

TEST_F(SkillInstall, ReinstallTruncatesALongerOlderFile) {
    fs::path folder = root_ / "elvora-tools-cli";
    fs::create_directory(folder);
    // The older file is three times the document's length, so writing without truncation would
    // leave trailing x characters.
    std::string older(document("elvora-tools-cli").size() * 3, 'x');
    write_text(folder / "SKILL.md", older);

    ASSERT_TRUE(install(root_.string()));
    EXPECT_EQ(read_file(folder / "SKILL.md"), document("elvora-tools-cli"));
    ASSERT_TRUE(install(root_.string()));
    EXPECT_EQ(read_file(folder / "SKILL.md"), document("elvora-tools-cli"));
}

TEST_F(SkillInstall, TargetThatIsARegularFileFailsToCreateTheFolder) {
    fs::path file = root_ / "not-a-dir";
    write_text(file, "x");
    // Creating the skill folder under a regular file fails with ENOTDIR; the error keeps the path
    // in message and the OS text separately in cause, and the file is left as it was.
    auto result = install(file.string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "failed to create directory " + (file / "elvora-tools-cli").string());
    ASSERT_TRUE(result.error().cause.has_value());
    EXPECT_EQ(*result.error().cause, elvora::cli::os_error_text(ENOTDIR));
    EXPECT_TRUE(printed_.empty());
    EXPECT_EQ(read_file(file), "x");
}

TEST_F(SkillInstall, EarlierSkillsStayWhenALaterOneFails) {
    // The Python skill's folder name is taken by a regular file.
    write_text(root_ / "elvora-tools-python", "x");
    // All skills are selected; the CLI skill comes first and is installed and printed, then the
    // Python folder fails with EEXIST and the run stops, so the JavaScript folder is never made.
    auto result = install(root_.string(), flags(false, false, false, false, false, true));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "failed to create directory " + (root_ / "elvora-tools-python").string());
    EXPECT_EQ(result.error().cause, elvora::cli::os_error_text(EEXIST));
    EXPECT_EQ(printed_, std::vector<std::string>{
                            line("elvora-tools-cli", root_ / "elvora-tools-cli" / "SKILL.md")});
    EXPECT_EQ(read_file(root_ / "elvora-tools-cli" / "SKILL.md"), document("elvora-tools-cli"));
    EXPECT_FALSE(fs::exists(root_ / "elvora-tools-javascript"));
}

TEST_F(SkillInstall, SkillFileThatCannotBeWritten) {
    // A folder at the SKILL.md path makes the write fail with EISDIR; since nothing is printed, a
    // skill's line comes only after its file is written.
    fs::create_directories(root_ / "elvora-tools-cli" / "SKILL.md");
    auto result = install(root_.string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "failed to write " + (root_ / "elvora-tools-cli" / "SKILL.md").string());
    EXPECT_EQ(result.error().cause, elvora::cli::os_error_text(EISDIR));
    EXPECT_TRUE(printed_.empty());
}

TEST_F(SkillInstall, FailedOutputEndsTheRun) {
    SkillInstallOptions options = flags(false, false, false, false, false, true);
    options.target = root_.string();
    int calls = 0;
    // The writer fails on its first call with EPIPE; the CLI file is already on disk because it is
    // written before its line is printed, and the single call shows the run stops there.
    auto result = install_skills(options, [&](std::string_view) {
        ++calls;
        errno = EPIPE;
        return false;
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "failed printing to stdout: " + elvora::cli::os_error_text(EPIPE));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(fs::exists(root_ / "elvora-tools-cli" / "SKILL.md"));
    EXPECT_FALSE(fs::exists(root_ / "elvora-tools-python"));
}

TEST_F(SkillInstall, NewFoldersAndFilesFollowTheUmask) {
    // The expected modes equal 0777 and 0666 with the 027 bits cleared: 0750 for folders, the
    // intermediate a included, and 0640 for the file.
    mode_t old = ::umask(027);
    auto result = install((root_ / "a" / "b").string());
    ::umask(old);
    ASSERT_TRUE(result);
    auto mode = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
        // sticky bits.
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(root_ / "a"), 0750u);
    EXPECT_EQ(mode(root_ / "a" / "b" / "elvora-tools-cli"), 0750u);
    EXPECT_EQ(mode(root_ / "a" / "b" / "elvora-tools-cli" / "SKILL.md"), 0640u);
}

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
    // The message is the system error text followed by the number in parentheses, here 2 for
    // ENOENT.
    EXPECT_EQ(elvora::cli::os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
