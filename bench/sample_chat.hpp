/*
 * Builds a fixed, repeatable chat for the drawing benchmarks. sample_chat alternates user prompts
 * with replies, and the reply index picks a prose, code or table generator. sample_app loads those
 * messages into a tui::App and adds a tool-call entry after every tenth reply. While loading, it
 * sums an estimate of each entry's rows at the given width, then sets the scroll offset to half
 * that total.
 */
#pragma once
// A long chat of the kind the benchmarks draw: one-line prompts and replies
// with prose, lists, an alert, links, code blocks (Python, C++, diff) and
// tables, in a fixed mix.

#include <string>
#include <vector>

#include "tui/chat/app.hpp"
#include "tui/render/chat_role.hpp"
#include "tui/render/markdown.hpp"
#include "tui/terminal/wrap.hpp"

namespace elvora::bench {

using tui::ChatRole;

// The reply changes only by the number `i`, which appears in the heading and in the link's query.
inline std::string prose(int i) {
  return "Here is what I found about **workspace " + std::to_string(i) +
         "**: the flow `nightly-import` ran *three* times today, see the "
         "[run list](https://elvora.example/runs?w=" + std::to_string(i) +
         ") for details.\n\n"
         "- the first run took 4 minutes\n"
         "- the second failed with a timeout\n"
         "  - retried automatically\n"
         "- the third is still running\n\n"
         "> [!NOTE]\n> Runs older than 30 days are archived.\n\n"
         "Let me know if you want me to pause the automation.";
}

// `i % 3` picks the language. sample_chat passes `i / 4`, so replies 3, 11, 19 and 27 pass 0, 2, 4
// and 6, giving Python, diff, C++, Python.
inline std::string code(int i) {
  switch (i % 3) {
    case 0:
      return "To list the runs from Python:\n\n```python\n"
             "import elvora_tools.core as core\n\n"
             "client = core.Client()\n"
             "def recent(workspace: str, limit: int = 10):\n"
             "    \"\"\"The latest runs of a workspace,\n"
             "    newest first.\"\"\"\n"
             "    runs = client.list_flow_runs(workspace=workspace)\n"
             "    return sorted(runs, key=lambda r: r[\"started_at\"])[-limit:]\n\n"
             "for run in recent(\"analytics\"):\n"
             "    print(f\"{run['id']}: {run['status']}\")  # one a line\n"
             "```\n";
    case 1:
      return "The same in C++:\n\n```cpp\n"
             "#include <iostream>\n"
             "#include <vector>\n\n"
             "int main() {\n"
             "  std::vector<int> sizes{1, 2, 3};\n"
             "  /* sum the sizes,\n"
             "     one by one */\n"
             "  long total = 0;\n"
             "  for (int s : sizes) total += s;\n"
             "  std::cout << \"total: \" << total << '\\n';\n"
             "  return 0;\n"
             "}\n"
             "```\n";
    default:
      return "And the change:\n\n```diff\n"
             "@@ -1,4 +1,4 @@\n"
             " schedule:\n"
             "-  cron: \"0 3 * * *\"\n"
             "+  cron: \"0 4 * * *\"\n"
             "   timezone: UTC\n"
             "```\n";
  }
}

// The alignment row sets the four columns to left, centred, right and default. The last row puts
// wide CJK characters in a cell.
inline std::string table(int i) {
  return "Deployments of project " + std::to_string(i) +
         ":\n\n| Name | Status | Runs | Owner |\n|:-----|:------:|-----:|-------|\n"
         "| ingest | running | 1204 | data-team |\n"
         "| nightly-report | **paused** | 87 | ana |\n"
         "| backfill-2024 | failed | 3 | `svc-backfill` |\n"
         "| 中文-flow | running | 42 | li |\n";
}

struct SampleMessage {
  std::string text;
  ChatRole role;
  // Tells a prompt (0) from the generator that produced a reply.
  int kind;  // 0 prompt, 1 prose, 2 code, 3 table
};

// `count` messages: prompts and replies in turn; replies half prose, a
// quarter code (Python, C++, diff in turn), a quarter tables.
inline std::vector<SampleMessage> sample_chat(int count) {
  std::vector<SampleMessage> chat;
  for (int i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      chat.push_back({"Show me the runs of workspace " + std::to_string(i) + ", please.", ChatRole::User, 0});
      continue;
    }
    // `i` is odd here. With j = i / 2, j % 4 == 1 gives code and j % 4 == 3 gives a table;
    // anything else gives prose. For example, i = 1, 3, 5, 7 gives prose, code, prose, table.
    const int kind = (i / 2) % 4 == 1 ? 2 : (i / 2) % 4 == 3 ? 3 : 1;
    // Prose and tables take `i`, while code takes `i / 4` to cycle its three languages.
    chat.push_back({kind == 1 ? prose(i) : kind == 2 ? code(i / 4) : table(i), ChatRole::Ivra, kind});
  }
  return chat;
}

// The chat state holding sample_chat(count), every tenth reply followed by
// a tool call, scrolled to about the middle of the conversation at `width`.
inline tui::App sample_app(int count, int width) {
  tui::App app;
  std::size_t rows = 0;
  int n = 0;
  for (const auto& m : sample_chat(count)) {
    // Every entry gets the same timestamp and no tool-call info.
    app.messages.push_back({m.text, std::nullopt, {1'800'000'000, 0}, m.role});
    // Each message counts as its wrapped markdown rows plus 2 more.
    rows += 2 + term::wrapped_row_count(tui::render_markdown(m.text, m.role, false), width);
    // `n` counts only Ivra replies and is incremented before the test. With 1,000 messages that
    // makes 500 replies, so 50 tool calls follow them.
    if (m.role == ChatRole::Ivra && ++n % 10 == 0) {
      app.messages.push_back({"⚙ list_flow_runs", tui::ToolCallInfo{"list_flow_runs", R"({"workspace": "w"})",
                                                                     R"([{"id": "r1", "status": "ok"}])"},
                              {1'800'000'000, 0}, ChatRole::Info});
      // The tool-call entry is counted as a flat 3 rows and is never rendered for the estimate.
      rows += 3;
    }
  }
  // Integer half of the estimated total, so the view sits near the middle.
  app.scroll_offset = rows / 2;
  app.follow = false;
  app.model_name = "m-large";
  app.context_label = "workspace:analytics";
  return app;
}

}  // namespace elvora::bench
