#include "tui/render/code_highlight.hpp"

#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/highlightstate.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/regexrulefactory.h>
#include <srchilite/settings.h>
#include <srchilite/sourcehighlighter.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

namespace elvora::tui {

namespace {

// The language map is a few kilobytes; anything far larger is not one.
constexpr std::streamsize kMaxLangMapBytes = 1 << 20;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  const auto space = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(space);
  return s.substr(first, last - first + 1);
}

// "key = file.lang" lines, '#' comments; definitions in order of first mention.
std::vector<SyntaxDefinition> read_lang_map(const std::string& data_dir) {
  std::vector<SyntaxDefinition> definitions;
  std::ifstream in(data_dir + "/lang.map", std::ios::binary);
  if (!in) return definitions;
  std::string content(static_cast<std::size_t>(kMaxLangMapBytes), '\0');
  in.read(content.data(), kMaxLangMapBytes);
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (!in.eof()) return definitions;  // larger than any language map

  std::map<std::string, std::size_t, std::less<>> by_file;
  std::string_view rest(content);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = trim(line.substr(0, equals));
    const auto file = trim(line.substr(equals + 1));
    if (key.empty() || file.empty()) continue;
    auto found = by_file.find(file);
    if (found == by_file.end()) {
      SyntaxDefinition definition;
      definition.lang_file = std::string(file);
      definition.name = file == "nohilite.lang" ? "Plain Text"
                        : file.ends_with(".lang") ? std::string(file.substr(0, file.size() - 5))
                                                  : std::string(file);
      found = by_file.emplace(std::string(file), definitions.size()).first;
      definitions.push_back(std::move(definition));
    }
    definitions[found->second].extensions.emplace_back(key);
  }
  return definitions;
}

}  // namespace

struct SyntaxSet::Impl {
  std::string data_dir;
  std::vector<SyntaxDefinition> definitions;

  // The library's definition loader, with its cache of built state machines.
  // Built machines are only read afterwards; the loader itself is not
  // thread-safe, hence the mutex.
  std::mutex mutex;
  srchilite::RegexRuleFactory rule_factory;
  srchilite::LangDefManager loader{&rule_factory};
  std::set<std::string, std::less<>> failed_files;

  srchilite::HighlightStatePtr state_machine(const std::string& lang_file) {
    std::lock_guard lock(mutex);
    if (failed_files.contains(lang_file)) return {};
    try {
      return loader.getHighlightState(data_dir, lang_file);
    } catch (...) {  // the library reports bad or missing files by throwing
      failed_files.insert(lang_file);
      return {};
    }
  }
};

SyntaxSet::SyntaxSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SyntaxSet::SyntaxSet(SyntaxSet&&) noexcept = default;
SyntaxSet& SyntaxSet::operator=(SyntaxSet&&) noexcept = default;
SyntaxSet::~SyntaxSet() = default;

SyntaxSet SyntaxSet::load(const std::string& data_dir) {
  auto impl = std::make_unique<Impl>();
  impl->data_dir = data_dir;
  try {
    impl->definitions = read_lang_map(data_dir);
  } catch (...) {  // an unreadable map leaves the set empty
    impl->definitions.clear();
  }
  return SyntaxSet(std::move(impl));
}

const std::vector<SyntaxDefinition>& SyntaxSet::definitions() const { return impl_->definitions; }
const std::string& SyntaxSet::data_dir() const { return impl_->data_dir; }

const SyntaxDefinition* SyntaxSet::find(std::string_view token) const {
  const auto& definitions = impl_->definitions;
  const SyntaxDefinition* hit = nullptr;
  for (auto it = definitions.rbegin(); it != definitions.rend() && !hit; ++it) {
    for (const auto& extension : it->extensions) {
      if (equals_ignoring_ascii_case(extension, token)) {
        hit = &*it;
        break;
      }
    }
  }
  for (auto it = definitions.rbegin(); it != definitions.rend() && !hit; ++it) {
    if (equals_ignoring_ascii_case(it->name, token)) hit = &*it;
  }
  if (hit && hit->name == "Plain Text") return nullptr;
  return hit;
}

const SyntaxSet& shared_syntax_set() {
  static const SyntaxSet set = [] {
    std::string data_dir;
    try {
      // The directory the installed library was built to read its own data from;
      // environment and per-user settings are deliberately not consulted.
      data_dir = srchilite::Settings::getDefaultDataDir();
    } catch (...) {
    }
    return SyntaxSet::load(data_dir);
  }();
  return set;
}

const SyntaxDefinition* find_syntax(std::string_view token) {
  if (token.empty() || token == "diff") return nullptr;
  return shared_syntax_set().find(token);
}

namespace {

// Collects what the library formats into the line being highlighted, in the
// style of one theme element.
class SegmentCollector final : public srchilite::Formatter {
 public:
  SegmentCollector(std::vector<StyledSpan>& sink, const SpanStyle& style) : sink_(sink), style_(style) {}

  void format(const std::string& text, const srchilite::FormatterParams*) override {
    if (text.empty()) return;
    if (!sink_.empty() && sink_.back().style == style_) {
      sink_.back().text += text;
    } else {
      sink_.push_back(StyledSpan{text, style_});
    }
  }

 private:
  std::vector<StyledSpan>& sink_;
  const SpanStyle& style_;
};

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The library's rules match bytes, so a rule may end inside a character
// ("$" and the first byte of "é" as a variable). The rest of such a character
// goes back to the segment that holds its first byte; a segment left empty goes.
void keep_whole_characters(std::vector<StyledSpan>& segments) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string& text = segments[i].text;
    if (kept > 0) {
      std::size_t tail = 0;
      while (tail < text.size() && tail < 3 && is_continuation_byte(text[tail])) ++tail;
      segments[kept - 1].text.append(text, 0, tail);
      text.erase(0, tail);
    }
    if (text.empty()) continue;
    if (kept > 0 && segments[kept - 1].style == segments[i].style) {
      segments[kept - 1].text += text;
    } else {
      if (kept != i) segments[kept] = std::move(segments[i]);
      ++kept;
    }
  }
  segments.resize(kept);
}

std::atomic<std::uint64_t> lines_passed{0};

}  // namespace

struct CodeHighlighter::State {
  std::vector<StyledSpan> segments;
  std::size_t bytes_highlighted = 0;
  srchilite::FormatterManager formatters;
  std::unique_ptr<srchilite::SourceHighlighter> highlighter;

  explicit State(const HighlightTheme& theme)
      : formatters(srchilite::FormatterPtr(new SegmentCollector(segments, theme.normal()))) {
    for (const auto& [element, style] : theme.elements()) {
      formatters.addFormatter(element, srchilite::FormatterPtr(new SegmentCollector(segments, style)));
    }
  }
};

CodeHighlighter::CodeHighlighter(const SyntaxSet& syntaxes, const SyntaxDefinition& syntax,
                                 const HighlightTheme& theme) {
  try {
    auto machine = syntaxes.impl().state_machine(syntax.lang_file);
    if (!machine) return;
    auto state = std::make_unique<State>(theme);
    state->highlighter = std::make_unique<srchilite::SourceHighlighter>(machine);
    state->highlighter->setFormatterManager(&state->formatters);
    // Unbuffered: a line that fails half-way must leave nothing behind for the next.
    state->highlighter->setOptimize(false);
    state_ = std::move(state);
  } catch (...) {
    state_.reset();
  }
}

CodeHighlighter::~CodeHighlighter() = default;

bool CodeHighlighter::ready() const { return state_ != nullptr; }

std::optional<std::vector<StyledSpan>> CodeHighlighter::highlight_line(std::string_view line) {
  if (!state_) return std::nullopt;
  if (line.size() > kMaxLineBytes || state_->bytes_highlighted + line.size() > kMaxBlockBytes) return std::nullopt;
  state_->bytes_highlighted += line.size();
  state_->segments.clear();
  lines_passed.fetch_add(1, std::memory_order_relaxed);
  try {
    state_->highlighter->highlightParagraph(std::string(line));
  } catch (...) {  // e.g. a regular expression too complex for this line
    state_->segments.clear();
    return std::nullopt;
  }
  keep_whole_characters(state_->segments);
  return std::move(state_->segments);
}

// The library's whole state between lines: the state it is in and the states
// it returns to. The states themselves are never changed once built, so
// holding on to them is enough; the stack is copied, as highlighting pushes
// and pops it.
struct CodeHighlighter::Position::Data {
  srchilite::HighlightStatePtr current;
  srchilite::HighlightStateStack stack;
  std::size_t bytes_highlighted = 0;
};

CodeHighlighter::Position::Position() = default;
CodeHighlighter::Position::~Position() = default;
CodeHighlighter::Position::Position(const Position& other)
    : data_(other.data_ ? std::make_unique<Data>(*other.data_) : nullptr) {}
CodeHighlighter::Position& CodeHighlighter::Position::operator=(const Position& other) {
  if (this != &other) data_ = other.data_ ? std::make_unique<Data>(*other.data_) : nullptr;
  return *this;
}

CodeHighlighter::Position CodeHighlighter::position() const {
  Position p;
  if (!state_) return p;
  p.data_ = std::make_unique<Position::Data>();
  p.data_->current = state_->highlighter->getCurrentState();
  if (const auto stack = state_->highlighter->getStateStack()) p.data_->stack = *stack;
  p.data_->bytes_highlighted = state_->bytes_highlighted;
  return p;
}

void CodeHighlighter::go_back(const Position& position) {
  if (!state_ || !position.data_) return;
  state_->highlighter->setCurrentState(position.data_->current);
  state_->highlighter->setStateStack(
      srchilite::HighlightStateStackPtr(new srchilite::HighlightStateStack(position.data_->stack)));
  state_->bytes_highlighted = position.data_->bytes_highlighted;
}

std::uint64_t CodeHighlighter::lines_highlighted() { return lines_passed.load(std::memory_order_relaxed); }

}  // namespace elvora::tui
