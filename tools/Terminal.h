// The terminal side of the tool: passwords read without echo (never from the command line, where
// the process list would show them) and progress of long work on standard error.
#pragma once

#include <cstddef>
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
    std::size_t size() const { return text_.size(); }
    bool operator==(const Secret& other) const { return text_ == other.text_; }

private:
    void Wipe();
    std::string text_;
};

// Where passwords come from: the controlling terminal, with echo off, or standard input, one
// line per password, with --password-stdin.
class PasswordReader {
public:
    explicit PasswordReader(bool fromStdin) : fromStdin_(fromStdin) {}
    // Reads one password; `prompt` is shown on the terminal only.
    Secret Read(const std::string& prompt);
    // A new password: asked twice on the terminal, once from standard input.
    Secret ReadNew(const std::string& prompt);

private:
    bool fromStdin_;
};

// A progress line on standard error while work goes on, when standard error is a terminal;
// nothing otherwise.
class Progress {
public:
    Progress(std::string label, std::size_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void Set(std::size_t done);

private:
    std::string label_;
    std::size_t total_;
    bool shown_;
    int lastPercent_ = -1;
};

}  // namespace Tarvik::Tool
