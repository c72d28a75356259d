// Named pipes standing in for a HID device on Windows: the backend opens a pipe's name like a
// device path, and the test (or a simulated chip on a thread of its own) plays the far end.
#pragma once

#include "base/WinApi.h"

#include <tarvik/HidHost.h>
#include <tarvik/sim/SimChip.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace Tarvik::Test {

// One named-pipe instance in message mode, under a name of its own.
class PipePeer {
public:
    PipePeer() {
        static std::atomic<int> counter{0};
        name_ = L"\\\\.\\pipe\\tarvik-host-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(counter++);
        path_.assign(name_.begin(), name_.end());
        Create();
    }
    ~PipePeer() { HangUp(); }
    PipePeer(const PipePeer&) = delete;
    PipePeer& operator=(const PipePeer&) = delete;

    bool Valid() const { return server_ != INVALID_HANDLE_VALUE; }
    const std::u16string& Path() const { return path_; }
    // Waits until a client has opened the name (true), or the pipe is closed.
    bool Accept() {
        return ConnectNamedPipe(server_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    }
    void Send(const HidHost::Report& wire) {
        DWORD written = 0;
        WriteFile(server_, wire.data(), static_cast<DWORD>(wire.size()), &written, nullptr);
    }
    // The bytes of one message, 0 once the client has gone.
    DWORD Receive(std::uint8_t* buffer, DWORD size) {
        DWORD got = 0;
        return ReadFile(server_, buffer, size, &got, nullptr) ? got : 0;
    }
    // A fresh instance under the same name, taking the next client at once.
    void Reopen() {
        HangUp();
        Create();
    }
    void HangUp() {
        if (server_ != INVALID_HANDLE_VALUE) {
            DisconnectNamedPipe(server_);
            CloseHandle(server_);
            server_ = INVALID_HANDLE_VALUE;
        }
    }
    // Opens and closes a client, so that a thread waiting in Accept returns.
    void Poke() const {
        HANDLE client =
            CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client != INVALID_HANDLE_VALUE) {
            CloseHandle(client);
        }
    }

private:
    void Create() {
        server_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                                   4096, 0, nullptr);
    }

    std::wstring name_;
    std::u16string path_;
    HANDLE server_ = INVALID_HANDLE_VALUE;
};

// A simulated chip at the far end of two pipes, as a HID device's two handles reach it:
// requests arrive on one, answers leave on the other. Each time the host closes its handles the
// chip takes new ones.
class PipeChip {
public:
    explicit PipeChip(Sim::SimChip& chip) : chip_(chip), thread_([this] { Serve(); }) {}
    ~PipeChip() { Stop(); }
    PipeChip(const PipeChip&) = delete;
    PipeChip& operator=(const PipeChip&) = delete;

    const std::u16string& RequestsPath() const { return requests_.Path(); }
    const std::u16string& AnswersPath() const { return answers_.Path(); }
    void DropNextAnswers(int count) { drop_ = count; }
    // At the next request the chip closes both pipes and is gone.
    void HangUpAtNextRequest() { hangUp_ = true; }
    int Requests() const { return requests_seen_; }

    // Waits until the chip takes a connection (or has gone).
    void WaitListening() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return listening_ || finished_; });
    }

    void Stop() {
        if (!thread_.joinable()) {
            return;
        }
        WaitListening();
        stop_ = true;
        requests_.Poke();
        answers_.Poke();
        thread_.join();
    }

private:
    void SetState(bool listening, bool finished) {
        std::lock_guard lock(mutex_);
        listening_ = listening;
        finished_ = finished;
        changed_.notify_all();
    }

    void Serve() {
        for (;;) {
            SetState(true, false);
            if (!requests_.Accept() || !answers_.Accept() || stop_) {
                SetState(false, true);
                return;
            }
            SetState(false, false);
            std::uint8_t wire[HidHost::kReportSize + 1];
            while (requests_.Receive(wire, sizeof wire) == HidHost::kReportSize) {
                ++requests_seen_;
                if (hangUp_) {
                    requests_.HangUp();
                    answers_.HangUp();
                    SetState(false, true);
                    return;
                }
                if (drop_ > 0) {
                    --drop_;
                    continue;
                }
                Sim::Report64 request;
                std::memcpy(request.data(), wire + 1, request.size());
                const Sim::Report64 answer = chip_.Answer(request);
                HidHost::Report out{};
                std::memcpy(out.data() + 1, answer.data(), answer.size());
                answers_.Send(out);
            }
            requests_.Reopen();
            answers_.Reopen();
        }
    }

    Sim::SimChip& chip_;
    PipePeer requests_;
    PipePeer answers_;
    std::atomic<int> drop_{0};
    std::atomic<bool> hangUp_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_seen_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool listening_ = false;
    bool finished_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace Tarvik::Test
