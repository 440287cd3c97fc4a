/*
 * Runs the reply printer on a thread of its own. PrinterSender pushes messages into a shared
 * PrinterChannel under its mutex and wakes the waiting side, and ChannelInbox pops them.
 * reply_printer shows a spinner on standard error until something arrives, clears that line, then
 * feeds each text into a ReplyBacklog and prints it a character at a time. A stop mark, or the
 * sender closing, writes out the rest of the backlog with one flush. stop_reply_printer sends that
 * mark, drops the sender and joins the thread, and every output failure along the way is
 * swallowed.
 */
#include "cli/reply_printer.hpp"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>

#include "cli/reply_backlog.hpp"

namespace elvora::cli {

using namespace std::chrono_literals;

// The queue and both flags are touched only under the mutex; the flags let each end see that the
// other has left.
struct PrinterChannel {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<PrinterMessage> queue;
    bool sender_gone = false;
    bool receiver_gone = false;
};

namespace {

constexpr std::chrono::milliseconds SPINNER_WAIT = 80ms;
constexpr std::chrono::milliseconds PACE = 5ms;
// Pacing after each printed character: with more than 200 left, 100 more go out at once; with 50
// or fewer left, the printer sleeps 5 ms; in between it loops without pausing. For example, 250
// queued gives 249 after one character, then a burst leaves 149, which then drain unpaused down to
// 50.
constexpr std::size_t BURST_ABOVE = 200;
constexpr std::size_t BURST = 100;
constexpr std::size_t PAUSE_UP_TO = 50;
constexpr std::array<std::string_view, 10> SPINNER_FRAMES = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                              "⠴", "⠦", "⠧", "⠇", "⠏"};

class ChannelInbox final : public PrinterInbox {
public:
    explicit ChannelInbox(std::shared_ptr<PrinterChannel> channel) : channel_(std::move(channel)) {}
    // Marking the receiver gone makes later sends return false, and clearing drops messages nobody
    // will read.
    ~ChannelInbox() override {
        std::lock_guard lock(channel_->mutex);
        channel_->receiver_gone = true;
        channel_->queue.clear();
    }

    // The predicate makes spurious wakeups harmless, so TimedOut means the deadline passed with
    // nothing queued and the sender still present.
    Received receive(std::optional<TimePoint> deadline) override {
        std::unique_lock lock(channel_->mutex);
        auto ready = [this] { return !channel_->queue.empty() || channel_->sender_gone; };
        if (deadline) {
            if (!channel_->arrived.wait_until(lock, *deadline, ready)) return {Status::TimedOut, {}};
        } else {
            channel_->arrived.wait(lock, ready);
        }
        return take_locked();
    }

    Received try_receive() override {
        std::lock_guard lock(channel_->mutex);
        return take_locked();
    }

    TimePoint now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

private:
    // Needs the mutex held. Queued messages come before Closed, so text sent just before the
    // sender closed is still delivered.
    Received take_locked() {
        if (!channel_->queue.empty()) {
            Received r{Status::Message, std::move(channel_->queue.front())};
            channel_->queue.pop_front();
            return r;
        }
        return {channel_->sender_gone ? Status::Closed : Status::Empty, {}};
    }

    std::shared_ptr<PrinterChannel> channel_;
};

// The printer reports nothing: a closed stream must not stop the reply.
void emit(Console& console, Stream stream, std::string_view text) {
    // The stream is flushed even when the text is empty.
    try {
        if (!text.empty()) console.write(stream, text);
        console.flush(stream);
    } catch (const PrintFailure&) {
    }
}

// The reply has ended: the whole backlog and one flush. Written a block at a
// time, so a long backlog is never copied whole.
void finish_and_emit_all(Console& console, ReplyBacklog& queue) {
    queue.finish();
    try {
        while (!queue.empty()) console.write(Stream::Out, queue.take(ReplyBacklog::kBlockBytes));
        console.flush(Stream::Out);
    } catch (const PrintFailure&) {
    }
}

}  // namespace

PrinterSender& PrinterSender::operator=(PrinterSender&& other) noexcept {
    if (this != &other) {
        // The old channel is closed first so that its inbox wakes and sees the sender gone.
        close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

PrinterSender::~PrinterSender() { close(); }

void PrinterSender::close() {
    if (!channel_) return;
    {
        std::lock_guard lock(channel_->mutex);
        channel_->sender_gone = true;
    }
    // Notifying after the lock is released; a waiting receive then drains the queue and reports
    // Closed.
    channel_->arrived.notify_all();
    channel_.reset();
}

bool PrinterSender::send(PrinterMessage message) const {
    if (!channel_) return false;
    {
        std::lock_guard lock(channel_->mutex);
        // After the printer thread has ended, the message is dropped and the caller gets false.
        if (channel_->receiver_gone) return false;
        channel_->queue.push_back(std::move(message));
    }
    channel_->arrived.notify_all();
    return true;
}

std::pair<PrinterSender, std::unique_ptr<PrinterInbox>> make_printer_channel() {
    auto channel = std::make_shared<PrinterChannel>();
    return {PrinterSender(channel), std::make_unique<ChannelInbox>(channel)};
}

ReplyPrinter::~ReplyPrinter() { stop_reply_printer(*this); }

BasicResult<ReplyPrinter, CliError> start_reply_printer(Console& console) {
    auto [sender, inbox] = make_printer_channel();
    ReplyPrinter printer;
    try {
        printer.thread.emplace([inbox = std::move(inbox), target = &console]() mutable {
            // Whatever ends the printer early (memory running out, say) ends
            // only the printer: the reply goes on without it.
            try {
                reply_printer(*inbox, *target);
            } catch (...) {
            }
            inbox.reset();  // the receiving end goes with the thread, so later sends fail
        });
    } catch (const std::system_error& e) {
        return command_error(std::string("failed to start the reply printer: ") + e.what());
    }
    printer.sender.emplace(std::move(sender));
    return printer;
}

void stop_reply_printer(ReplyPrinter& printer) {
    if (printer.sender) {
        // A failed send (the thread already ended) needs nothing more; resetting the sender then
        // closes the channel in any case.
        printer.sender->send(std::nullopt);
        printer.sender.reset();
    }
    if (printer.thread) {
        // Returns only after finish_and_emit_all has run. A second call finds both optionals empty
        // and does nothing.
        if (printer.thread->joinable()) printer.thread->join();
        printer.thread.reset();
    }
}

void remember_thread_id(std::optional<std::string>& slot, const std::string& thread_id) { slot = thread_id; }

bool forward_text_delta(const std::optional<PrinterSender>& sender, const IvraStreamEvent& event) {
    if (const auto* delta = std::get_if<IvraStreamEvent::TextDelta>(&event.value)) {
        if (sender) (void)sender->send(delta->text);
    }
    return false;
}

void reply_printer(PrinterInbox& inbox, Console& console) {
    ReplyBacklog queue;
    std::size_t frame = 0;

    // Waiting: a spinner frame every 80 ms until the first text.
    while (true) {
        // The deadline is taken afresh on each pass, so a frame appears 80 ms after the previous
        // wait ended.
        auto got = inbox.receive(inbox.now() + SPINNER_WAIT);
        if (got.status == PrinterInbox::Status::TimedOut) {
            std::string line = "\r";
            line += SPINNER_FRAMES[frame % SPINNER_FRAMES.size()];
            line += " Elvoraing...";
            emit(console, Stream::Err, line);
            ++frame;
            continue;
        }
        // Every outcome other than a timeout clears the spinner line, so it never stays on screen.
        emit(console, Stream::Err, LINE_CLEAR);
        // A stop mark or a closed channel before any text ends the printer with nothing written to
        // standard output.
        if (got.status != PrinterInbox::Status::Message || !got.message) return;
        queue.append(*got.message);
        break;
    }

    // Printing: one character at a time, faster as the backlog grows.
    while (true) {
        while (true) {
            // Draining everything already waiting before each character keeps the backlog count
            // used for pacing current.
            auto got = inbox.try_receive();
            if (got.status != PrinterInbox::Status::Message) break;
            if (!got.message) {
                finish_and_emit_all(console, queue);
                return;
            }
            queue.append(*got.message);
        }
        if (queue.empty()) {
            // With nothing left to print, the thread blocks with no deadline rather than spinning.
            auto got = inbox.receive(std::nullopt);
            if (got.status != PrinterInbox::Status::Message || !got.message) {
                finish_and_emit_all(console, queue);
                return;
            }
            queue.append(*got.message);
            continue;
        }
        emit(console, Stream::Out, queue.take(1));
        const std::size_t left = queue.characters();
        if (left > BURST_ABOVE) {
            emit(console, Stream::Out, queue.take(BURST));
        } else if (left <= PAUSE_UP_TO) {
            inbox.sleep_for(PACE);
        }
    }
}

}  // namespace elvora::cli
