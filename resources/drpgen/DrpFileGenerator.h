#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes the transceiver DRP files of the USB probe bundle, one per line rate: a Config element
// of Type "gtyup" whose Common part programs the quad PLL and whose Channel part programs each
// channel of a link at that rate.
//
// What depends on the rate is derived, the rest is this system's own fixed setting:
//   Common   every attribute of the probe software's COMMON attribute table, in table order.
//            The dividers (CLKOUT_RATE, FBDIV, REFCLK_DIV) of the QPLL that the probe
//            software's own parameter search picks for the rate (the probe's 156.25 MHz
//            reference clock, RX = TX), as the search's programming would write them; the
//            other attributes hold 0. COMMON_CFG0 is written for LPM receivers only and
//            COMMON_CFG1 for DFE receivers only, each with bit 0 set.
//            SDMx: SDM0 and SDM1, the 24-bit fraction of the feedback ratio
//            VCO x M / reference clock of the chosen QPLL (0 for the other one, and for an
//            integer ratio).
//   Channel  the output dividers (log2 of the search's RX and TX dividers), the RX and TX
//            data widths of the rate (internal 32 up to 6.6 Gb/s, else 64; user 32, 64, or
//            128 above 16.375 Gb/s), the QPLL the channel runs from, seven equaliser fields
//            with an LPM and a DFE setting, and the channel's remaining configuration words,
//            which hold 0. Address 0x003C (the channel reset that channel set-up pulses
//            itself) and 0x0085 (which it reads after the list) are left out.
//
// Groups per file: Common 77 Shared, 1 LPM, 1 DFE, 2 SDMx; Channel 479 Shared, 7 LPM, 7 DFE.
namespace DrpFileGenerator {

constexpr const char* kUuid = "261ad6b0-290c-11ed-a261-0242ac120002";
constexpr const char* kType = "gtyup";
// The probe's quad reference clock in 0.1 Hz.
constexpr uint32_t kRefClk = 1562500000u;

// The 24 rates in Gb/s as the file names and RateMbps attributes write them.
const std::vector<std::string>& Rates();
// "gtyup_<rate>_drp.xml".
std::string FileName(const std::string& rate);
// The file's whole text; empty with a reason in error when the search finds no setting.
std::string Generate(const std::string& rate, std::string& error);
// Every file into the folder; false (with a reason) at the first failure.
bool WriteAll(const std::string& folder, std::string& error);

} // namespace DrpFileGenerator
