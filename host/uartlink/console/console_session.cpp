#include "host/uartlink/console/console_session.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "host/uartlink/console/console_terminal.h"
#include "host/uartlink/console/console_text.h"
#include "host/uartlink/failure.h"
#include "host/uartlink/file_bytes.h"
#include "host/uartlink/interrupt_flag.h"
#include "host/uartlink/line_io.h"
#include "host/uartlink/port_setup.h"
#include "host/uartlink/progress.h"

namespace {

using Clock = std::chrono::steady_clock;

// The read side hands on what came every kDeliverMs at most, so the far end's bytes reach the
// screen promptly. One read call of the plug-in waits kReadTimeoutMs at most: a key waits no
// longer for the port (Windows serialises the reads and writes of one port handle), and a
// read holding to the deadline takes up to kDeliverMs bytes a call with 1 ms waits (LineIo
// shortens the waits to fit the time left), enough for 921600 baud.
constexpr uint32_t kReadTimeoutMs = 2;
constexpr uint32_t kDeliverMs = 40;
constexpr uint32_t kChunk = 4096;
// The log is flushed at least this often, so that a closed window loses nothing.
constexpr auto kLogFlushEvery = std::chrono::seconds(1);
// How much the screen may fall behind the line: past it, bytes are logged but not shown.
// At 921600 baud it is three minutes of output.
constexpr size_t kScreenBacklog = 16 * 1024 * 1024;
// How long the screen waits for the rest of a UTF-8 sequence cut between two reads.
constexpr auto kHeldFor = std::chrono::milliseconds(100);
// How long bytes that may begin a transfer's start wait for their rest while the line is quiet;
// then they are text.
constexpr auto kStartHeldFor = std::chrono::milliseconds(250);
// How often the keys are looked at while none come (Ctrl-C under Wine, the line's failure).
constexpr uint32_t kKeyWaitMs = 20;

// Ctrl-C, Ctrl-Break and the console's closing while the console runs. Windows gives Ctrl-C as
// a key once the input is raw; Wine's console raises it as an event all the same: either way it
// goes to the far end. Ctrl-Break and closing the window end the console.
std::atomic<unsigned> ctrlCs{0};
std::atomic<bool> leaveAsked{false};
std::atomic<bool> finished{false};

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            ++ctrlCs;
            return TRUE;
        case CTRL_BREAK_EVENT:
            leaveAsked = true;
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends when this returns: first let the console flush the log.
            leaveAsked = true;
            for (int i = 0; i < 300 && !finished; ++i) {
                Sleep(10);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

class ConsoleEvents {
  public:
    ConsoleEvents() {
        ctrlCs = 0;
        leaveAsked = false;
        finished = false;
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    }
    ~ConsoleEvents() {
        finished = true;
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    }
    ConsoleEvents(const ConsoleEvents&) = delete;
    ConsoleEvents& operator=(const ConsoleEvents&) = delete;
};

// The port's read time-out for as long as this lives.
class ReadTimeout {
  public:
    ReadTimeout(IComPort& port, uint32_t ms) : port_(port), before_(port.GetTimeout()) {
        port_.SetTimeout(ms);
    }
    ~ReadTimeout() { port_.SetTimeout(before_); }
    ReadTimeout(const ReadTimeout&) = delete;
    ReadTimeout& operator=(const ReadTimeout&) = delete;

  private:
    IComPort& port_;
    uint32_t before_;
};

std::string localStamp() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return stampText(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
}

// The bytes received, appended to the log file as they come, flushed at least every second
// while they stream, and whenever the line goes quiet.
class ConsoleLog {
  public:
    explicit ConsoleLog(std::FILE* file) : file_(file) {}
    ~ConsoleLog() {
        if (file_) {
            std::fflush(file_);
        }
    }
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;

    void write(const std::string& bytes) {
        if (file_ && !bytes.empty()) {
            std::fwrite(bytes.data(), 1, bytes.size(), file_);
            unflushed_ = true;
        }
    }
    void flushIfDue() {
        if (Clock::now() - flushed_ >= kLogFlushEvery) {
            flush();
        }
    }
    void flush() {
        if (unflushed_) {
            std::fflush(file_);
            unflushed_ = false;
            flushed_ = Clock::now();
        }
    }

  private:
    std::FILE* file_;
    bool unflushed_ = false;
    Clock::time_point flushed_ = Clock::now();
};

// The far end's bytes on their way to the screen: a thread of its own writes them, so that a
// slow console never holds up the reading of the line. Past kScreenBacklog bytes waiting, more
// are counted instead and the count shown.
class ScreenFeed {
  public:
    explicit ScreenFeed(Screen& screen) : screen_(screen), thread_([this] { loop(); }) {}
    ~ScreenFeed() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ScreenFeed(const ScreenFeed&) = delete;
    ScreenFeed& operator=(const ScreenFeed&) = delete;

    void push(const std::string& bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (waiting_.size() + bytes.size() > kScreenBacklog) {
                dropped_ += bytes.size();
                return;
            }
            waiting_ += bytes;
        }
        changed_.notify_all();
    }
    // Returns once everything pushed so far is on the screen.
    void drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return waiting_.empty() && !writing_; });
    }

  private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const bool due = changed_.wait_for(
                lock, kHeldFor, [this] { return stop_ || !waiting_.empty() || dropped_ != 0; });
            if (stop_) {
                return;
            }
            if (!due) {
                lock.unlock();
                screen_.showHeld();
                lock.lock();
                continue;
            }
            std::string bytes;
            bytes.swap(waiting_);
            const size_t dropped = dropped_;
            dropped_ = 0;
            writing_ = true;
            lock.unlock();
            screen_.show(bytes);
            if (dropped != 0) {
                screen_.say(std::to_string(dropped) +
                            " bytes not shown: the screen fell behind the line (the log has "
                            "them)");
            }
            lock.lock();
            writing_ = false;
            changed_.notify_all();
        }
    }

    Screen& screen_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string waiting_;
    size_t dropped_ = 0;
    bool writing_ = false;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the rest is there
};

// The read side: a thread that reads the line all the time, logs what comes (stamped, with
// -timestamps) and hands it to the screen. It is paused while a transfer has the line, and
// keeps the failure that ends it (the line gone). With a spotter, the start of a transfer the
// far end begins on its own is left off the log and the screen: the reader then pauses itself,
// and keeps the far end's request until the session takes it.
class LineReader {
  public:
    LineReader(IComPort& port, const ConsoleSettings& settings, ScreenFeed& feed,
               FarEndTransfer::Spotter* spotter)
        : io_(port),
          log_(settings.log),
          feed_(feed),
          spotter_(spotter),
          stamper_(settings.timestamps ? std::optional<LineStamper>(LineStamper(&localStamp))
                                       : std::nullopt),
          thread_([this] { loop(); }) {}
    ~LineReader() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Returns once the thread reads no more, until resume().
    void pause() {
        std::unique_lock<std::mutex> lock(mutex_);
        pauseAsked_ = true;
        changed_.wait(lock, [this] { return paused_ || failure_; });
    }
    void resume() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pauseAsked_ = false;
        }
        changed_.notify_all();
    }
    // The failure that ended the reading, if any.
    std::optional<ToolFailure> failure() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }
    // Bytes a transfer read past its end, taken as if the thread had read them; only while it
    // is paused.
    void takeRead(const std::string& bytes) {
        take(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    }
    // What the far end asked for since the last call; the reader is paused when it asked.
    FarEndRequest takeRequest() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(request_, FarEndRequest::kNone);
    }

  private:
    void loop() {
        std::vector<uint8_t> buffer(kChunk);
        while (waitWhilePaused()) {
            uint32_t got = 0;
            try {
                got = io_.receive(buffer.data(), kChunk, LineIo::after(kDeliverMs));
            } catch (const ToolFailure& failure) {
                std::lock_guard<std::mutex> lock(mutex_);
                failure_ = failure;
                changed_.notify_all();
                return;
            }
            if (got == 0) {
                // The line is quiet: what may have begun a transfer's start was text once it
                // has waited long enough, and the log holds everything so far.
                if (spotter_ && Clock::now() - lastBytes_ >= kStartHeldFor) {
                    pass(spotter_->release());
                }
                log_.flush();
            } else {
                lastBytes_ = Clock::now();
                take(buffer.data(), got);
                log_.flushIfDue();
            }
        }
    }
    // The bytes received, without the start of a transfer the far end begins.
    void take(const uint8_t* data, uint32_t size) {
        if (!spotter_) {
            pass(std::string(reinterpret_cast<const char*>(data), size));
            return;
        }
        std::string text;
        const FarEndRequest request = spotter_->take(data, size, text);
        pass(text);
        if (request != FarEndRequest::kNone) {
            std::lock_guard<std::mutex> lock(mutex_);
            request_ = request;
            pauseAsked_ = true;  // the rest is the transfer's
        }
    }
    // The text as the log and the screen get it.
    void pass(const std::string& text) {
        if (text.empty()) {
            return;
        }
        std::string bytes;
        if (stamper_) {
            stamper_->stamp(text.data(), text.size(), bytes);
        } else {
            bytes = text;
        }
        log_.write(bytes);
        feed_.push(bytes);
    }
    // False once the reader is to stop.
    bool waitWhilePaused() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (pauseAsked_ && !stop_) {
            log_.flush();  // nothing comes while a transfer has the line
            paused_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !pauseAsked_ || stop_; });
            paused_ = false;
        }
        return !stop_;
    }

    LineIo io_;
    ConsoleLog log_;
    ScreenFeed& feed_;
    FarEndTransfer::Spotter* spotter_;  // null: no protocol's starts are looked for
    Clock::time_point lastBytes_;       // when the last bytes came
    std::optional<LineStamper> stamper_;
    std::mutex mutex_;
    std::condition_variable changed_;
    FarEndRequest request_ = FarEndRequest::kNone;
    bool pauseAsked_ = false;
    bool paused_ = false;
    bool stop_ = false;
    std::optional<ToolFailure> failure_;
    std::thread thread_;  // last: it starts once the rest is there
};

// Typed UTF-16 in UTF-8, the form of every name inside uartlink and of the screen.
std::string utf8Of(const std::wstring& text) {
    if (text.empty()) {
        return "";
    }
    const int wide = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, &bytes[0], size, nullptr, nullptr);
    return bytes;
}

// The transfer whose far end may start on its own, if any.
const ConsoleTransfer* farEndOf(const std::vector<ConsoleTransfer>& transfers) {
    for (const ConsoleTransfer& transfer : transfers) {
        if (transfer.farEnd) {
            return &transfer;
        }
    }
    return nullptr;
}

class ConsoleSession {
  public:
    ConsoleSession(IComPort& port, const ConsoleSettings& settings,
                   const std::vector<ConsoleTransfer>& transfers, TerminalModes& modes)
        : port_(port),
          settings_(settings),
          transfers_(transfers),
          farEnd_(farEndOf(transfers)),
          spotter_(farEnd_ ? farEnd_->farEnd->spotter() : nullptr),
          modes_(modes),
          io_(port),
          keys_(settings.enter),
          screen_(modes.output(), modes.outputIsConsole()),
          feed_(screen_),
          reader_(port, settings, feed_, spotter_.get()) {}

    void run();

  private:
    // False once the user has left.
    bool step();
    // The keys typed ahead of a command first, else those that come within kKeyWaitMs.
    std::vector<KeyPress> nextKeys();
    void checkLine();
    void send(const std::string& bytes);
    // False for the command that leaves.
    bool command(char key);
    // The line typed after `question`; empty when Escape, Ctrl-C or the escape key cancels it.
    std::wstring prompt(const std::string& question);
    void changeRate();
    void sendFile(const ConsoleTransfer& transfer);
    // Runs `transfer` with the line to itself; a failure but the line's is one line, and the
    // console goes on.
    void withLine(const std::string& protocol, const std::function<void()>& transfer);
    void sendBytes(const ConsoleTransfer& transfer, const std::string& name,
                   const std::vector<uint8_t>& bytes);
    void answerFarEnd();
    void receiveFromFarEnd();
    void sendToFarEnd();
    void help();

    IComPort& port_;
    const ConsoleSettings& settings_;
    const std::vector<ConsoleTransfer>& transfers_;
    const ConsoleTransfer* farEnd_;
    std::unique_ptr<FarEndTransfer::Spotter> spotter_;
    TerminalModes& modes_;
    LineIo io_;
    ConsoleKeys keys_;
    std::vector<KeyPress> typedAhead_;  // keys that came with a command, for its prompt
    Screen screen_;
    ScreenFeed feed_;
    LineReader reader_;  // last: it reads once everything else is there
};

void ConsoleSession::run() {
    const std::string vt = modes_.processesVt() ? "" : " (this console shows VT sequences raw)";
    screen_.say("console on " + port_.GetName() + " at " + std::to_string(port_.GetUserBaudrate()) +
                " baud: Ctrl-] q leaves, Ctrl-] h lists the keys" + vt);
    try {
        while (step()) {
        }
    } catch (const ToolFailure&) {
        // What came before the failure is shown, and its line starts a line of its own.
        feed_.drain();
        screen_.endLine();
        throw;
    }
}

bool ConsoleSession::step() {
    checkLine();
    if (leaveAsked) {
        throw ToolFailure(kExitCancelled, "the console was ended (Ctrl-Break or closed)");
    }
    for (unsigned count = ctrlCs.exchange(0); count > 0; --count) {
        send("\x03");
    }
    answerFarEnd();
    const std::vector<KeyPress> pressed = nextKeys();
    std::string bytes;
    for (auto key = pressed.begin(); key != pressed.end(); ++key) {
        const ConsoleKeys::Outcome outcome = keys_.take(*key);
        bytes += outcome.toPort;
        if (outcome.command != 0) {
            send(bytes);
            typedAhead_.assign(key + 1, pressed.end());
            return command(outcome.command);
        }
    }
    send(bytes);
    return true;
}

std::vector<KeyPress> ConsoleSession::nextKeys() {
    std::vector<KeyPress> keys;
    keys.swap(typedAhead_);
    if (keys.empty()) {
        readKeys(modes_.input(), kKeyWaitMs, keys);
    }
    return keys;
}

void ConsoleSession::checkLine() {
    if (const std::optional<ToolFailure> failure = reader_.failure()) {
        throw *failure;
    }
}

void ConsoleSession::send(const std::string& bytes) {
    if (bytes.empty()) {
        return;
    }
    io_.send(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    if (settings_.echo) {
        screen_.show(bytes);
    }
}

bool ConsoleSession::command(char key) {
    if (key == 'q') {
        screen_.say("console left");
        return false;
    }
    if (key == 'b') {
        changeRate();
        return true;
    }
    for (const ConsoleTransfer& transfer : transfers_) {
        if (transfer.key == key) {
            sendFile(transfer);
            return true;
        }
    }
    help();
    return true;
}

std::wstring ConsoleSession::prompt(const std::string& question) {
    screen_.hold();
    screen_.write("[uartlink] " + question);
    std::wstring typed;
    const auto answer = [this, &typed](bool cancelled) {
        screen_.write(cancelled ? " (cancelled)\r\n" : "\r\n");
        screen_.release();
        return cancelled ? std::wstring() : typed;
    };
    for (;;) {
        // Ctrl-C cancels too: an event under Wine, a key on Windows.
        if (ctrlCs.exchange(0) > 0) {
            return answer(true);
        }
        const std::vector<KeyPress> pressed = nextKeys();
        for (auto key = pressed.begin(); key != pressed.end(); ++key) {
            const bool cancel = key->virtualKey == VK_ESCAPE || key->character == kEscapeKey ||
                                key->character == 0x03;
            if (cancel || key->virtualKey == VK_RETURN) {
                typedAhead_.assign(key + 1, pressed.end());
                return answer(cancel);
            }
            if (key->virtualKey == VK_BACK && !typed.empty()) {
                typed.pop_back();
                screen_.write("\b \b");
            } else if (key->character >= 0x20) {
                typed += static_cast<wchar_t>(key->character);
                screen_.write(utf8Of(std::wstring(1, static_cast<wchar_t>(key->character))));
            }
        }
    }
}

void ConsoleSession::changeRate() {
    const std::string text =
        utf8Of(prompt("rate (now " + std::to_string(port_.GetUserBaudrate()) + "): "));
    if (text.empty()) {
        return;
    }
    uint32_t rate = 0;
    if (!parseRate(text, rate)) {
        screen_.say(text +
                    ": give a standard rate from 1200 to 921600 baud, e.g. 115200 or 460.8k");
    } else if (!port_.SetBaudRate(rate)) {
        screen_.say("the port refused the rate " + std::to_string(rate));
    } else {
        port_.SetUserBaudrate(rate);
        screen_.say("now at " + std::to_string(rate) + " baud");
    }
}

void ConsoleSession::sendFile(const ConsoleTransfer& transfer) {
    const std::string path = utf8Of(prompt("file to send by " + transfer.protocol + ": "));
    if (path.empty()) {
        return;
    }
    withLine(transfer.protocol,
             [&] { sendBytes(transfer, fileNameOf(path), readFileBytes(path)); });
}

// The reader paused and the screen up to date; the console's own input modes, so that Ctrl-C
// cancels the transfer.
void ConsoleSession::withLine(const std::string& protocol, const std::function<void()>& transfer) {
    reader_.pause();
    feed_.drain();
    checkLine();
    try {
        struct OriginalInput {
            TerminalModes& modes;
            ~OriginalInput() { modes.originalInput(false); }
        } restore{modes_};
        modes_.originalInput(true);
        InterruptFlag interrupt;
        transfer();
    } catch (const ToolFailure& failure) {
        if (failure.code() == kExitLine) {
            throw;
        }
        std::fflush(stdout);
        screen_.say(protocol + ": " + failure.what());
    }
    // A start the far end sent while a prompt was up came before the transfer: it was its.
    reader_.takeRequest();
    reader_.resume();
}

void ConsoleSession::sendBytes(const ConsoleTransfer& transfer, const std::string& name,
                               const std::vector<uint8_t>& bytes) {
    {
        Progress progress(stdout, bytes.size(), modes_.outputIsConsole(), "sending " + name);
        transfer.transfer->send(io_, name, bytes,
                                [&progress](uint64_t done) { progress.show(done); });
        progress.finish();
    }
    std::fflush(stdout);
    screen_.say("sent " + name + ": " + std::to_string(bytes.size()) + " bytes by " +
                transfer.protocol);
}

void ConsoleSession::answerFarEnd() {
    switch (reader_.takeRequest()) {
        case FarEndRequest::kSendsFiles:
            receiveFromFarEnd();
            break;
        case FarEndRequest::kWantsFile:
            sendToFarEnd();
            break;
        case FarEndRequest::kNone:
            break;
    }
}

// "received PATH (N bytes), ... by PROTOCOL; skipped PATH, ...: they exist (give -overwrite)".
std::string receivedLine(const std::vector<FarEndFile>& files, const std::string& protocol) {
    std::string received;
    std::string skipped;
    for (const FarEndFile& file : files) {
        std::string& list = file.skipped ? skipped : received;
        list += list.empty() ? "" : ", ";
        list += file.path;
        if (!file.skipped) {
            const std::string resumed =
                file.from != 0 ? ", resumed after its first " + std::to_string(file.from) : "";
            list += " (" + std::to_string(file.size) + " bytes" + resumed + ")";
        }
    }
    std::string line = received.empty() ? "received no file by " + protocol
                                        : "received " + received + " by " + protocol;
    return skipped.empty() ? line
                           : line + "; skipped " + skipped + ": they exist (give -overwrite)";
}

// The far end's sender has started: its files land in the console's folder.
void ConsoleSession::receiveFromFarEnd() {
    withLine(farEnd_->protocol, [&] {
        std::unique_ptr<Progress> progress;
        FarEndWatch watch;
        watch.begins = [&](const std::string& name, uint64_t size) {
            progress = std::make_unique<Progress>(stdout, size, modes_.outputIsConsole(),
                                                  "receiving " + name);
        };
        watch.progressed = [&](uint64_t done) { progress->show(done); };
        watch.ends = [&] {
            progress->finish();
            progress.reset();
        };
        const FarEndReceipt receipt =
            farEnd_->farEnd->receive(io_, settings_.folder, settings_.overwrite, watch);
        std::fflush(stdout);
        screen_.say(receivedLine(receipt.files, farEnd_->protocol));
        reader_.takeRead(receipt.after);
    });
}

// The far end's receiver waits: it gets the file -zsend-on-request names, or the one typed on
// the prompt; an empty answer (or a file that cannot be read) tells it that none comes.
void ConsoleSession::sendToFarEnd() {
    std::string path = settings_.sendOnRequest;
    if (path.empty()) {
        screen_.say("the far end waits for a file by " + farEnd_->protocol +
                    " (an empty answer cancels)");
        path = utf8Of(prompt("file to send by " + farEnd_->protocol + ": "));
    }
    withLine(farEnd_->protocol, [&] {
        std::vector<uint8_t> bytes;
        try {
            if (path.empty()) {
                throw ToolFailure(kExitCancelled, "no file sent: the far end was told to stop");
            }
            bytes = readFileBytes(path);
        } catch (const ToolFailure&) {
            farEnd_->farEnd->refuse(io_);
            throw;
        }
        sendBytes(*farEnd_, fileNameOf(path), bytes);
    });
}

void ConsoleSession::help() {
    std::string text = "Ctrl-] then: q leaves, b changes the rate";
    for (const ConsoleTransfer& transfer : transfers_) {
        text += std::string(", ") + transfer.key + " sends a file by " + transfer.protocol;
    }
    screen_.say(text + ", h this list; Ctrl-] twice sends Ctrl-]");
}

}  // namespace

void runConsole(IComPort& port, const ConsoleSettings& settings,
                const std::vector<ConsoleTransfer>& transfers) {
    TerminalModes modes;
    ConsoleEvents events;
    ReadTimeout timeout(port, kReadTimeoutMs);
    ConsoleSession session(port, settings, transfers, modes);
    session.run();
}
