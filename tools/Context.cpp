#include "Context.h"

#include "Parse.h"

#include <tarvik/Protocol.h>

#include <cerrno>
#include <iostream>
#include <streambuf>

namespace Tarvik::Tool {

namespace {

// A stream buffer that drops everything.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == EOF ? 0 : c; }
};

// Standard output for people: each line passed on with bytes that are not UTF-8 escaped
// (Printable), a line at a time so that a character written in two pieces stays whole.
class PrintableBuffer : public std::streambuf {
public:
    ~PrintableBuffer() override { sync(); }

protected:
    int overflow(int c) override {
        if (c == EOF) {
            return 0;
        }
        line_ += static_cast<char>(c);
        return c == '\n' && sync() != 0 ? EOF : c;
    }
    int sync() override {
        if (!line_.empty()) {
            std::cout << Printable(line_);
            line_.clear();
        }
        errno = 0;
        if (std::cout.flush()) {
            return 0;
        }
        if (error_ == 0) {
            error_ = errno != 0 ? errno : -1;
        }
        return -1;
    }

public:
    // The reason of the first write that failed (-1 when none was given), or 0.
    int Error() const { return error_; }

private:
    std::string line_;
    int error_ = 0;
};

PrintableBuffer& TextBuffer() {
    static PrintableBuffer buffer;
    return buffer;
}

}  // namespace

Context::Context(DeviceOptions options, bool json) : options_(std::move(options)), json_(json) {}

Context::~Context() = default;

Device& Context::Host() {
    if (!device_) {
        device_ = std::make_unique<Device>(options_);
    }
    return *device_;
}

Device& Context::Dev() {
    Device& device = Host();
    if (!opened_) {
        device.Open();
        opened_ = true;
    }
    return device;
}

std::ostream& Context::Text() {
    static NullBuffer nullBuffer;
    static std::ostream sink(&nullBuffer);
    static std::ostream text(&TextBuffer());
    return json_ ? sink : text;
}

int Context::FlushText() {
    if (!json_) {
        Text().flush();
    }
    return TextBuffer().Error();
}

std::optional<Json> Context::OpenedDevice() {
    if (!opened_) {
        return std::nullopt;
    }
    return device_->Describe();
}

void Context::Finish() {
    if (device_) {
        device_->Save();
    }
}

std::optional<std::uint64_t> Context::SimulatedUs() const {
    return device_ ? device_->SimulatedUs() : std::nullopt;
}

void CheckResultFile(const Context& context, const std::string& path) {
    if (path == "-" && context.JsonOutput()) {
        throw UsageError("--out -: with --json, standard output carries the JSON result",
                         "give a file name, or leave out --out to have the bytes in the result");
    }
}

void WriteResultFile(Context& context, const std::string& path,
                     const std::vector<std::uint8_t>& bytes) {
    CheckResultFile(context, path);
    WriteFile(path, bytes);
    context.Result()["out"] = FileName(path, true);
    context.Result()["bytes"] = bytes.size();
}

const Handler* Registry::Find(const CLI::App* command) const {
    auto it = handlers_.find(command);
    return it == handlers_.end() ? nullptr : &it->second;
}

Copies CopyChoice::Get() const {
    if (both) {
        return Copies::Both;
    }
    return powerUp ? Copies::PowerUp : Copies::Current;
}

std::shared_ptr<CopyChoice> AddCopyFlags(CLI::App* command) {
    auto choice = std::make_shared<CopyChoice>();
    auto* current =
        command->add_flag("--current", choice->current, "the current copy (the default)");
    auto* powerUp = command->add_flag("--power-up", choice->powerUp,
                                      "the power-up copy, which the chip takes when it starts");
    auto* both = command->add_flag("--both", choice->both,
                                   "both copies (changes only; each copy keeps its other fields)");
    current->excludes(powerUp)->excludes(both);
    powerUp->excludes(both);
    return choice;
}

std::vector<int> Selectors(Copies copies) {
    switch (copies) {
    case Copies::Current:
        return {Tarvik::CURRENT_SETTINGS_ONLY};
    case Copies::PowerUp:
        return {Tarvik::PWRUP_DEFAULTS_ONLY};
    case Copies::Both:
        break;
    }
    return {Tarvik::CURRENT_SETTINGS_ONLY, Tarvik::PWRUP_DEFAULTS_ONLY};
}

const char* CopyName(int selector) {
    return selector == Tarvik::PWRUP_DEFAULTS_ONLY ? "power-up" : "current";
}

std::string CopiesPhrase(Copies copies) {
    switch (copies) {
    case Copies::Current:
        return "the current copy";
    case Copies::PowerUp:
        return "the power-up copy";
    case Copies::Both:
        break;
    }
    return "both copies";
}

void ReportChange(Context& context, const std::string& what, Copies copies) {
    Json changed = Json::array();
    for (int selector : Selectors(copies)) {
        changed.push_back(CopyName(selector));
    }
    context.Result()["changed"] = changed;
    if (copies != Copies::Current) {
        context.Text() << what << ": changed " << CopiesPhrase(copies)
                       << (copies == Copies::Both ? " (current and power-up)"
                                                  : " (in effect when the chip next powers up)")
                       << '\n';
    }
}

}  // namespace Tarvik::Tool
