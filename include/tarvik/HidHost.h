/// @file
/// The host seam: every operation the device link needs of the host's HID stack. The link calls
/// nothing of the host but these; the system's own backend, the simulator and test fakes all
/// implement this one class.
#pragma once

#include <tarvik/Export.h>
#include <tarvik/HidInterfaceWatch.h>
#include <tarvik/HostDiagnostics.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tarvik {

/// The host operations that the device link needs, as one abstract class. Each link (the
/// process-wide one, and each Bridge's) calls them from the thread of the library call, one at a
/// time, on handles of its own. A host that several links use must allow calls from several
/// threads at once: transfers, drains and closes of different handles at the same time as one
/// another and as ListHidInterfaces, Open, Claim and SerialNumber; a handle is used by one thread
/// at a time. LastOpenError is read on the thread that just opened or claimed, before its next
/// call. A host that cannot allow this serves one link at a time.
class TARVIK_INTERFACE_API HidHost {
public:
    /// An open device: a host's own handle or descriptor, widened.
    using Handle = std::intptr_t;
    /// The handle that stands for none.
    static constexpr Handle kInvalidHandle = -1;
    /// Bytes of one report on the wire: the report ID 0, then 64 bytes.
    static constexpr std::size_t kReportSize = 65;
    /// One report on the wire.
    using Report = std::array<std::uint8_t, kReportSize>;
    /// What a handle is opened for.
    enum class Access {
        Write,  ///< Output reports (requests).
        Read,   ///< Input reports (answers).
    };
    /// How a transfer ended.
    enum class Outcome {
        Completed,  ///< The report moved.
        TimedOut,   ///< Not within the time-out; the transfer was cancelled.
        Failed,     ///< Any other failure; the link stays connected and drains before its next
                    ///< request.
        Gone,       ///< The device is no longer there; the link drops it as on a time-out.
    };
    /// One HID interface that the host lists.
    struct Interface {
        std::u16string hardwareId;  ///< First string of the hardware-ID list, as the host gives it.
        std::u16string path;        ///< Device path, as the host gives it.
    };
    /// One HID device as the host's own enumeration describes it, without asking the device.
    struct DeviceInfo {
        std::u16string path;  ///< Device path, as the host gives it.
        /// The hardware ID that ListHidInterfaces gives the device; empty for a device it leaves
        /// out (one on another bus), which discovery never takes for a chip.
        std::u16string hardwareId;
        std::uint16_t vid = 0;   ///< Vendor ID; 0 when the host does not tell.
        std::uint16_t pid = 0;   ///< Product ID; 0 when the host does not tell.
        std::u16string product;  ///< Product name the system keeps; empty when it keeps none.
    };

    /// Hosts are used through this class.
    virtual ~HidHost() = default;
    /// The present HID interfaces.
    /// @return The interfaces, in the host's enumeration order.
    virtual std::vector<Interface> ListHidInterfaces() = 0;
    /// Opens a device for one direction.
    /// @param path A path that ListHidInterfaces gave.
    /// @param access The direction the handle is for.
    /// @return The handle, or kInvalidHandle when the path cannot be opened.
    virtual Handle Open(const std::u16string& path, Access access) = 0;
    /// Sends one output report. A timed-out write is cancelled before this returns.
    /// @param handle A handle opened for Access::Write.
    /// @param report The report, byte 0 the report ID.
    /// @param timeoutMs The longest wait, in milliseconds.
    /// @return How the transfer ended.
    virtual Outcome Write(Handle handle, const Report& report, unsigned timeoutMs) = 0;
    /// Receives one input report. A timed-out read is cancelled before this returns and writes
    /// nothing into report afterwards.
    /// @param handle A handle opened for Access::Read.
    /// @param report Receives the report (byte 0 the report ID) when the result is Completed.
    /// @param timeoutMs The longest wait, in milliseconds.
    /// @return How the transfer ended.
    virtual Outcome Read(Handle handle, Report& report, unsigned timeoutMs) = 0;
    /// Closes a handle that Open gave; the link closes each exactly once.
    /// @param handle The handle.
    virtual void Close(Handle handle) = 0;
    /// Waits, as between the polls of an SPI chunk.
    /// @param ms The wait, in milliseconds.
    virtual void SleepMs(unsigned ms) = 0;

    // The members below have defaults, so that a host written without them keeps working as
    // before: it has no claims, nothing to drain, and reports no open errors.

    /// Takes a device for this process alone, until the handle is closed: other processes that
    /// use the library are refused it meanwhile. The default claims nothing.
    /// @param handle A handle that Open gave for the device.
    /// @param path The path it was opened on.
    /// @return False when another process holds the device (LastOpenError() then says so);
    ///         true otherwise, and always by default.
    virtual bool Claim([[maybe_unused]] Handle handle,
                       [[maybe_unused]] const std::u16string& path) {
        return true;
    }
    /// Throws away the input reports queued on a handle, and those that arrive until none has
    /// come for quietMs. The default throws away nothing: a host whose reads never deliver a
    /// report that arrived before the request (a fake that answers every read, say) has nothing
    /// to drain.
    /// @param handle A handle opened for Access::Read.
    /// @param quietMs How long no report must arrive for the drain to end; 0: the reports
    ///        queued now, without waiting.
    /// @return How many reports were thrown away, at most kDrainLimit; 0 by default.
    virtual int Drain([[maybe_unused]] Handle handle, [[maybe_unused]] unsigned quietMs) {
        return 0;
    }
    /// The USB serial number of the device under a path as the host knows it without opening the
    /// device (from what the system keeps of its descriptors), so that discovery can tell chips
    /// apart without claiming them. The default knows none: discovery then reads it from the
    /// chip under a short claim.
    /// @param path A path that ListHidInterfaces gave.
    /// @param serial Receives the serial number when the result is true (it may be empty).
    /// @return True when the host knows it; false by default.
    virtual bool SerialNumber([[maybe_unused]] const std::u16string& path,
                              [[maybe_unused]] std::u16string& serial) {
        return false;
    }
    /// Every HID device the host knows of, of any vendor and on any bus, from its enumeration
    /// alone: nothing is opened and nothing is sent to any device. The default describes the
    /// interfaces of ListHidInterfaces, with the IDs their hardware IDs name ("VID_vvvv",
    /// "PID_pppp", in any case) and no product names.
    /// @return The devices, in the host's enumeration order.
    virtual std::vector<DeviceInfo> ListAllHidDevices() {
        std::vector<DeviceInfo> all;
        for (Interface& each : ListHidInterfaces()) {
            DeviceInfo device;
            device.vid = IdInHardwareId(each.hardwareId, u"VID_");
            device.pid = IdInHardwareId(each.hardwareId, u"PID_");
            device.path = std::move(each.path);
            device.hardwareId = std::move(each.hardwareId);
            all.push_back(std::move(device));
        }
        return all;
    }
    /// Why this host's most recent Open or Claim failed.
    /// @return A system error number (errno on POSIX, GetLastError() on Windows; kDeviceInUse
    ///         for a device another process holds), or 0 when it succeeded or the host does not
    ///         tell, and always by default.
    virtual int LastOpenError() const { return 0; }

    /// Starts telling of HID interfaces that come and go, for the chip watch
    /// (<tarvik/watch/ChipWatch.h>). The watch's Wait runs on a thread of its own, beside the
    /// link's calls; a host that gives one lets it run so. The default gives none: the chip
    /// watch then lists the interfaces at an interval (ListHidInterfaces from its own thread).
    /// @return The watch, or nullptr when this host has no way to be told (always by default).
    virtual std::unique_ptr<HidInterfaceWatch> WatchHidInterfaces() { return nullptr; }

    /// The most reports one Drain throws away, so that a device that never stops sending
    /// cannot hold the link.
    static constexpr int kDrainLimit = 256;

protected:
    /// The ID that four hexadecimal digits after `key` give in a hardware ID, the key's letters
    /// matched in any case ("HID\\VID_04D8&PID_00DE" gives 0x04D8 for u"VID_").
    /// @param hardwareId A hardware ID.
    /// @param key The text in front of the digits, upper case.
    /// @return The ID, or 0 when the key or four digits after it are not there.
    static std::uint16_t IdInHardwareId(std::u16string_view hardwareId, std::u16string_view key) {
        const auto upper = [](char16_t c) {
            return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
        };
        constexpr std::size_t kDigits = 4;
        for (std::size_t at = 0; at + key.size() + kDigits <= hardwareId.size(); ++at) {
            std::size_t k = 0;
            while (k < key.size() && upper(hardwareId[at + k]) == key[k]) {
                ++k;
            }
            if (k < key.size()) {
                continue;
            }
            unsigned id = 0;
            for (std::size_t d = 0; d < kDigits; ++d) {
                const char16_t c = upper(hardwareId[at + k + d]);
                const bool digit = c >= u'0' && c <= u'9';
                if (!digit && !(c >= u'A' && c <= u'F')) {
                    return 0;
                }
                id = id * 16 + static_cast<unsigned>(digit ? c - u'0' : c - u'A' + 10);
            }
            return static_cast<std::uint16_t>(id);
        }
        return 0;
    }

    /// A Drain made of reads, for a host whose Read honours its time-out: reads with time-out
    /// quietMs until one does not complete, at most kDrainLimit times.
    /// @param handle A handle opened for Access::Read.
    /// @param quietMs The time-out of each read.
    /// @return How many reports were read.
    int DrainByReading(Handle handle, unsigned quietMs) {
        Report scratch{};
        int drained = 0;
        while (drained < kDrainLimit && Read(handle, scratch, quietMs) == Outcome::Completed) {
            ++drained;
        }
        return drained;
    }
};

/// The host that the link uses.
/// @return The host that UseHidHost named last, or the system's own until it names one.
TARVIK_API HidHost& CurrentHidHost();
/// Makes a host the one the link uses; the caller keeps ownership. Handles opened on the
/// previous host are closed (the system's own) or forgotten (a caller's host), and the link
/// connects anew at its next exchange.
/// @param host The host, or nullptr for the system's own.
/// @return The previous host, or nullptr when that was the system's own.
TARVIK_API HidHost* UseHidHost(HidHost* host);

}  // namespace Tarvik
