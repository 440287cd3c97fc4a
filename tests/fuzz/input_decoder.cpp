// The terminal input decoder gives the same events however the bytes are
// split between reads: whole, a byte at a time, and in pieces whose sizes
// come from the input. Pasted text is valid UTF-8 with "\n" line ends, and
// characters are Unicode scalar values.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "core/utf8.hpp"
#include "fuzz_support.hpp"
#include "tui/terminal/input_decoder.hpp"

using namespace elvora;
using namespace elvora::term;

namespace {

std::vector<Event> decode(const std::vector<std::string_view>& reads) {
    InputDecoder decoder;
    std::vector<Event> events;
    for (auto piece : reads) {
        decoder.feed(piece);
        while (decoder.has_event()) events.push_back(decoder.take_event());
    }
    decoder.flush_pending();
    while (decoder.has_event()) events.push_back(decoder.take_event());
    FUZZ_CHECK(!decoder.has_pending());
    return events;
}

void check_event(const Event& event) {
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        if (key->key == Key::Char) FUZZ_CHECK(key->ch < 0x110000 && (key->ch < 0xD800 || key->ch > 0xDFFF));
    } else if (const auto* paste = std::get_if<PasteEvent>(&event)) {
        FUZZ_CHECK(utf8::is_valid(paste->text));
        FUZZ_CHECK(paste->text.find('\r') == std::string::npos);
        FUZZ_CHECK(paste->text.size() <= InputDecoder::kMaxPasteBytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const auto whole = decode({bytes});
    for (const auto& event : whole) check_event(event);
    FUZZ_CHECK(decode(fuzz::split_by(bytes, {})) == whole);
    FUZZ_CHECK(decode(fuzz::split_by(bytes, bytes)) == whole);
    return 0;
}
