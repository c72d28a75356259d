// Ctrl-C (SIGINT) and SIGTERM as the tool takes them. While a SafePoint lives (a flash operation
// runs), the first one asks for a stop at the operation's next safe point, which the operation
// sees through Interrupted(), and a second one stops the tool at once. At any other time the tool
// stops at once. Stopping at once removes the temporary files registered, says what it did on
// standard error, and ends the process by the signal. The tool takes the signals from the first
// SafePoint or RemovedOnInterrupt on; before, they have their default action, which ends the
// process by the signal just the same (and lets a command such as the watch take them itself).
#pragma once

#include <string>

namespace Tarvik::Tool {

// The signal that asked for a stop (SIGINT or SIGTERM), or 0.
int Interrupted();
// The exit status after a stop asked for by `signal`: 128 + its number (130, 143).
int InterruptedExitStatus(int signal);
// "SIGINT", "SIGTERM".
std::string SignalName(int signal);

// While it lives, an interrupt asks for a stop at a safe point. `stopNote` is what a second
// interrupt, which stops at once, adds to its message (what the stop leaves behind).
class SafePoint {
public:
    explicit SafePoint(const std::string& stopNote);
    ~SafePoint();
    SafePoint(const SafePoint&) = delete;
    SafePoint& operator=(const SafePoint&) = delete;
};

// A file that a stop at once removes while the object lives (the temporary file of an output),
// named once it is known.
class RemovedOnInterrupt {
public:
    RemovedOnInterrupt();
    ~RemovedOnInterrupt();
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;
    // The file; a path too long to keep is left to its next writer.
    void Set(const std::string& path);

private:
    int slot_;
};

}  // namespace Tarvik::Tool
