// Renders a 1,000-message chat to styled lines the way the chat view does on
// every frame: every message body parsed and laid out again, code blocks
// coloured, nothing cached. Reports the one-time cost of the first code block
// (language map, theme, definition files), then per frame the total and the
// time per message, overall and by kind of message (prompt, prose, code,
// table).
//
// Exit status: 0 when every check holds, 1 when one fails.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tui/markdown.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using elvora::tui::ChatRole;
using elvora::tui::render_markdown;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string prose(int i) {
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

std::string code(int i) {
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

std::string table(int i) {
  return "Deployments of project " + std::to_string(i) +
         ":\n\n| Name | Status | Runs | Owner |\n|:-----|:------:|-----:|-------|\n"
         "| ingest | running | 1204 | data-team |\n"
         "| nightly-report | **paused** | 87 | ana |\n"
         "| backfill-2024 | failed | 3 | `svc-backfill` |\n"
         "| 中文-flow | running | 42 | li |\n";
}

struct Message {
  std::string text;
  ChatRole role;
  int kind;  // 0 prompt, 1 prose, 2 code, 3 table
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  constexpr int kMessages = 1000;
  constexpr int kFrames = 15;
  std::vector<Message> chat;
  for (int i = 0; i < kMessages; ++i) {
    if (i % 2 == 0) {
      chat.push_back({"Show me the runs of workspace " + std::to_string(i) + ", please.", ChatRole::User, 0});
      continue;
    }
    // Replies: half prose, a quarter code (Python, C++, diff in turn), a quarter tables.
    const int kind = (i / 2) % 4 == 1 ? 2 : (i / 2) % 4 == 3 ? 3 : 1;
    chat.push_back({kind == 1 ? prose(i) : kind == 2 ? code(i / 4) : table(i), ChatRole::Ivra, kind});
  }
  std::size_t bytes = 0;
  int count[4] = {0, 0, 0, 0};
  for (const auto& m : chat) {
    bytes += m.text.size();
    ++count[m.kind];
  }

  bool ok = true;
  const auto first_start = Clock::now();
  const auto first = render_markdown(code(0), ChatRole::Ivra, false);
  const double first_ms = ms_since(first_start);
  const auto again_start = Clock::now();
  (void)render_markdown(code(0), ChatRole::Ivra, false);
  const double again_ms = ms_since(again_start);
  std::printf("first code block (loads language map, theme, definition): %.2f ms; the same block again: %.3f ms\n",
              first_ms, again_ms);
  // Warm the other definition files too, so frames measure steady state.
  (void)render_markdown(code(1), ChatRole::Ivra, false);

  std::vector<double> frame_ms;
  std::vector<double> kind_ms[4];
  std::size_t lines = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    double per_kind[4] = {0, 0, 0, 0};
    lines = 0;
    const auto start = Clock::now();
    for (const auto& m : chat) {
      const auto t = Clock::now();
      const auto rendered = render_markdown(m.text, m.role, false);
      per_kind[m.kind] += ms_since(t);
      lines += rendered.size();
    }
    frame_ms.push_back(ms_since(start));
    for (int k = 0; k < 4; ++k) kind_ms[k].push_back(per_kind[k]);
  }
  const double total = median(frame_ms);
  std::printf("chat: %d messages (%d one-line prompts, %d prose, %d code, %d table replies), %zu bytes, %zu lines\n",
              kMessages, count[0], count[1], count[2], count[3], bytes, lines);
  std::printf("one frame (median of %d): %.1f ms total, %.1f us per message\n", kFrames, total,
              total * 1000.0 / kMessages);
  const char* names[] = {"prompt", "prose", "code", "table"};
  for (int k = 0; k < 4; ++k) {
    std::printf("  %-6s: %.1f us per message\n", names[k], median(kind_ms[k]) * 1000.0 / count[k]);
  }

  const auto raw_start = Clock::now();
  for (const auto& m : chat) (void)render_markdown(m.text, m.role, true);
  std::printf("raw mode, the same chat: %.1f ms\n", ms_since(raw_start));

  if (first.size() < 10 || lines < static_cast<std::size_t>(kMessages)) {
    std::printf("FAIL: the chat rendered to too few lines\n");
    ok = false;
  }
  return ok ? 0 : 1;
}
