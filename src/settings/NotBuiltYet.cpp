// Placeholders for the configuration accessors until they are built; each returns
// ERR_REPORT_WRITE. Delete an entry when its accessor lands.
#include <tarvik/DevFunctions.h>
#include <tarvik/DevSettings.h>
#include <tarvik/Protocol.h>

namespace Tarvik {

// The code is widened to the 64-bit return type with its value unchanged, so callers compare with
// ERR_REPORT_WRITE before taking the result as an ID. A program may hold only one definition of a
// non-inline member, which is why an entry must go when its accessor arrives.
std::int64_t DevSettings::GetVid() { return ERR_REPORT_WRITE; }
std::int64_t DevSettings::GetPid() { return ERR_REPORT_WRITE; }
// A void return has no room for a code. Neither argument is written, so the caller's variables
// keep what they held before the call.
void DevSettings::GetVidPid(std::uint32_t*, std::uint32_t*) {}
int DevSettings::SetVidPid(std::uint32_t, std::uint32_t) { return ERR_REPORT_WRITE; }
int DevSettings::GetPwrConfigSrc() { return ERR_REPORT_WRITE; }
int DevSettings::GetPwrConfigRmtWkupCpbl() { return ERR_REPORT_WRITE; }
// The parameters are unnamed and never read, so null pointers do no harm here and the outputs stay
// as they were.
int DevSettings::GetPwrConfig(int*, bool*) { return ERR_REPORT_WRITE; }
int DevSettings::SetPwrConfig(int, bool) { return ERR_REPORT_WRITE; }
int DevSettings::GetReqdCurrentLd() { return ERR_REPORT_WRITE; }
int DevSettings::SetReqdCurrentLd(int) { return ERR_REPORT_WRITE; }
// Not even a terminator is written to the buffer, so the caller must check the code before reading
// it as a string.
int DevSettings::GetSerialNumber(char16_t*) { return ERR_REPORT_WRITE; }
int DevSettings::GetStringManufacturer(char16_t*) { return ERR_REPORT_WRITE; }
int DevSettings::GetStringDescriptor(char16_t*) { return ERR_REPORT_WRITE; }
int DevSettings::SetStringManufacturer(const char16_t*) { return ERR_REPORT_WRITE; }
int DevSettings::SetStringDescriptor(const char16_t*) { return ERR_REPORT_WRITE; }
// No argument is checked, so a bad selector or a null pointer also gives ERR_REPORT_WRITE, not
// ERR_PARAM_1.
int DevSettings::GetAllChipSettings(int, std::uint8_t*, int*, int*, bool*, std::uint8_t*, bool*) { return ERR_REPORT_WRITE; }
int DevSettings::SetAllChipSettings(int, const std::uint8_t*, int, int, bool, std::uint8_t, bool) { return ERR_REPORT_WRITE; }
int DevSettings::GetGpioPinDesignations(int, std::uint8_t*) { return ERR_REPORT_WRITE; }
int DevSettings::GetGpioDfltOutput(int) { return ERR_REPORT_WRITE; }
int DevSettings::GetGpioDfltDirection(int) { return ERR_REPORT_WRITE; }
int DevSettings::GetGpioConfig(int, std::uint8_t*, int*, int*) { return ERR_REPORT_WRITE; }
int DevSettings::SetGpioConfig(int, const std::uint8_t*, int, int) { return ERR_REPORT_WRITE; }
// The return type is int so that a code can travel beside 0 and 1. Compare with 1, since a plain
// truth test would take an error code for "enabled".
int DevSettings::GetRmtWkupEnStatus(int) { return ERR_REPORT_WRITE; }
int DevSettings::SetRmtWkupEnStatus(int, bool) { return ERR_REPORT_WRITE; }
int DevSettings::GetInterruptPinMode(int) { return ERR_REPORT_WRITE; }
int DevSettings::SetInterruptPinMode(int, int) { return ERR_REPORT_WRITE; }
int DevSettings::GetSpiBusReleaseEnStatus(int) { return ERR_REPORT_WRITE; }
int DevSettings::SetSpiBusReleaseEnStatus(int, bool) { return ERR_REPORT_WRITE; }
int DevSettings::GetPermanentDevLockStatus() { return ERR_REPORT_WRITE; }
// Returns without any exchange, so the chip's access byte stays as it is.
int DevSettings::SetPermanentDevLock() { return ERR_REPORT_WRITE; }
int DevSettings::GetPasswdEnStatus() { return ERR_REPORT_WRITE; }
int DevSettings::SetPasswdEnStatus(bool, const char*) { return ERR_REPORT_WRITE; }
int DevSettings::SetNewPasswd(const char*, const char*) { return ERR_REPORT_WRITE; }
// None of the eight outputs is written.
int DevSettings::GetAllSpiSettings(int, std::uint32_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint8_t*) { return ERR_REPORT_WRITE; }
int DevSettings::SetAllSpiSettings(int, std::uint32_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint8_t) { return ERR_REPORT_WRITE; }
int DevSettings::GetSpiBitRate(int) { return ERR_REPORT_WRITE; }
int DevSettings::SetSpiBitRate(int, std::uint32_t) { return ERR_REPORT_WRITE; }
int DevSettings::GetSpiCsIdleValue(int) { return ERR_REPORT_WRITE; }
int DevSettings::GetSpiCsActiveValue(int) { return ERR_REPORT_WRITE; }
int DevSettings::GetSpiCsValues(int, std::uint16_t*, std::uint16_t*) { return ERR_REPORT_WRITE; }
int DevSettings::SetSpiCsValues(int, std::uint16_t, std::uint16_t) { return ERR_REPORT_WRITE; }
int DevSettings::GetSpiDelayCsToData(int) { return ERR_REPORT_WRITE; }
int DevSettings::GetSpiDelayDataToData(int) { return ERR_REPORT_WRITE; }
int DevSettings::GetSpiDelayDataToCs(int) { return ERR_REPORT_WRITE; }
int DevSettings::GetSpiDelays(int, std::uint16_t*, std::uint16_t*, std::uint16_t*) { return ERR_REPORT_WRITE; }
// Nothing is stored, so a later transfer runs with the delays the chip already has.
int DevSettings::SetSpiDelays(int, std::uint16_t, std::uint16_t, std::uint16_t) { return ERR_REPORT_WRITE; }
int DevSettings::GetSpiTxferSize(int) { return ERR_REPORT_WRITE; }
int DevSettings::SetSpiTxferSize(int, std::uint16_t) { return ERR_REPORT_WRITE; }
int DevSettings::GetSpiMode(int) { return ERR_REPORT_WRITE; }
int DevSettings::SetSpiMode(int, std::uint8_t) { return ERR_REPORT_WRITE; }
// ObtainAccess in AccessProtection.cpp calls this for a password-protected chip when access is not
// yet granted, attempts remain and a current password was given. SetNewPasswd returns any result
// other than SUCCESS before its settings write, so this code ends the password change with the
// stored block untouched.
int DevFunctions::EnterAccessPasswd(const char*) { return ERR_REPORT_WRITE; }

}  // namespace Tarvik
