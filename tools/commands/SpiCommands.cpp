// tarvik spi: transfers, the SPI settings, cancelling a transfer and releasing the bus.
#include "Context.h"
#include "Parse.h"
#include "Terminal.h"
#include "commands/Blocks.h"

#include <tarvik/Protocol.h>

namespace Tarvik::Tool {

namespace {

// The most bytes `spi transfer --in` sends in one invocation (the largest simulated flash).
constexpr std::size_t kMaxTransferFile = 16u << 20;

// What the command line gave. An empty `in` means that the bytes came as hex arguments; an empty
// `out` means that the received bytes are printed.
struct TransferOptions {
    std::vector<std::string> bytes;
    std::string in;
    std::string out;
    bool autoSize = false;
};

// Hint with a size ready to paste where one can work: 256 gives "--txfer-size 256", while 0 or
// 70000, which the 16-bit setting cannot usefully hold, gives the placeholder "N".
std::string SizeAdvice(std::size_t wanted) {
    std::string advice = "change the transfer size with: tarvik spi config --txfer-size ";
    return advice + (wanted > 0 && wanted <= 0xFFFF ? std::to_string(wanted) : "N");
}

void Transfer(Context& context, const TransferOptions& o) {
    // The two sides are equal when both sources are missing and also when both are given, so this
    // one test refuses either case.
    if (o.in.empty() == o.bytes.empty()) {
        throw UsageError("give the bytes to send either as hex arguments or with --in FILE");
    }
    // The output file is checked before the device is fetched and before any byte goes out, as a
    // transfer cannot be taken back once the slave has seen it.
    CheckResultFile(context, o.out);
    std::vector<std::uint8_t> tx =
        o.in.empty()
            ? ParseHexBytes(o.bytes, "spi transfer")
            : ReadFile(o.in, kMaxTransferFile, "that one transfer command sends; nothing was sent");

    Device& device = context.Dev();
    if (o.autoSize) {
        // One transaction of all the bytes given.
        if (tx.empty() || tx.size() > 0xFFFF) {
            // The setting has 16 bits; without this test the cast below would turn 65536 bytes
            // into a size of 0.
            throw OtherError(std::to_string(tx.size()) +
                             " bytes given; --auto-size takes 1 to 65535 bytes");
        }
        // Only the current settings are written, so the power-up copy keeps its transfer size.
        Check(device.Settings().SetSpiTxferSize(Tarvik::CURRENT_SETTINGS_ONLY,
                                                static_cast<std::uint16_t>(tx.size())),
              "setting the transfer size");
    }
    // Read back from the chip even after --auto-size, so that the splitting below uses the size
    // the chip really has. The test for 0 that follows must stay ahead of the modulo and the
    // division.
    const std::size_t size = ReadSpiBlock(device, Tarvik::CURRENT_SETTINGS_ONLY).txferSize;
    if (size == 0) {
        throw OtherError("the chip's transfer size is 0 bytes, so no transfer can move data",
                         SizeAdvice(tx.size()));
    }
    // Hex arguments must fill exactly one transaction. Only a file may hold several: with a
    // transfer size of 4, eight hex bytes are refused, but a file of eight bytes goes out as two
    // transactions.
    if (o.in.empty() && tx.size() != size) {
        throw OtherError(
            std::to_string(tx.size()) +
                " bytes given, but the chip's transfer size "
                "is " +
                std::to_string(size) + " bytes",
            "give exactly " + std::to_string(size) + " bytes, or " + SizeAdvice(tx.size()));
    }
    // Only file input can fail here, as hex arguments have already matched a size that is not 0.
    // The test for empty is needed because 0 % size is 0, which would let an empty file pass as
    // zero transactions.
    if (tx.empty() || tx.size() % size != 0) {
        throw OtherError(FileName(o.in) + " holds " + std::to_string(tx.size()) +
                             " bytes, not a whole number of transactions of the chip's transfer "
                             "size, " +
                             std::to_string(size) + " bytes",
                         SizeAdvice(tx.size()) + ", or pad the file");
    }

    const std::size_t transactions = tx.size() / size;
    // As long as tx, because SPI receives one byte for each byte sent. It is filled completely
    // before any of it is printed or written.
    std::vector<std::uint8_t> rx(tx.size(), 0);
    {
        // The block ends the progress display before the results are output. Hex arguments give it
        // a total of 0, since they are a single transaction.
        Progress progress("SPI transfer", o.in.empty() ? 0 : tx.size());
        for (std::size_t i = 0; i < transactions; ++i) {
            // Both pointers move by one transaction: with a size of 4, the third one (i = 2) sends
            // from offset 8 and receives to offset 8. The failure text counts from 1 and leaves
            // the count out when there is only one.
            Check(device.Functions().TxferSpiData(tx.data() + i * size, rx.data() + i * size),
                  transactions == 1 ? std::string("SPI transfer")
                                    : "SPI transaction " + std::to_string(i + 1) + " of " +
                                          std::to_string(transactions));
            progress.Set((i + 1) * size);
        }
    }

    Json& r = context.Result();
    r["txferSize"] = size;
    r["transactions"] = transactions;
    if (!o.out.empty()) {
        WriteResultFile(context, o.out, rx);
    } else {
        // Set only without --out; with it the bytes go to the file.
        r["received"] = HexString(rx);
        context.Text() << HexBytes(rx) << '\n';
    }
}

// The option texts as given. An empty optional means that the option was absent, which keeps
// "leave it alone" apart from a given 0.
struct ConfigOptions {
    std::shared_ptr<CopyChoice> copies;
    std::optional<std::string> bitRate;
    std::optional<std::string> idleCs;
    std::optional<std::string> activeCs;
    std::optional<std::string> csToData;
    std::optional<std::string> dataToData;
    std::optional<std::string> dataToCs;
    std::optional<std::string> txferSize;
    std::optional<std::string> mode;
};

// The changes a command line asks for, checked before anything is sent.
struct SpiChanges {
    std::optional<std::uint32_t> bitRate;
    std::optional<std::uint16_t> idleCs, activeCs, csToData, dataToData, dataToCs, txferSize;
    std::optional<std::uint8_t> mode;

    // Tests presence, not value: `--idle-cs 0` is a change too.
    bool Any() const {
        return bitRate || idleCs || activeCs || csToData || dataToData || dataToCs || txferSize ||
               mode;
    }
    // Overlays the given values on a block and leaves the other fields as they are. With only
    // --mode 3 given, a block keeps its bit rate, chip-select words, delays and transfer size.
    void ApplyTo(SpiBlock& b) const {
        b.bitRate = bitRate.value_or(b.bitRate);
        b.idleCs = idleCs.value_or(b.idleCs);
        b.activeCs = activeCs.value_or(b.activeCs);
        b.csToDataDelay = csToData.value_or(b.csToDataDelay);
        b.dataToDataDelay = dataToData.value_or(b.dataToDataDelay);
        b.dataToCsDelay = dataToCs.value_or(b.dataToCsDelay);
        b.txferSize = txferSize.value_or(b.txferSize);
        b.mode = mode.value_or(b.mode);
    }
};

// Parses an option for a 16-bit field. An absent option stays absent, so that ApplyTo keeps the
// present value. The limit 0xFFFF passed to ParseNumber is what makes the cast lossless.
std::optional<std::uint16_t> Word(const std::optional<std::string>& text, const char* option) {
    if (!text) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(ParseNumber(*text, 0xFFFF, option));
}

void Config(Context& context, const ConfigOptions& o) {
    SpiChanges c;
    if (o.bitRate) {
        c.bitRate = ParseNumber(*o.bitRate, 0xFFFFFFFF, "--bit-rate");
        if (*c.bitRate == 0) {
            throw UsageError("--bit-rate: 0 bit/s moves no data; give a rate from 1 bit/s up");
        }
    }
    c.idleCs = Word(o.idleCs, "--idle-cs");
    c.activeCs = Word(o.activeCs, "--active-cs");
    c.csToData = Word(o.csToData, "--cs-to-data-delay");
    c.dataToData = Word(o.dataToData, "--data-to-data-delay");
    c.dataToCs = Word(o.dataToCs, "--data-to-cs-delay");
    c.txferSize = Word(o.txferSize, "--txfer-size");
    if (o.mode) {
        c.mode = static_cast<std::uint8_t>(ParseNumber(*o.mode, 3, "--mode"));
    }

    // Every option has been parsed by now, so a bad value stops the command before ShowOrChange is
    // given the context. It receives the chosen copies, the changes and the functions that read,
    // write and tabulate an SPI block.
    ShowOrChange(context, o.copies->Get(), c, ReadSpiBlock, WriteSpiBlock, SpiTable,
                 "SPI settings");
}

// Takes no options and sets no result of its own, so the exit status is what tells the caller how
// it went.
void Cancel(Context& context) {
    Check(context.Dev().Functions().CancelSpiTxfer(), "cancelling the SPI transfer");
}

void Release(Context& context) {
    Check(context.Dev().Functions().RequestSpiBusRel(), "requesting the SPI bus release");
}

}  // namespace

void AddSpiCommands(CLI::App& app, Registry& registry) {
    auto* spi = app.add_subcommand("spi", "SPI transfers and settings");

    auto* transfer = spi->add_subcommand(
        "transfer",
        "Send bytes on the SPI bus and print the bytes received. One transaction is always the "
        "chip's configured transfer size (see `tarvik spi config`): give exactly that many hex "
        "bytes, or --in FILE with a whole number of transactions; or --auto-size to make the "
        "bytes given one transaction");
    auto t = std::make_shared<TransferOptions>();
    transfer->add_option("bytes", t->bytes, "bytes to send in hex, e.g. 9f 00 00 00 or 9f000000")
        ->type_name("HEX");
    transfer
        ->add_option("--in", t->in,
                     "send the bytes of FILE (- for standard input), transaction after transaction")
        ->type_name("FILE");
    transfer->add_flag("--auto-size", t->autoSize,
                       "set the current transfer size to the number of bytes given first (the "
                       "setting stays), so that they go as one transaction");
    transfer
        ->add_option("--out", t->out,
                     "write the received bytes to FILE (- for standard output) instead of printing")
        ->type_name("FILE");
    registry.On(transfer, [t](Context& context) { Transfer(context, *t); });

    auto* config = spi->add_subcommand(
        "config",
        "Show the SPI settings, or change those given (read-modify-write of each copy "
        "concerned)");
    auto c = std::make_shared<ConfigOptions>();
    c->copies = AddCopyFlags(config);
    config->add_option("--bit-rate", c->bitRate, "bit rate in bit/s")->type_name("N");
    config->add_option("--idle-cs", c->idleCs, "chip-select word while the bus is idle")
        ->type_name("WORD");
    config->add_option("--active-cs", c->activeCs, "chip-select word during a transfer")
        ->type_name("WORD");
    // The delays are in the chip's own units; the simulated chip's are those of its bus timing.
    const std::string units =
        ", 0 to 65535 in the chip's delay units (the simulated chip counts 100 us a unit)";
    config->add_option("--cs-to-data-delay", c->csToData, "delay from chip select to data" + units)
        ->type_name("N");
    config->add_option("--data-to-data-delay", c->dataToData, "delay between data bytes" + units)
        ->type_name("N");
    config->add_option("--data-to-cs-delay", c->dataToCs, "delay from data to chip select" + units)
        ->type_name("N");
    config->add_option("--txfer-size", c->txferSize, "bytes in one SPI transaction (0 to 65535)")
        ->type_name("N");
    config->add_option("--mode", c->mode, "SPI mode, 0 to 3")->type_name("0-3");
    registry.On(config, [c](Context& context) { Config(context, *c); });

    auto* cancel = spi->add_subcommand("cancel", "Cancel the SPI transfer in progress on the chip");
    registry.On(cancel, Cancel);
    auto* release =
        spi->add_subcommand("release", "Ask the chip to release the SPI bus to an external master");
    registry.On(release, Release);
}

}  // namespace Tarvik::Tool
