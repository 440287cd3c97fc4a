#pragma once
// The streamed reply of `ivra run`: a printer thread fed through a channel
// shows a spinner on standard error until text arrives, then writes the text
// to standard output at a pace that follows the backlog.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "cli/common.hpp"
#include "core/ivra_models.hpp"

namespace elvora::cli {

// A piece of the reply; absent is the stop mark.
using PrinterMessage = std::optional<std::string>;

struct PrinterChannel;

// The one sending end of a printer channel; releasing it closes the channel.
class PrinterSender {
public:
    explicit PrinterSender(std::shared_ptr<PrinterChannel> channel) : channel_(std::move(channel)) {}
    PrinterSender(PrinterSender&&) noexcept = default;
    PrinterSender& operator=(PrinterSender&& other) noexcept;
    PrinterSender(const PrinterSender&) = delete;
    PrinterSender& operator=(const PrinterSender&) = delete;
    ~PrinterSender();

    // Never waits; false once the receiving end is gone.
    bool send(PrinterMessage message) const;

private:
    void close();
    std::shared_ptr<PrinterChannel> channel_;
};

// What the printer thread needs from its channel and from time. The real one
// waits on the channel with the monotonic clock; tests replay scripted
// arrivals on a virtual clock.
class PrinterInbox {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    enum class Status { Message, Empty, TimedOut, Closed };
    struct Received {
        Status status = Status::Empty;
        PrinterMessage message;
    };

    virtual ~PrinterInbox() = default;
    // Waits for a message until the deadline, or without limit when there is none.
    virtual Received receive(std::optional<TimePoint> deadline) = 0;
    // A message already waiting, without waiting (Empty or Closed otherwise).
    virtual Received try_receive() = 0;
    virtual TimePoint now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// A channel with its sending end and its receiving end on the real clock.
std::pair<PrinterSender, std::unique_ptr<PrinterInbox>> make_printer_channel();

struct ReplyPrinter {
    std::optional<PrinterSender> sender;
    std::optional<std::thread> thread;

    ReplyPrinter() = default;
    ReplyPrinter(ReplyPrinter&&) = default;
    ReplyPrinter& operator=(ReplyPrinter&&) = delete;
    ~ReplyPrinter();
};

// Starts the printer thread over the console; no output yet.
BasicResult<ReplyPrinter, CliError> start_reply_printer(Console& console);
// Sends the stop mark, closes the channel and waits until everything queued
// is printed. Calling it again does nothing.
void stop_reply_printer(ReplyPrinter& printer);

// The chat turn's callbacks.
void remember_thread_id(std::optional<std::string>& slot, const std::string& thread_id);
// Text pieces go to the printer, tool events are dropped; never asks to stop.
bool forward_text_delta(const std::optional<PrinterSender>& sender, const IvraStreamEvent& event);

// The printer thread's body; output failures are ignored. Control characters
// of the reply (but newline, tab and CR LF line ends) are shown as U+FFFD.
void reply_printer(PrinterInbox& inbox, Console& console);

inline constexpr std::string_view LINE_CLEAR = "\r\x1b[2K";

}  // namespace elvora::cli
