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
int Run(Bridge* bridge, const SpiFlashOptions& options, Body body) {
    Session session(options, bridge);
    int result = session.Begin();
    if (result == SUCCESS) {
        result = session.Probe();
    }
    if (result == SUCCESS) {
        result = body(session);
    }
    return session.Finish(result);
}

// What a ranged operation readies the flash for: reading needs the address mode entered;
// changing also needs the protection cleared or refused.
enum class Access { Read, Change };

// Runs `body` in a session once [offset, offset + length) is known to lie in the flash and the
// flash is ready for `access`.
template <typename Body>
int RunOnRange(Bridge* bridge, const SpiFlashOptions& options, Access access, std::uint64_t offset,
               std::uint64_t length, Body body) {
    return Run(bridge, options, [&](Session& s) {
        int result = s.CheckRange(offset, length);
        if (result == SUCCESS) {
            result = access == Access::Read ? s.EnterAddressMode() : s.PrepareChange();
        }
        return result != SUCCESS ? result : body(s);
    });
}

// Reads [offset, offset + length) back in pieces of up to 1 MiB, reported as the verify phase,
// and hands each piece with its position in the range to `check`, which returns SUCCESS to go on.
template <typename Check>
int ReadBack(Session& s, std::uint64_t offset, std::uint64_t length, Check check) {
    constexpr std::uint64_t kPiece = 1u << 20;
    std::vector<std::uint8_t> piece;
    int result = SUCCESS;
    for (std::uint64_t at = 0; result == SUCCESS && at < length; at += piece.size()) {
        piece.resize(static_cast<std::size_t>(std::min(kPiece, length - at)));
        result = s.Read(offset + at, piece.data(), piece.size(), SpiFlashPhase::Verify, at, length);
        if (result == SUCCESS) {
            result = check(at, piece);
        }
    }
    return result;
}

int WriteRange(Bridge* bridge, std::uint64_t offset, std::uint64_t length,
               const std::uint8_t* image, const SpiFlashOptions& options,
               SpiFlashWriteResult* result) {
    SpiFlashWriteResult local;
    SpiFlashWriteResult& out = result != nullptr ? *result : local;
    out = {};
    return RunOnRange(bridge, options, Access::Change, offset, length, [&](Session& s) {
        RangeWriter writer(s, offset, length, image, options.verify);
        return writer.Run(out);
    });
}

}  // namespace

const char* SpiFlashPhaseName(SpiFlashPhase phase) {
    switch (phase) {
    case SpiFlashPhase::Read:
        return "read";
    case SpiFlashPhase::Erase:
        return "erase";
    case SpiFlashPhase::Program:
        return "program";
    case SpiFlashPhase::Verify:
        return "verify";
    }
    return "";
}

int SpiFlash::Probe(SpiFlashInfo* info, const SpiFlashOptions& options) {
    if (info == nullptr) {
        return ERR_PARAM_1;
    }
    return Run(bridge_, options, [&](const Session& s) {
        *info = s.Info();
        return SUCCESS;
    });
}

int SpiFlash::Read(std::uint64_t offset, std::uint8_t* data, std::size_t length,
                   const SpiFlashOptions& options) {
    if (data == nullptr && length > 0) {
        return ERR_PARAM_1;
    }
    return RunOnRange(bridge_, options, Access::Read, offset, length, [&](Session& s) {
        return s.Read(offset, data, length, SpiFlashPhase::Read, 0, length);
    });
}

int SpiFlash::Erase(std::uint64_t offset, std::uint64_t length, const SpiFlashOptions& options,
                    SpiFlashWriteResult* result) {
    return WriteRange(bridge_, offset, length, nullptr, options, result);
}

int SpiFlash::Program(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                      const SpiFlashOptions& options) {
    if (data == nullptr && length > 0) {
        return ERR_PARAM_1;
    }
    return RunOnRange(bridge_, options, Access::Change, offset, length, [&](Session& s) {
        int result = SUCCESS;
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
    return WriteRange(bridge_, offset, length, data, options, result);
}

int SpiFlash::Verify(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                     const SpiFlashOptions& options, std::uint64_t* firstDifference) {
    if (data == nullptr && length > 0) {
        return ERR_PARAM_1;
    }
    return RunOnRange(bridge_, options, Access::Read, offset, length, [&](Session& s) {
        return ReadBack(
            s, offset, length, [&](std::uint64_t at, const std::vector<std::uint8_t>& piece) {
                const auto diff = std::mismatch(piece.begin(), piece.end(), data + at);
                if (diff.first == piece.end()) {
                    return SUCCESS;
                }
                if (firstDifference != nullptr) {
                    *firstDifference =
                        offset + at + static_cast<std::uint64_t>(diff.first - piece.begin());
                }
                return ERR_FLASH_VERIFY;
            });
    });
}

int SpiFlash::EraseChip(const SpiFlashOptions& options) {
    return Run(bridge_, options, [&](Session& s) {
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
        if (result != SUCCESS || !options.verify) {
            return result;
        }
        return ReadBack(s, 0, size, [](std::uint64_t, const std::vector<std::uint8_t>& piece) {
            const bool erased =
                std::all_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b == 0xFF; });
            return erased ? SUCCESS : ERR_FLASH_VERIFY;
        });
    });
}

}  // namespace Tarvik
