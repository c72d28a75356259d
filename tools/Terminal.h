// The terminal side of the tool: passwords read without echo (never from the command line, where
// the process list would show them) and progress of long work on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace Tarvik::Tool {

// A password in memory, wiped when it goes.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string text) : text_(std::move(text)) {}
    Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.Wipe(); }
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { Wipe(); }

    const char* c_str() const { return text_.c_str(); }
    // The text, to be filled in place (its memory reserved beforehand, so that it never moves).
    std::string& Text() { return text_; }
    std::size_t size() const { return text_.size(); }
    bool operator==(const Secret& other) const { return text_ == other.text_; }

private:
    void Wipe();
    std::string text_;
};

// Core dumps off (the process not dumpable, the core size limit 0) for the object's lifetime, so
// that a crash while a password is in memory leaves no copy of it on disk; then as before.
class CoreDumpsOff {
public:
    CoreDumpsOff();
    ~CoreDumpsOff();
    CoreDumpsOff(const CoreDumpsOff&) = delete;
    CoreDumpsOff& operator=(const CoreDumpsOff&) = delete;

private:
    int dumpable_;
    unsigned long long coreLimit_;  // the soft limit before
    bool limitSaved_;
};

// Where passwords come from: the controlling terminal, with echo off, or standard input, one
// line per password, with --password-stdin. Lines are read a byte at a time straight from the
// file descriptor into memory reserved once, so that no stdio buffer or grown string keeps a
// copy; core dumps are off while the reader lives (keep it as long as the passwords).
class PasswordReader {
public:
    // The longest password line taken.
    static constexpr std::size_t kMaxLine = 255;

    explicit PasswordReader(bool fromStdin) : fromStdin_(fromStdin) {}
    // Reads one password; `prompt` is shown on the terminal only.
    Secret Read(const std::string& prompt);
    // A new password: asked twice on the terminal, once from standard input.
    Secret ReadNew(const std::string& prompt);

private:
    CoreDumpsOff coreDumpsOff_;
    bool fromStdin_;
};

// Whether standard output is a terminal (no place for binary data).
bool StdoutIsTerminal();
// The width of the terminal on standard output in columns; 80 when it is none or does not say.
unsigned TerminalColumns();

// The progress lines of a gang on standard error, when it is a terminal: one row per chip, each
// drawn in place while the chips' threads go on; nothing otherwise.
class ProgressBoard {
public:
    explicit ProgressBoard(std::size_t rows);
    // Leaves the rows as they are and the cursor below them.
    ~ProgressBoard();
    ProgressBoard(const ProgressBoard&) = delete;
    ProgressBoard& operator=(const ProgressBoard&) = delete;
    bool Shown() const { return shown_; }
    // Draws one row anew.
    void Draw(std::size_t row, const std::string& text);

private:
    std::mutex mutex_;
    std::size_t rows_;
    bool shown_;
};

// Makes the calling thread's progress lines draw into a row of a board, each starting with
// `label` (a gang's chip thread); without a call, they use a line of their own.
void SetThreadProgressRow(ProgressBoard* board, std::size_t row, std::string label);
// Changes the label of the calling thread's row (once the chip's serial number is known).
void SetThreadProgressLabel(std::string label);

// A progress line on standard error while work goes on, when standard error is a terminal
// (a bar, the share done, the rate and the time left); nothing otherwise. On a gang's chip
// thread it is that chip's row of the board.
class Progress {
public:
    Progress(std::string label, std::size_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void Set(std::size_t done);
    // The line drawn again, also when its share has not changed (after another line was shown).
    void Redraw(std::size_t done) {
        lastPercent_ = -1;
        Set(done);
    }

private:
    std::string label_;
    std::size_t total_;
    bool shown_;
    int lastPercent_ = -1;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace Tarvik::Tool
