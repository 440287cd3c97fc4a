#pragma once
// Decodes the bytes a terminal sends into events. Bytes may arrive in any
// pieces: a sequence cut between two reads is completed by the next one.
//
// Understood: UTF-8 characters, control keys (Ctrl+letter), Alt as an ESC
// prefix, CSI and SS3 keys with xterm modifier parameters, CSI-u keys,
// bracketed paste, focus reports, and mouse reports in the SGR (1006), urxvt
// (1015) and X10 encodings. Unknown sequences are dropped.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "tui/terminal/event.hpp"

namespace elvora::term {

class InputDecoder {
public:
    // Pasted text beyond this many bytes is dropped, and the paste says it was
    // cut; a paste that never ends must not cost unbounded memory.
    static constexpr std::size_t kMaxPasteBytes = 4u << 20;

    void feed(std::string_view bytes);

    // True when the bytes so far end inside a sequence that more bytes could
    // complete (a lone ESC, for example), or inside an over-long sequence
    // whose final byte has not come yet.
    bool has_pending() const { return (!pending_.empty() || skipping_sequence_) && !in_paste_; }
    // No more bytes are coming soon: what is pending is taken as it stands
    // (a lone ESC becomes the Esc key), and an over-long sequence cut off
    // before its final byte is over, so the next key counts as itself.
    void flush_pending();

    // Inside a bracketed paste whose end has not come yet.
    bool in_paste() const { return in_paste_; }
    // The end of the open paste is not coming (the terminal went quiet): what
    // came so far is the paste, and the next bytes are keys again.
    void end_paste();

    bool has_event() const { return !events_.empty(); }
    Event take_event();

private:
    // Decodes from the start of pending_; returns the bytes used, or 0 when
    // the sequence is incomplete.
    std::size_t decode_one(std::string_view in, bool final);
    std::size_t decode_escape(std::string_view in, bool final);
    std::size_t decode_csi(std::string_view in, bool final);
    std::size_t decode_ss3(std::string_view in, bool final);
    void append_to_paste(std::string_view bytes);
    void finish_paste();
    void push_key(KeyEvent k) { events_.emplace_back(k); }

    std::string pending_;
    bool in_paste_ = false;
    // Inside a CSI sequence too long to be a report: its bytes are dropped up
    // to its final byte, however the reads cut it.
    bool skipping_sequence_ = false;
    std::string paste_;
    bool paste_cut_ = false;
    std::deque<Event> events_;
};

}  // namespace elvora::term
