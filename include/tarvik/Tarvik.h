/// @file
/// The whole public API of the library in one include: the device facades (DevSettings,
/// DevFunctions, DevSpecial and the object facade DevIO), the Bridge of one opened chip, the
/// protocol's names and return codes, the host seam (with its watch) and its diagnostics, the
/// tracing host, the listing of every HID device, the SPI pacing extension, the stop check, the
/// chip's limits, the SPI flash layer, the chip watch and the version. The simulator's headers
/// (<tarvik/sim/...>) belong to the simulator library (tarvik::sim) and are included on their own.
#pragma once

#include <tarvik/Bridge.h>
#include <tarvik/DevFunctions.h>
#include <tarvik/DevIO.h>
#include <tarvik/DevSettings.h>
#include <tarvik/DevSpecial.h>
#include <tarvik/Export.h>
#include <tarvik/HidHost.h>
#include <tarvik/HidInterfaceWatch.h>
#include <tarvik/HostDiagnostics.h>
#include <tarvik/Protocol.h>
#include <tarvik/ReturnCodes.h>
#include <tarvik/TracingHidHost.h>
#include <tarvik/Version.h>
#include <tarvik/ext/ChipLimits.h>
#include <tarvik/ext/HidDevices.h>
#include <tarvik/ext/SpiPacing.h>
#include <tarvik/ext/StopCheck.h>
#include <tarvik/flash/SpiFlash.h>
#include <tarvik/flash/SpiFlashLayout.h>
#include <tarvik/flash/SpiFlashPlan.h>
#include <tarvik/flash/SpiFlashProtection.h>
#include <tarvik/flash/SpiFlashRange.h>
#include <tarvik/watch/ChipWatch.h>
