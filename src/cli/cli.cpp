/*
 * Runs one command line from start to finish. The words are parsed against a freshly built
 * grammar, the matches are read into a CliParser, and the chosen command is dispatched. A parser
 * exit (help, version, a bad command line) has its text written and becomes an ExitRequest. A
 * failed command becomes a CliError with its outermost message, and success is std::monostate.
 * Resource and assistant commands share with_client, which resolves configuration and builds the
 * client before the handler runs. The mcp, skill and signup commands each take their own path.
 */
#include "cli/cli.hpp"

#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/entry.hpp"
#include "cli/flow_commands.hpp"
#include "cli/ivra.hpp"
#include "cli/lookup_commands.hpp"
#include "cli/runtime_commands.hpp"
#include "cli/signup.hpp"
#include "cli/skill_install.hpp"
#include "core/client.hpp"
#include "core/config.hpp"
#include "mcp/start.hpp"

namespace elvora::cli {
namespace {

constexpr const char* NOT_AVAILABLE = "not available yet";

// Hands a console stream to code that writes through a callback.
TextWriter writer(Console& console, Stream stream) {
    // The lambda holds a reference to the console, so it must not outlive it. It reports every
    // write as done because a failed write surfaces as a PrintFailure thrown by console.write,
    // which run catches.
    return [&console, stream](std::string_view text) {
        console.write(stream, text);
        return true;
    };
}

// Resource and assistant groups: configuration, then the client, then the handler.
template <class Handler, class Record>
CommandStatus with_client(Console& console, CliParser& cli, Handler handler, Record record) {
    // The three overrides are moved out of cli, so this can run once per parsed line; each
    // dispatch branch calls it at most once.
    auto config = Config::with_overrides(std::move(cli.service_account_id), std::move(cli.service_account_key),
                                         std::move(cli.instance_api_url));
    // A configuration failure returns before any client exists, so the handler never runs.
    if (!config) return command_error(config.error());
    auto client = ElvoraClient::create(std::move(config.value()));
    if (!client) return command_error(client.error());
    // The handler gets the client through the pointer held by the result, along with the output
    // format chosen at the root.
    return handler(console, *client.value(), std::move(record), cli.output);
}

CommandStatus dispatch(Console& console, CliParser cli) {
    // With no command word, the root help goes to standard output and the run succeeds.
    if (!cli.subcommand) {
        CommandDef root = CliParser::command();
        console.out(render_help(root, {root.name}, false));
        return {};
    }
    return std::visit(
        Overloaded{
            [&](Commands::Workspace& c) { return with_client(console, cli, handle_workspace, std::move(c.command)); },
            [&](Commands::Deployment& c) {
                return with_client(console, cli, handle_deployment, std::move(c.command));
            },
            [&](Commands::Flow& c) { return with_client(console, cli, handle_flow, std::move(c.command)); },
            [&](Commands::Environment& c) {
                return with_client(console, cli, handle_environment, std::move(c.command));
            },
            [&](Commands::Project& c) { return with_client(console, cli, handle_project, std::move(c.command)); },
            [&](Commands::Profile& c) { return with_client(console, cli, handle_profile, std::move(c.command)); },
            [&](Commands::Ivra& c) { return with_client(console, cli, handle_ivra, std::move(c.command)); },
            [&](Commands::Mcp& c) -> CommandStatus {
                // A failed resolution is handed over: the server runs and reports it per call.
                auto config = Config::with_overrides(std::move(cli.service_account_id),
                                                     std::move(cli.service_account_key),
                                                     std::move(cli.instance_api_url));
                mcp::Runtime runtime;
                // The bind address is used only by the HTTP transport.
                auto served = c.http ? mcp::run_http(runtime, std::move(config), c.bind)
                                     : mcp::run_stdio(runtime, std::move(config));
                if (!served) return command_error(std::move(served.error().message));
                return {};
            },
            [&](Commands::Skill& c) -> CommandStatus {
                // The group word alone, with no install subcommand, prints the skill group's help
                // instead.
                if (!c.command) return print_subcommand_help(console, "skill");
                // Install is the only alternative of SkillCommands, so std::get cannot throw here.
                auto installed = install_skills(std::get<SkillCommands::Install>(c.command->variant),
                                                writer(console, Stream::Out));
                if (!installed) return command_error(std::move(installed.error().message));
                return {};
            },
            [&](Commands::Signup&) -> CommandStatus {
                // Signup text goes to standard error, unlike skill install, which writes to
                // standard output.
                auto opened = signup(writer(console, Stream::Err));
                if (!opened) return command_error(std::move(opened.error().message));
                return {};
            },
        },
        cli.subcommand->variant);
}

}  // namespace

std::variant<CliParser, ParseExit> parse_command_line(const std::vector<std::string>& argv) {
    ParseOutcome outcome = parse_args(CliParser::command(), argv);
    if (auto* exit = std::get_if<ParseExit>(&outcome)) return std::move(*exit);
    // Reading can fail after a successful parse, for example when a field's value does not
    // convert.
    auto parsed = CliParser::from_arg_matches(std::get<ArgMatches>(outcome));
    if (!parsed) {
        // Reported against a fresh definition, so the root usage line comes with it.
        CommandDef fresh = CliParser::command();
        // The status is 2 and the text goes to standard error, like the parser's own usage errors.
        return ParseExit{2, Stream::Err, render_error(parsed.error().message, fresh, {fresh.name})};
    }
    return std::move(parsed.value());
}

RunOutcome run(const std::vector<std::string>& argv, Console& console) {
    try {
        auto parsed = parse_command_line(argv);
        if (auto* exit = std::get_if<ParseExit>(&parsed)) {
            // The process ends next either way; a failed write cannot change the status.
            try {
                console.write(exit->stream, exit->text);
            } catch (const PrintFailure&) {
            }
            return ExitRequest{exit->status};
        }
        auto status = dispatch(console, std::move(std::get<CliParser>(parsed)));
        // The message goes out exact; whoever prints it to a terminal neutralises it.
        if (!status) return CliError{std::move(status.error().message)};
        return std::monostate{};
    } catch (const PrintFailure& failure) {
        return CliError{failure.what()};
    }
}

RunOutcome run(const std::vector<std::string>& argv) {
    FdConsole console;
    return run(argv, console);
}

}  // namespace elvora::cli
