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

#include "sample_chat.hpp"
#include "tui/chat/chat_view.hpp"
#include "tui/render/markdown.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using elvora::tui::ChatRole;
using elvora::tui::render_markdown;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  constexpr int kMessages = 1000;
  constexpr int kFrames = 15;
  const std::vector<elvora::bench::SampleMessage> chat = elvora::bench::sample_chat(kMessages);
  std::size_t bytes = 0;
  int count[4] = {0, 0, 0, 0};
  for (const auto& m : chat) {
    bytes += m.text.size();
    ++count[m.kind];
  }

  bool ok = true;
  const auto first_start = Clock::now();
  const auto first = render_markdown(elvora::bench::code(0), ChatRole::Ivra, false);
  const double first_ms = ms_since(first_start);
  const auto again_start = Clock::now();
  (void)render_markdown(elvora::bench::code(0), ChatRole::Ivra, false);
  const double again_ms = ms_since(again_start);
  std::printf("first code block (loads language map, theme, definition): %.2f ms; the same block again: %.3f ms\n",
              first_ms, again_ms);
  // Warm the other definition files too, so frames measure steady state.
  (void)render_markdown(elvora::bench::code(1), ChatRole::Ivra, false);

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

  // The same chat through the chat view: the first frame renders every body,
  // later frames draw from the lines the view holds.
  {
    const elvora::tui::App app = elvora::bench::sample_app(kMessages, 120);
    elvora::tui::RenderedLinesCache cache;
    elvora::term::Buffer buffer({0, 0, 120, 40});
    auto frame_ms_now = [&] {
      buffer.reset();
      elvora::term::Frame frame(buffer);
      const auto start = Clock::now();
      elvora::tui::draw_chat_with(app, frame, cache, {1'800'000'000, 0});
      return ms_since(start);
    };
    const double cold = frame_ms_now();
    std::vector<double> warm;
    for (int frame = 0; frame < kFrames; ++frame) warm.push_back(frame_ms_now());
    std::printf("chat view, 120x40, scrolled to the middle: first frame %.1f ms, later frames %.2f ms (median of %d)\n",
                cold, median(warm), kFrames);
    if (buffer.row_text(0).find_first_not_of(' ') == std::string::npos) {
      std::printf("FAIL: the chat view drew nothing on the top row\n");
      ok = false;
    }
  }

  if (first.size() < 10 || lines < static_cast<std::size_t>(kMessages)) {
    std::printf("FAIL: the chat rendered to too few lines\n");
    ok = false;
  }
  return ok ? 0 : 1;
}
