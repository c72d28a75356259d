// The SPI flash layer's public operations: each runs one session (connection check, a known
// state, settings read, probe), does its work and gives back what the session changed.
#include "Journal.h"
#include "Planner.h"
#include "RangeWriter.h"
#include "Session.h"

#include <tarvik/Protocol.h>
#include <tarvik/flash/SpiFlash.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace Tarvik {

namespace {

using detail::flash::Journal;
using detail::flash::kStatusBp;
using detail::flash::kStatusSrp0;
using detail::flash::RangeWriter;
using detail::flash::Session;

// Runs `body` in a session: set-up, the flash idle, probe and size, the body, then the settings
// restored.
template <typename Body>
int Run(Bridge* bridge, const SpiFlashOptions& options, Body body) {
    Session session(options, bridge);
    int result = session.Begin();
    if (result == SUCCESS) {
        result = session.WaitIdle();
    }
    if (result == SUCCESS) {
        result = session.Probe();
    }
    if (result == SUCCESS) {
        result = session.CheckSize();
    }
    if (result == SUCCESS) {
        result = body(session);
    }
    return session.Finish(result);
}

// What a ranged operation readies the flash for: reading needs the address mode entered;
// changing also needs the protection cleared or refused.
enum class Access { Read, Change };

// Runs `body(session, journal, joined, total)` in a session once every one of `ranges` (an empty
// one too, as a single range is checked) is known to lie in the flash and the flash is ready for
// `access`: the address mode entered, and for a change the protection checked against each
// range (so that a change refused for one of them changes nothing) after a journal record found
// is restored. `joined` are the ranges joined, `total` their bytes; an image of `imageLength`
// bytes from address `base` must hold every range (ERR_PARAM_2 otherwise, nothing sent).
template <typename Body>
int RunOnRanges(Bridge* bridge, const SpiFlashOptions& options, Access access,
                const std::vector<SpiFlashRange>& ranges, std::uint64_t base,
                std::uint64_t imageLength, Body body) {
    std::vector<SpiFlashRange> joined;
    int result = SpiFlashJoinRanges(ranges, &joined);
    if (result != SUCCESS) {
        return result;
    }
    std::uint64_t total = 0;
    for (const SpiFlashRange& r : joined) {
        if (r.offset < base || r.End() - base > imageLength) {
            return ERR_PARAM_2;
        }
        total += r.length;
    }
    return Run(bridge, options, [&](Session& s) {
        Journal journal(s, options.journal);
        int step = SUCCESS;
        for (const SpiFlashRange& r : ranges) {
            step = step == SUCCESS ? s.CheckRange(r.offset, r.length) : step;
        }
        if (access == Access::Read) {
            step = step == SUCCESS ? s.EnterAddressMode() : step;
        } else {
            step = step == SUCCESS ? journal.RestoreFound(nullptr) : step;  // before any change
            for (const SpiFlashRange& r : ranges) {
                step = step == SUCCESS ? s.PrepareChange(r) : step;
            }
        }
        return step != SUCCESS ? step : body(s, journal, joined, total);
    });
}

// All the addresses there are: the bounds of an operation without an image.
constexpr std::uint64_t kNoImage = ~std::uint64_t{0};

// Reads [offset, offset + length) back in pieces of up to 1 MiB, reported as the verify phase
// (`done` bytes before it, of `total`; 0: the range alone), and hands each piece with its
// position in the range to `check`, which returns SUCCESS to go on.
template <typename Check>
int ReadBack(Session& s, std::uint64_t offset, std::uint64_t length, Check check,
             std::uint64_t done = 0, std::uint64_t total = 0) {
    constexpr std::uint64_t kPiece = 1u << 20;
    std::vector<std::uint8_t> piece;
    int result = SUCCESS;
    for (std::uint64_t at = 0; result == SUCCESS && at < length; at += piece.size()) {
        piece.resize(static_cast<std::size_t>(std::min(kPiece, length - at)));
        result = s.Read(offset + at, piece.data(), piece.size(), SpiFlashPhase::Verify, done + at,
                        total != 0 ? total : length);
        if (result == SUCCESS) {
            result = check(at, piece);
        }
    }
    return result;
}

// Runs `step(range, done)` for each of the joined ranges in turn while it succeeds; `done`: the
// bytes of the ranges before it.
template <typename Step>
int EachRange(const std::vector<SpiFlashRange>& joined, Step step) {
    int result = SUCCESS;
    std::uint64_t done = 0;
    for (const SpiFlashRange& r : joined) {
        result = result == SUCCESS ? step(r, done) : result;
        done += r.length;
    }
    return result;
}

// Reads the ranges into data[address - base].
int ReadRanges(Bridge* bridge, const SpiFlashOptions& options,
               const std::vector<SpiFlashRange>& ranges, std::uint8_t* data, std::uint64_t base,
               std::uint64_t length) {
    return RunOnRanges(
        bridge, options, Access::Read, ranges, base, length,
        [&](Session& s, Journal&, const std::vector<SpiFlashRange>& joined, std::uint64_t total) {
            return EachRange(joined, [&](const SpiFlashRange& r, std::uint64_t done) {
                return s.Read(r.offset, data + (r.offset - base), r.length, SpiFlashPhase::Read,
                              done, total);
            });
        });
}

// Compares the ranges with data[address - base]; the first difference's address in `first`.
int VerifyRanges(Bridge* bridge, const SpiFlashOptions& options,
                 const std::vector<SpiFlashRange>& ranges, const std::uint8_t* data,
                 std::uint64_t base, std::uint64_t length, std::uint64_t* first) {
    return RunOnRanges(
        bridge, options, Access::Read, ranges, base, length,
        [&](Session& s, Journal&, const std::vector<SpiFlashRange>& joined, std::uint64_t total) {
            return EachRange(joined, [&](const SpiFlashRange& r, std::uint64_t done) {
                const std::uint8_t* want = data + (r.offset - base);
                const auto compare = [&](std::uint64_t at, const std::vector<std::uint8_t>& piece) {
                    const auto diff = std::mismatch(piece.begin(), piece.end(), want + at);
                    if (diff.first == piece.end()) {
                        return SUCCESS;
                    }
                    if (first != nullptr) {
                        *first =
                            r.offset + at + static_cast<std::uint64_t>(diff.first - piece.begin());
                    }
                    return ERR_FLASH_VERIFY;
                };
                return ReadBack(s, r.offset, r.length, compare, done, total);
            });
        });
}

// Runs `change(size, before, registers)` on the status registers read (`registers` a copy of
// before's, to change), then writes what it made of them and reads them back into `after`.
template <typename Change>
int ChangeProtection(Bridge* bridge, const SpiFlashOptions& options, SpiFlashProtection* after,
                     Change change) {
    SpiFlashProtection local;
    SpiFlashProtection& out = after != nullptr ? *after : local;
    return Run(bridge, options, [&](Session& s) {
        SpiFlashProtection before;
        int result = s.ReadProtection(before);
        SpiFlashStatusRegisters registers = before.registers;
        if (result == SUCCESS) {
            result = change(s.Info().size, before, registers);
        }
        return result != SUCCESS ? result
                                 : s.WriteStatusRegisters(before.registers, registers, out);
    });
}

// Write (`image` holds data[address - base]) and range erase (a null `image`) of `ranges`, in
// one session: each range by a writer of its own, in address order, so that a block two ranges
// share is compared again once the first has changed it. The result adds up the writers'.
int WriteRanges(Bridge* bridge, const SpiFlashOptions& options,
                const std::vector<SpiFlashRange>& ranges, const std::uint8_t* image,
                std::uint64_t base, std::uint64_t imageLength, SpiFlashWriteResult* result) {
    SpiFlashWriteResult local;
    SpiFlashWriteResult& out = result != nullptr ? *result : local;
    out = {};
    out.verified = true;
    const auto body = [&](Session& s, Journal& journal, const std::vector<SpiFlashRange>& joined,
                          std::uint64_t) {
        int step = SUCCESS;
        for (const SpiFlashRange& r : joined) {
            RangeWriter writer(s, journal, r.offset, r.length,
                               image != nullptr ? image + (r.offset - base) : nullptr,
                               options.verify);
            SpiFlashWriteResult part;
            step = writer.Run(part);
            out.bytesErased += part.bytesErased;
            out.bytesProgrammed += part.bytesProgrammed;
            out.bytesSkipped += part.bytesSkipped;
            out.verified = out.verified && part.verified;
            out.difference = part.difference;
            out.erased.insert(out.erased.end(), part.erased.begin(), part.erased.end());
            out.programmed.insert(out.programmed.end(), part.programmed.begin(),
                                  part.programmed.end());
            if (step != SUCCESS) {
                break;
            }
        }
        // Ranges one block apart may leave runs that touch.
        SpiFlashJoinRanges(std::vector<SpiFlashRange>(out.erased), &out.erased);
        SpiFlashJoinRanges(std::vector<SpiFlashRange>(out.programmed), &out.programmed);
        return step;
    };
    return RunOnRanges(bridge, options, Access::Change, ranges, base,
                       image != nullptr ? imageLength : kNoImage, body);
}

// Page programs `ranges` with data[address - base], progress over all of them.
int ProgramRanges(Bridge* bridge, const SpiFlashOptions& options,
                  const std::vector<SpiFlashRange>& ranges, const std::uint8_t* data,
                  std::uint64_t base, std::uint64_t length) {
    const auto body = [&](Session& s, Journal&, const std::vector<SpiFlashRange>& joined,
                          std::uint64_t total) {
        int result = SUCCESS;
        const std::uint64_t page = s.Info().pageSize;
        std::uint64_t done = 0;
        for (const SpiFlashRange& r : joined) {
            for (std::uint64_t address = r.offset; result == SUCCESS && address < r.End();) {
                const std::uint64_t n =
                    std::min<std::uint64_t>(page - address % page, r.End() - address);
                result =
                    s.ProgramPage(address, data + (address - base), static_cast<std::size_t>(n));
                address += n;
                done += n;
                if (result == SUCCESS) {
                    result = s.Report(SpiFlashPhase::Program, done, total);
                }
            }
        }
        return result;
    };
    return RunOnRanges(bridge, options, Access::Change, ranges, base, length, body);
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
    // Reached only by a value outside the enumerators; the caller still gets a valid string, never
    // null.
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
    return ReadRanges(bridge_, options, {{offset, length}}, data, offset, length);
}

int SpiFlash::Read(const std::vector<SpiFlashRange>& ranges, std::uint8_t* image,
                   std::size_t imageLength, const SpiFlashOptions& options) {
    if (image == nullptr && !ranges.empty()) {
        return ERR_PARAM_1;
    }
    return ReadRanges(bridge_, options, ranges, image, 0, imageLength);
}

int SpiFlash::Erase(std::uint64_t offset, std::uint64_t length, const SpiFlashOptions& options,
                    SpiFlashWriteResult* result) {
    return WriteRanges(bridge_, options, {{offset, length}}, nullptr, 0, 0, result);
}

int SpiFlash::Erase(const std::vector<SpiFlashRange>& ranges, const SpiFlashOptions& options,
                    SpiFlashWriteResult* result) {
    return WriteRanges(bridge_, options, ranges, nullptr, 0, 0, result);
}

int SpiFlash::Program(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                      const SpiFlashOptions& options) {
    if (data == nullptr && length > 0) {
        return ERR_PARAM_1;
    }
    return ProgramRanges(bridge_, options, {{offset, length}}, data, offset, length);
}

int SpiFlash::Program(const std::vector<SpiFlashRange>& ranges, const std::uint8_t* image,
                      std::size_t imageLength, const SpiFlashOptions& options) {
    if (image == nullptr && !ranges.empty()) {
        return ERR_PARAM_1;
    }
    return ProgramRanges(bridge_, options, ranges, image, 0, imageLength);
}

int SpiFlash::Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                    const SpiFlashOptions& options, SpiFlashWriteResult* result) {
    if (data == nullptr && length > 0) {
        return ERR_PARAM_1;
    }
    return WriteRanges(bridge_, options, {{offset, length}}, data, offset, length, result);
}

int SpiFlash::Write(const std::vector<SpiFlashRange>& ranges, const std::uint8_t* image,
                    std::size_t imageLength, const SpiFlashOptions& options,
                    SpiFlashWriteResult* result) {
    if (image == nullptr && !ranges.empty()) {
        return ERR_PARAM_1;
    }
    return WriteRanges(bridge_, options, ranges, image, 0, imageLength, result);
}

int SpiFlash::Verify(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                     const SpiFlashOptions& options, std::uint64_t* firstDifference) {
    if (data == nullptr && length > 0) {
        return ERR_PARAM_1;
    }
    return VerifyRanges(bridge_, options, {{offset, length}}, data, offset, length,
                        firstDifference);
}

int SpiFlash::Verify(const std::vector<SpiFlashRange>& ranges, const std::uint8_t* image,
                     std::size_t imageLength, const SpiFlashOptions& options,
                     std::uint64_t* firstDifference) {
    if (image == nullptr && !ranges.empty()) {
        return ERR_PARAM_1;
    }
    return VerifyRanges(bridge_, options, ranges, image, 0, imageLength, firstDifference);
}

int SpiFlash::EraseChip(const SpiFlashOptions& options) {
    const auto body = [&](Session& s, Journal&, const std::vector<SpiFlashRange>&, std::uint64_t) {
        const std::uint64_t size = s.Info().size;
        int result = s.PrepareChange({0, size});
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
    };
    // The whole flash's range is known once probed: checked in the body.
    return RunOnRanges(bridge_, options, Access::Change, {{0, 0}}, 0, kNoImage, body);
}

int SpiFlash::ReadProtection(SpiFlashProtection* protection, const SpiFlashOptions& options) {
    if (protection == nullptr) {
        return ERR_PARAM_1;
    }
    return Run(bridge_, options, [&](Session& s) { return s.ReadProtection(*protection); });
}

int SpiFlash::SetProtection(const SpiFlashRange& range, const SpiFlashOptions& options,
                            SpiFlashProtection* after) {
    return ChangeProtection(bridge_, options, after,
                            [&](std::uint64_t size, const SpiFlashProtection& before,
                                SpiFlashStatusRegisters& registers) {
                                if (before.layout != SpiFlashProtectLayout::Common) {
                                    return ERR_FLASH_PROTECT_UNKNOWN;
                                }
                                SpiFlashProtectionEncoding encoding;
                                int result =
                                    SpiFlashEncodeProtection(registers, size, range, &encoding);
                                if (result == SUCCESS && !encoding.exact) {
                                    result = ERR_FLASH_PROTECT_RANGE;
                                }
                                registers = encoding.registers;
                                return result;
                            });
}

int SpiFlash::ClearProtection(const SpiFlashOptions& options, SpiFlashProtection* after) {
    return ChangeProtection(bridge_, options, after,
                            [](std::uint64_t size, const SpiFlashProtection& before,
                               SpiFlashStatusRegisters& registers) {
                                if (before.layout != SpiFlashProtectLayout::Common) {
                                    registers.value[0] &= static_cast<std::uint8_t>(~kStatusBp);
                                    return SUCCESS;
                                }
                                SpiFlashProtectionEncoding encoding;
                                const int result =
                                    SpiFlashEncodeProtection(registers, size, {}, &encoding);
                                registers = encoding.registers;
                                if (before.lock == SpiFlashRegisterLock::WriteProtect) {
                                    registers.value[0] &= static_cast<std::uint8_t>(~kStatusSrp0);
                                }
                                return result;
                            });
}

int SpiFlash::LockStatusRegister(const SpiFlashOptions& options, SpiFlashProtection* after) {
    return ChangeProtection(
        bridge_, options, after,
        [](std::uint64_t, const SpiFlashProtection& before, SpiFlashStatusRegisters& registers) {
            if (before.layout != SpiFlashProtectLayout::Common) {
                return ERR_FLASH_PROTECT_UNKNOWN;
            }
            registers.value[0] |= kStatusSrp0;
            return SUCCESS;
        });
}

int SpiFlash::Plan(const std::vector<SpiFlashRange>& ranges, const std::uint8_t* image,
                   std::size_t imageLength, const SpiFlashOptions& options, SpiFlashPlan* plan) {
    using namespace detail::flash;
    if (plan == nullptr) {
        return ERR_PARAM_1;
    }
    const std::uint64_t covered = image != nullptr ? imageLength : kNoImage;
    return RunOnRanges(
        bridge_, options, Access::Read, ranges, 0, covered,
        [&](Session& s, Journal&, const std::vector<SpiFlashRange>& joined, std::uint64_t) {
            const SpiFlashInfo& info = s.Info();
            const Contents contents{joined, image, 0};
            *plan = EmptyPlan(info);
            const std::uint64_t block = plan->blockSize;
            std::vector<Span> spans = SpansOf(joined, block, info.pageSize);
            std::uint64_t total = 0;
            for (const Span& span : spans) {
                total += span.end - span.begin;
            }
            std::vector<std::uint8_t> piece;
            std::uint64_t done = 0;
            int step = SUCCESS;
            for (Span& span : spans) {
                NoteImage(span, contents, info.pageSize);
                const auto whole = [&](std::uint64_t i) {
                    const std::uint64_t start = span.begin + i * block;
                    return InRanges(joined, start, start + block) != block;
                };
                const auto needsErase = [&](std::uint64_t i) { return span.needsErase[i]; };
                const auto look = [&](std::uint64_t at, std::uint64_t n) {
                    piece.resize(static_cast<std::size_t>(n));
                    const int read = s.Read(span.begin + at, piece.data(), n, SpiFlashPhase::Read,
                                            done + at, total);
                    if (read == SUCCESS) {
                        Compare(span, contents, at, piece.data(), piece.size(), block,
                                info.pageSize);
                        AddRangeRun(plan->compared, span.begin + at, n);
                        plan->bytesCompared += n;
                        ++plan->compareReads;
                    }
                    return read;
                };
                step = CompareBlocks((span.end - span.begin) / block, block, FirstLook(info, block),
                                     whole, needsErase, look);
                done += span.end - span.begin;
                if (step == SUCCESS) {
                    AddToPlan(span, StepsOf(span, info), contents, info, *plan);
                } else {
                    break;
                }
            }
            return step;
        });
}

int SpiFlash::MeasureLink(SpiFlashLinkCost* cost, const std::function<std::uint64_t()>& clockUs,
                          const SpiFlashOptions& options) {
    if (cost == nullptr) {
        return ERR_PARAM_1;
    }
    const std::function<std::uint64_t()> clock = clockUs ? clockUs : [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    };
    // The session's own cost: from the call to the measuring, and from its end to the return.
    const std::uint64_t start = clock();
    std::uint64_t inside = start;
    std::uint64_t left = start;
    const int result = Run(bridge_, options, [&](Session& s) {
        inside = clock();
        int step = s.EnterAddressMode();
        step = step != SUCCESS ? step : s.MeasureLink(clock, *cost);
        left = clock();
        return step;
    });
    cost->sessionUs = static_cast<double>((inside - start) + (clock() - left));
    return result;
}

int SpiFlash::Recover(const SpiFlashOptions& options, SpiFlashJournalEntry* restored) {
    if (!detail::flash::Usable(options.journal)) {
        return ERR_PARAM_1;
    }
    if (restored != nullptr) {
        *restored = {};
    }
    return Run(bridge_, options, [&](Session& s) {
        Journal journal(s, options.journal);
        return journal.RestoreFound(restored);
    });
}

int SpiFlashReadJournal(const SpiFlashJournal& journal, SpiFlashJournalEntry* entry) {
    if (entry == nullptr || !detail::flash::Usable(journal)) {
        return ERR_PARAM_1;
    }
    *entry = {};
    detail::flash::JournalRecord record;
    bool found = false;
    const int result = detail::flash::LoadRecord(journal, record, found);
    if (result == SUCCESS && found) {
        *entry = detail::flash::Describe(record);
    }
    return result;
}

}  // namespace Tarvik
