/*
 * Implements the assistant commands: sending a prompt, opening the terminal chat, listing
 * providers and models, and listing or showing conversations. handle_ivra dispatches on the parsed
 * command variant and prints a level's help when no further subcommand was given. Prompt and chat
 * first resolve an optional runtime, then a conversation through resolve_conversation, which may
 * ask the server for the latest thread or ask the person to pick among title matches, and then a
 * model. Each handler turns the first failed client call into a command error.
 */
#include "cli/ivra.hpp"

#include "cli/reply_printer.hpp"
#include "core/ivra_lowercase.hpp"
#include "core/utf8.hpp"

namespace elvora::cli {
namespace {

// Width of the label column in conversation details, so values line up after labels such as
// "Updated:".
constexpr std::size_t CONVERSATION_LABEL_WIDTH = 10;

ConversationChoice chosen(std::optional<std::string> thread_id) { return {std::move(thread_id)}; }

// An unsigned decimal of at most 64 bits with one optional leading "+".
std::optional<std::uint64_t> parse_selection(std::string_view text) {
    // A lone "+" is empty after this and is rejected next; "-1", " 3" and "3a" are rejected in the
    // loop.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying: value*10+digit fits only when value ≤ (UINT64_MAX−digit)/10,
        // so a 21-digit string returns nothing instead of wrapping.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The runtime of the conversation, only when one was named.
Result<std::optional<std::string>> runtime_of(const ElvoraClient& client, const std::optional<std::string>& workspace,
                                              const std::optional<std::string>& deployment,
                                              const std::optional<std::string>& uuid) {
    // With none of the three targets set, no server call is made and the empty optional means no
    // runtime; otherwise a resolution failure is passed back unchanged.
    if (!workspace && !deployment && !uuid) return std::optional<std::string>();
    auto id = client.resolve_runtime_target(workspace, deployment, uuid);
    if (!id) return std::move(id).take_failure();
    return std::optional<std::string>(std::move(id.value()));
}

CommandStatus open_chat(Console& console, const ElvoraClient& client, IvraCommands::Tui& c) {
    auto runtime = runtime_of(client, c.workspace, c.deployment, c.uuid);
    if (!runtime) return command_error(runtime.error());
    auto model = client.resolve_ivra_model(c.provider, c.model);
    if (!model) return command_error(model.error());
    // Named after the option as typed, not after the resolved runtime.
    std::optional<std::string> label;
    // Workspace wins when both options are given; a uuid alone gives no label.
    if (c.workspace) label = "workspace:" + *c.workspace;
    else if (c.deployment) label = "deployment:" + *c.deployment;
    // The chat passes no thread, so only --resume or --conversation can preset one; with neither,
    // it starts a new conversation.
    auto thread = resolve_conversation(console, client, std::nullopt, c.conversation, c.resume);
    if (!thread) return std::move(thread).take_failure();
    // A non-zero error code from the runner becomes the command error, carrying its message.
    if (auto error = tui_runner()(client, std::move(runtime.value()), std::move(model.value()), std::move(label),
                                  std::move(thread->thread_id)))
        return command_error(error.message());
    return {};
}

CommandStatus run_prompt(Console& console, const ElvoraClient& client, IvraCommands::Run& c, OutputFormat output) {
    auto runtime = runtime_of(client, c.workspace, c.deployment, c.uuid);
    if (!runtime) return command_error(runtime.error());
    auto thread = resolve_conversation(console, client, c.thread, c.conversation, c.resume);
    if (!thread) return std::move(thread).take_failure();
    auto model = client.resolve_ivra_model(c.provider, c.model);
    if (!model) return command_error(model.error());

    IvraChatRequest request;
    request.prompt = std::move(c.prompt);
    request.runtime_uuid = std::move(runtime.value());
    request.thread_id = std::move(thread->thread_id);
    request.model = std::move(model.value());

    // JSON output uses the non-streaming call and prints only the message and thread id, in that
    // key order.
    if (output == OutputFormat::Json) {
        auto reply = client.ivra(request);
        if (!reply) return command_error(reply.error());
        return print_json(console, OrderedJson{{"message", reply->message}, {"thread_id", reply->thread_id}});
    }

    // Text output streams: the first callback hands each reported thread id to remember_thread_id,
    // and the second forwards each event to the printer's sender.
    auto started = start_reply_printer(console);
    if (!started) return std::move(started).take_failure();
    ReplyPrinter& printer = started.value();
    std::optional<std::string> thread_id;
    auto turn = client.ivra_streaming(
        request, [&thread_id](const std::string& id) { remember_thread_id(thread_id, id); },
        [&printer](IvraStreamEvent event) { return forward_text_delta(printer.sender, event); });
    if (!turn) return command_error(turn.error());  // releasing the printer stops it
    // The printer is stopped before the newline and the thread line are written, so they follow
    // all reply text; the thread line goes to stderr, keeping stdout for the reply.
    stop_reply_printer(printer);
    console.out("\n");
    if (thread_id) console.err("thread: " + terminal_safe(*thread_id) + "\n");
    // A reply the server broke off is a failure, after the text that did arrive.
    if (turn->stream_status != IvraStreamStatus::Completed)
        return command_error(
            Error(errors::IvraStreamEndedUnexpectedly{turn->stream_error.value_or("stream did not complete")}));
    return {};
}

CommandStatus list_providers(Console& console, const ElvoraClient& client, OutputFormat output) {
    auto providers = client.list_ivra_providers();
    if (!providers) return command_error(providers.error());
    if (output == OutputFormat::Json) return print_json(console, providers.value());
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : providers.value())
        rows.push_back({p.name, p.id, p.default_model, std::to_string(p.models.size())});
    print_table(console, {"NAME", "ID", "DEFAULT MODEL", "MODELS"}, rows);
    return {};
}

CommandStatus list_models(Console& console, const ElvoraClient& client, const std::optional<std::string>& provider,
                          OutputFormat output) {
    auto providers = client.list_ivra_providers();
    if (!providers) return command_error(providers.error());
    std::vector<const IvraProvider*> kept;
    if (provider) {
        // Case-insensitive match on either name or id; every matching provider is kept, and no
        // match at all is an error.
        const std::string wanted = unicode_lowercase(*provider);
        for (const auto& p : providers.value())
            if (unicode_lowercase(p.name) == wanted || unicode_lowercase(p.id) == wanted) kept.push_back(&p);
        if (kept.empty()) return command_error("no provider found matching '" + *provider + "'");
    } else {
        for (const auto& p : providers.value()) kept.push_back(&p);
    }

    if (output == OutputFormat::Json) {
        OrderedJson models = OrderedJson::array();
        // JSON flattens all kept providers' models into one array tagged with the provider id; the
        // table shows the provider's name instead.
        for (const auto* p : kept)
            for (const auto& m : p->models) models.push_back({{"model", m.id}, {"name", m.name}, {"provider", p->id}});
        return print_json(console, models);
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto* p : kept)
        for (const auto& m : p->models) rows.push_back({m.id, p->name, m.name});
    print_table(console, {"ID", "PROVIDER", "NAME"}, rows);
    return {};
}

CommandStatus list_conversations(Console& console, const ElvoraClient& client, const ConversationCommands::List& c,
                                 OutputFormat output) {
    ConversationFilters filters;
    filters.offset = c.offset;
    filters.limit = c.limit;
    auto listed = client.list_conversations(filters);
    if (!listed) return command_error(listed.error());
    if (output == OutputFormat::Json) return print_json(console, listed.value());
    std::vector<std::vector<std::string>> rows;
    for (const auto& t : listed->threads) rows.push_back({t.title.value_or("-"), t.id, t.updated_at});
    print_table(console, {"TITLE", "ID", "UPDATED"}, rows);
    // Skipped when the server reports a total of zero; e.g. 20 of 57 prints "Showing 20/57
    // conversations" on stderr.
    if (listed->total != 0)
        console.err("Showing " + std::to_string(listed->threads.size()) + "/" + std::to_string(listed->total) +
                    " conversations\n");
    return {};
}

// Accepts an unsigned or non-negative signed integer. A missing or non-object stats value, a
// missing key, a negative number or a non-integer gives nothing, and the Tokens line is then left
// out.
std::optional<std::uint64_t> input_tokens(const std::optional<RawJson>& raw) {
    if (!raw || !raw->is_object()) return std::nullopt;
    const Json stats = raw->json();
    auto it = stats.find("input_tokens");
    if (it == stats.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// Empty when the message is not an object, lacks the key, or holds a non-string there.
std::string string_member(const Json& message, const char* key) {
    if (!message.is_object()) return {};
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void print_conversation(Console& console, const Conversation& c) {
    print_detail(console, CONVERSATION_LABEL_WIDTH, "ID:", c.id);
    print_detail(console, CONVERSATION_LABEL_WIDTH, "Title:", c.title.value_or("-"));
    print_detail(console, CONVERSATION_LABEL_WIDTH, "Updated:", c.updated_at);
    if (auto tokens = input_tokens(c.context_window_stats))
        print_detail(console, CONVERSATION_LABEL_WIDTH, "Tokens:", std::to_string(*tokens));
    if (!c.messages) return;
    console.out("\n");
    for (const RawJson& raw : *c.messages) {
        const Json message = raw.json();
        // Messages without a string role print as "unknown". Function-call entries, system and
        // tool messages, and messages with no text are skipped, and each printed message is
        // followed by a blank line.
        bool has_role = message.is_object() && message.contains("role") && message["role"].is_string();
        std::string role = has_role ? message["role"].get<std::string>() : "unknown";
        std::string type = string_member(message, "type");
        if (type == "function_call" || type == "function_call_output") continue;
        if (role == "system" || role == "tool") continue;
        std::string text = message_text(message);
        if (text.empty()) continue;
        console.out(terminal_safe(role) + "> " + terminal_safe(text) + "\n");
        console.out("\n");
    }
}

CommandStatus show_conversation(Console& console, const ElvoraClient& client, const ConversationCommands::Get& c,
                                OutputFormat output) {
    // With --id the argument is the identifier as given; otherwise it is resolved as a title or
    // id, possibly by asking the person.
    std::string id = c.title_or_id;
    if (!c.id) {
        auto picked = pick_conversation(console, client, c.title_or_id);
        if (!picked) return std::move(picked).take_failure();
        // Always set here, since every success of pick_conversation is built from a found id.
        id = std::move(*picked->thread_id);
    }
    auto conversation = client.get_conversation(id);
    if (!conversation) return command_error(conversation.error());
    if (output == OutputFormat::Json) return print_json(console, conversation.value());
    print_conversation(console, conversation.value());
    return {};
}

}  // namespace

BasicResult<ConversationChoice, CliError> resolve_conversation(Console& console, const ElvoraClient& client,
                                                               const std::optional<std::string>& thread,
                                                               const std::optional<std::string>& conversation,
                                                               bool resume) {
    // --resume wins over --conversation and --thread. It lists one conversation and takes the
    // first the server returns; an empty list is a not-found error.
    if (resume) {
        ConversationFilters filters;
        filters.limit = 1;
        auto listed = client.list_conversations(filters);
        if (!listed) return command_error(listed.error());
        if (listed->threads.empty()) return command_error(Error(errors::NotFound{"conversation", "(most recent)"}));
        return chosen(std::move(listed->threads.front().id));
    }
    if (conversation) return pick_conversation(console, client, *conversation);
    // An absent thread passes through unchanged and means a new conversation.
    return chosen(thread);
}

BasicResult<ConversationChoice, CliError> pick_conversation(Console& console, const ElvoraClient& client,
                                                            std::string_view title_or_id) {
    auto resolved = client.resolve_conversation_id(title_or_id);
    if (resolved) return chosen(std::move(resolved.value()));
    // Only an ambiguous-title failure leads to a prompt; every other error is returned unchanged.
    const auto* ambiguous = resolved.error().as<errors::AmbiguousTitle>();
    if (ambiguous == nullptr) return command_error(resolved.error());
    const auto& matches = ambiguous->matches;

    const std::string shown = terminal_safe(title_or_id);
    // Without a terminal on standard input there is no one to ask, so ambiguity becomes an error
    // pointing to --id.
    if (!console.stdin_is_terminal())
        return command_error("multiple conversations match '" + std::string(title_or_id) +
                             "', use --id to disambiguate");
    console.err("Multiple conversations match '" + shown + "'. Pick one (or Ctrl+C to cancel):\n\n");
    // Numbers start at 1. Each line shows a match's second element, then its first in parentheses;
    // the first element is what a selection returns.
    for (std::size_t i = 0; i < matches.size(); ++i)
        console.err("  " + std::to_string(i + 1) + ") " + terminal_safe(matches[i].second) + " (" + terminal_safe(matches[i].first) +
                    ")\n");
    console.err("\n> ");
    // Flushed so the prompt is visible before the blocking read.
    console.flush(Stream::Err);

    // A read failure uses its own text as the error; end of input counts as an invalid selection.
    LineRead answer = console.read_line();
    switch (answer.kind) {
        case LineRead::Kind::Failed:
            return command_error(std::move(answer.text));
        case LineRead::Kind::EndOfInput:
            return command_error("invalid selection");
        case LineRead::Kind::Line:
            break;
    }
    if (!utf8::is_valid(answer.text)) return command_error("stream did not contain valid UTF-8");
    // Surrounding white space is trimmed first; with three matches, " 2 " selects the second, "0"
    // or "4" is out of range, and "two" is invalid.
    auto number = parse_selection(utf8::trim_white_space(answer.text));
    if (!number) return command_error("invalid selection");
    if (*number < 1 || *number > matches.size()) return command_error("selection out of range");
    return chosen(matches[*number - 1].first);
}

TuiRunner& tui_runner() {
    // Defaults to the real terminal chat; assigning through the returned reference changes the
    // runner every later open_chat call uses.
    static TuiRunner runner = tui::run_tui;
    return runner;
}

CommandStatus handle_ivra(Console& console, const ElvoraClient& client, std::optional<IvraCommands> command,
                          OutputFormat output) {
    // A missing subcommand at any level prints that level's help instead of failing.
    if (!command) return print_subcommand_help(console, "ivra");
    return std::visit(
        Overloaded{
            [&](IvraCommands::Run& c) { return run_prompt(console, client, c, output); },
            [&](IvraCommands::Provider& c) {
                if (!c.command) return print_subcommand_help(console, "ivra provider");
                return list_providers(console, client, output);
            },
            [&](IvraCommands::Model& c) {
                if (!c.command) return print_subcommand_help(console, "ivra model");
                // The provider filter is read from the List alternative of the model subcommand.
                return list_models(console, client, std::get<ModelCommands::List>(c.command->variant).provider,
                                   output);
            },
            [&](IvraCommands::Conversation& c) -> CommandStatus {
                if (!c.command) return print_subcommand_help(console, "ivra conversation");
                return std::visit(
                    Overloaded{
                        [&](ConversationCommands::List& l) { return list_conversations(console, client, l, output); },
                        [&](ConversationCommands::Get& g) { return show_conversation(console, client, g, output); },
                    },
                    c.command->variant);
            },
            [&](IvraCommands::Tui& c) { return open_chat(console, client, c); },
        },
        command->variant);
}

}  // namespace elvora::cli
