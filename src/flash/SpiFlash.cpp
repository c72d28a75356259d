// The SPI flash layer's public operations: each runs one session (connection check, settings
// read, probe), does its work and gives back what the session changed.
#include "RangeWriter.h"
#include "Session.h"

#include <tarvik/Protocol.h>
#include <tarvik/flash/SpiFlash.h>

#include <algorithm>
#include <vector>

namespace Tarvik {

namespace {

using detail::flash::RangeWriter;
using detail::flash::Session;

// Runs `body` in a session: set-up, probe, the body, then the settings restored.
template <typename Body>
int Run(const SpiFlashOptions& options, Body body) {
    Session session(options);
    int result = session.Begin();
    if (result == SUCCESS) {
        result = session.Probe();
    }
    if (result == SUCCESS) {
        result = body(session);
    }
    return session.Finish(result);
}

int WriteRange(std::uint64_t offset, std::uint64_t length, const std::uint8_t* image,
               const SpiFlashOptions& options, SpiFlashWriteResult* result) {
    SpiFlashWriteResult local;
    SpiFlashWriteResult& out = result != nullptr ? *result : local;
    out = {};
    return Run(options, [&](Session& s) {
        int step = s.CheckRange(offset, length);
        if (step == SUCCESS) {
            step = s.PrepareChange();
        }
        if (step != SUCCESS) {
            return step;
        }
        RangeWriter writer(s, offset, length, image, options.verify);
        return writer.Run(out);
    });
}

}  // namespace

int SpiFlash::Probe(SpiFlashInfo* info, const SpiFlashOptions& options) {
    if (info == nullptr) {
        return ERR_PARAM_1;
    }
    return Run(options, [&](const Session& s) {
        *info = s.Info();
        return SUCCESS;
    });
}

int SpiFlash::Read(std::uint64_t offset, std::uint8_t* data, std::size_t length,
                   const SpiFlashOptions& options) {
    if (data == nullptr && length > 0) {
        return ERR_PARAM_1;
    }
    return Run(options, [&](Session& s) {
        int result = s.CheckRange(offset, length);
        if (result == SUCCESS) {
            result = s.EnterAddressMode();
        }
        return result != SUCCESS ? result
                                 : s.Read(offset, data, length, SpiFlashPhase::Read, 0, length);
    });
}

int SpiFlash::Erase(std::uint64_t offset, std::uint64_t length, const SpiFlashOptions& options,
                    SpiFlashWriteResult* result) {
    return WriteRange(offset, length, nullptr, options, result);
}

int SpiFlash::Program(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                      const SpiFlashOptions& options) {
    if (data == nullptr && length > 0) {
        return ERR_PARAM_1;
    }
    return Run(options, [&](Session& s) {
        int result = s.CheckRange(offset, length);
        if (result == SUCCESS) {
            result = s.PrepareChange();
        }
        const std::uint64_t page = s.Info().pageSize;
        for (std::uint64_t at = 0; result == SUCCESS && at < length;) {
            const std::uint64_t address = offset + at;
            const std::uint64_t n = std::min<std::uint64_t>(page - address % page, length - at);
            result = s.ProgramPage(address, data + at, static_cast<std::size_t>(n));
            at += n;
            if (result == SUCCESS) {
                result = s.Report(SpiFlashPhase::Program, at, length);
            }
        }
        return result;
    });
}

int SpiFlash::Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                    const SpiFlashOptions& options, SpiFlashWriteResult* result) {
    if (data == nullptr && length > 0) {
        return ERR_PARAM_1;
    }
    return WriteRange(offset, length, data, options, result);
}

int SpiFlash::Verify(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                     const SpiFlashOptions& options, std::uint64_t* firstDifference) {
    if (data == nullptr && length > 0) {
        return ERR_PARAM_1;
    }
    return Run(options, [&](Session& s) {
        int result = s.CheckRange(offset, length);
        if (result == SUCCESS) {
            result = s.EnterAddressMode();
        }
        std::vector<std::uint8_t> back;
        constexpr std::size_t kPiece = 1u << 20;
        for (std::size_t at = 0; result == SUCCESS && at < length; at += back.size()) {
            back.resize(std::min(kPiece, length - at));
            result =
                s.Read(offset + at, back.data(), back.size(), SpiFlashPhase::Verify, at, length);
            const auto diff = std::mismatch(back.begin(), back.end(), data + at);
            if (result == SUCCESS && diff.first != back.end()) {
                if (firstDifference != nullptr) {
                    *firstDifference =
                        offset + at + static_cast<std::uint64_t>(diff.first - back.begin());
                }
                result = ERR_FLASH_VERIFY;
            }
        }
        return result;
    });
}

int SpiFlash::EraseChip(const SpiFlashOptions& options) {
    return Run(options, [&](Session& s) {
        const std::uint64_t size = s.Info().size;
        int result = s.PrepareChange();
        if (result == SUCCESS) {
            result = s.Report(SpiFlashPhase::Erase, 0, size);
        }
        if (result == SUCCESS) {
            result = s.EraseChip();
        }
        if (result == SUCCESS) {
            result = s.Report(SpiFlashPhase::Erase, size, size);
        }
        std::vector<std::uint8_t> back;
        constexpr std::uint64_t kPiece = 1u << 20;
        for (std::uint64_t at = 0; options.verify && result == SUCCESS && at < size;
             at += back.size()) {
            back.resize(static_cast<std::size_t>(std::min(kPiece, size - at)));
            result = s.Read(at, back.data(), back.size(), SpiFlashPhase::Verify, at, size);
            if (result == SUCCESS &&
                std::any_of(back.begin(), back.end(), [](std::uint8_t b) { return b != 0xFF; })) {
                result = ERR_FLASH_VERIFY;
            }
        }
        return result;
    });
}

}  // namespace Tarvik
