/*
 * Keeps every table status in one macro list and expands it twice, so that the constants used by
 * producers and the rows used for looking up a severity, name or text cannot drift apart. The
 * first expansion makes one constant per row inside the namespace, the second one array element
 * per row. A check evaluated by the compiler then walks the array and stops the build if the codes
 * are not strictly ascending. To add, change or remove a status, edit its row in the list; nothing
 * below it needs to be touched.
 */
#pragma once

// The probe software's status codes, one row each: name, code, table severity,
// text. A status is 32 bits: Ok, a code of this table, FreeTextInfo, or
// TransferFailed for a link transfer that failed. The texts are what the server
// shows, exactly so, misspellings included. Rows are in code order (checked
// below); the upper 16 bits name the family, whose texts open with a tag such
// as "<LINK>:: ".
//
// How names are formed: the tag in CamelCase (LINK Link, HMBOX Hmbox, IPACCESS
// IpAccess, HWIDROM HwIdRom, MEMWCTL MemWCtl, H2C_DISP H2cDisp, ...), then the
// text's subject and what happened to it, as short as still tells the rows of
// the tag apart: "Failed"/"NotFound"/"Mismatch"/"Timeout" where the text says
// so, misspellings mended, Cfg, Msg, Hw, Mbox and Sys shortening configuration,
// message, hardware, mailbox and system. The catch-all is UnexpectedError. The
// sure way from a code to its name is to look the number up in this file.

#include "kcom/StatusSeverity.h"

#include <cstddef>
#include <cstdint>

// clang-format off
#define PROBE_STATUS_CODES(X) \
    X(LinkMaxLinksReached,               0xF0010000, Error,    "<LINK>:: Link not created. Maximum number of links created in the probe reached. Try to delete unused links.") \
    X(LinkTooManyChannels,               0xF0010001, Error,    "<LINK>:: Link not created. Number of channels associated to the link exceeds the number of channels available in the probe.") \
    X(LinkNoChannelDefined,              0xF0010003, Error,    "<LINK>:: Link not created. Link configuration has no channel defined. At least one channel is required.") \
    X(LinkChannelAlreadyAssigned,        0xF0010005, Error,    "<LINK>:: Link not created. Channel already assigned to another link") \
    X(LinkBitRateIncompatible,           0xF0010006, Error,    "<LINK>:: Link not created. Requested bit rates of at least one channel is incompatible with probe capability or current configuration.") \
    X(LinkNotCreatedChannelNotFound,     0xF0010007, Error,    "<LINK>:: Link not created. Channel not found in probe.") \
    X(LinkBitRateQpllMismatch,           0xF0010008, Warning,  "<LINK>:: Requested channel bit rates do not match current QPLL configuration. QPLL is shared with at least one other link.") \
    X(LinkBitRateNotImplementable,       0xF0010009, Warning,  "<LINK>:: Requested channel bit rates can not be implemented in current probe.") \
    X(LinkSyncCablesNotPlugged,          0xF001000A, Error,    "<LINK>:: Unable to synchronize link as some cables are not plugged.") \
    X(LinkSyncAborted,                   0xF001000B, Error,    "<LINK>:: Link synchronisation aborted. Check for errors reported from transceiver channels") \
    X(LinkBerTestFailed,                 0xF001000C, Error,    "<LINK>:: Link quality issue. BER test failed. Link disabled.") \
    X(LinkIndexNotFound,                 0xF001000D, Error,    "<LINK>:: Link index not found.") \
    X(LinkBlockedNoSequencer,            0xF001000E, Critical, "<LINK>:: Link blocked. No more channel sequencer available. System restart required.") \
    X(LinkMemorySegmentNotFound,         0xF001000F, Error,    "<LINK>:: Unable to find memory segment allocated to link.") \
    X(LinkSynchronisedAndEnabled,        0xF0010010, Info,     "<LINK>:: Link synchronised and enabled.") \
    X(LinkIpCfgRomReadFailed,            0xF0010011, Error,    "<LINK>:: IP configuration ROM read access failure.") \
    X(LinkSyncRestarted,                 0xF0010012, Warning,  "<LINK>:: Link synchronisation restarted due to previous event(s).") \
    X(LinkUnknownEvent,                  0xF0010013, Error,    "<LINK>:: Unknown event sent to the link. Unable to handle event. Event discarded.") \
    X(LinkErrorFlagsClearDuringCapture,  0xF0010014, Error,    "<LINK>:: Unable to clear pending error flags while a capture is active.") \
    X(LinkDisabled,                      0xF0010015, Error,    "<LINK>:: Link disabled. Not ready to communicate/capture.") \
    X(LinkIpUuidMismatch,                0xF0010016, Error,    "<LINK>:: Not all channels within the link report the same IP UUID. Cabling or link definition issue.") \
    X(LinkIpUuidCompareIncomplete,       0xF0010017, Warning,  "<LINK>:: Unable to complete comparision of channel's Ip UUID due to previous error.") \
    X(LinkCfgErrorRestarting,            0xF0010018, Error,    "<LINK>:: Link configuration error detected. Restarting configuration process.") \
    X(LinkCreationFailed,                0xF0010019, Error,    "<LINK>:: Link creation failed. Error detected during link configuration.") \
    X(LinkIpEcoReadFailed,               0xF001001A, Error,    "<LINK>:: Read access of IP ECO registers failed.") \
    X(LinkIpEcoStatus,                   0xF001001B, Info,     "<LINK>:: IP ECO status registers.") \
    X(LinkChannelNotFound,               0xF001001C, Critical, "<LINK>:: Channel not found in probe.") \
    X(LinkNotEnoughChannels,             0xF001001D, Warning,  "<LINK>:: Not enough channels to create link.") \
    X(LinkChannelGroupUnusable,          0xF001001E, Warning,  "<LINK>:: Channel group can not be used to create link.") \
    X(LinkNoValidChannelGroup,           0xF001001F, Error,    "<LINK>:: No valid group of channels found to create link.") \
    X(LinkCablesNotPlugged,              0xF0010020, Warning,  "<LINK>:: Cable are not plugged.") \
    X(LinkChannelGroupSelected,          0xF0010021, Warning,  "<LINK>:: Group of transceiver channels selected.") \
    X(QuadQpllParamsNotFound,            0xF0020000, Warning,  "<QUAD>:: Unable to find QPLL parameters to generate requested bit rates based on probe reference clock(s) frequency.") \
    X(QuadIndexNotFound,                 0xF0020001, Warning,  "<QUAD>:: Specified QUAD index not found in probe.") \
    X(QuadChannelNotFound,               0xF0020002, Warning,  "<QUAD>:: specified channel not found in current QUAD.") \
    X(QpllNoVcoRange,                    0xF0030000, Warning,  "<QPLL>:: No valid QPLL VCO range found to generate requested bit rates.") \
    X(QpllVcoOutOfTolerance,             0xF0030001, Warning,  "<QPLL>:: VCO frequency is out of tolerance margin. Unable to find QPLL parameters to generate requested bit rates.") \
    X(QpllOutputDividerOutOfRange,       0xF0030002, Warning,  "<QPLL>:: Unable to generate requested bit rate. Output divider out of range.") \
    X(QpllNotLocked,                     0xF0030004, Warning,  "<QPLL>:: QPLL not locked. QPLL has been configured but does not lock defore end of locking time period.") \
    X(QpllNotConfigured,                 0xF0030005, Warning,  "<QPLL>:: QPLL is not configured. Restarting link configuration.") \
    X(QpllSdmDataTimeout,                0xF0030006, Critical, "<QPLL>:: SDMxDATA configuration timed out. QPLL fractional part not configured.") \
    X(PlatformTimerCfgMismatch,          0xF0040000, Critical, "<PLATFORM>:: Timer selftest failure. Configuration mismatch.") \
    X(PlatformTimerLoadRegWriteFailed,   0xF0040001, Critical, "<PLATFORM>:: Timer selftest failure. Unable to write load register.") \
    X(PlatformTimerLoadFailed,           0xF0040002, Critical, "<PLATFORM>:: Timer selftest failure. Unable to load timer.") \
    X(PlatformTimerEventMissing,         0xF0040003, Critical, "<PLATFORM>:: Timer selftest failure. Timer event not received.") \
    X(XcvrAlignTimeout,                  0xF0050000, Info,     "<XCVR>:: Timeout. Unable to align transceiver channel. Still trying...") \
    X(XcvrTxBitRateOutOfTolerance,       0xF0050001, Error,    "<XCVR>:: Measured bit rate of transceiver TX channel is out of tolerance range. Link configuration restarted...") \
    X(XcvrRxBitRateOutOfTolerance,       0xF0050002, Error,    "<XCVR>:: Measured bit rate of transceiver RX channel is out of tolerance range.") \
    X(XcvrTxUsrClkSlow,                  0xF0050003, Error,    "<XCVR>:: User interface clock of transceiver TX channel too slow or stopped.") \
    X(XcvrRxUsrClkSlow,                  0xF0050004, Error,    "<XCVR>:: User interface clock of transceiver RX channel too slow or stopped.") \
    X(XcvrChannelInitFailed,             0xF0050005, Error,    "<XCVR>:: Channel initialisation failure. Power cycle the probe. Contact support if problem persist.") \
    X(XcvrNoIpUuid,                      0xF0050006, Error,    "<XCVR>:: Timeout. Upstream aligned but no valid UUID received from IP. Verify if IP revision is not out dated.") \
    X(XcvrIpStaysInSyncMode,             0xF0050007, Info,     "<XCVR>:: Timeout. Synchronisation completed but IP remains in synchronisation mode after STOP. Reset IP/target and restart link synchronisation.") \
    X(XcvrUuidRequestedWhileInvalid,     0xF0050008, Error,    "<XCVR>:: UUID Requested while its valid bit is asserted low.") \
    X(XcvrBerTestFailed,                 0xF0050009, Error,    "<XCVR>:: Link did not passed the BER test. Link is not usable") \
    X(RxChDecoderError,                  0xF005000A, Error,    "<RXCH>:: Error event(s) detected in the RX decoder.") \
    X(TxChUsrClkOutOfTolerance,          0xF005000B, Error,    "<TXCH>:: Channel configuration issue. UsrClk out of tolerance range.") \
    X(MonitorClockIndexOutOfRange,       0xF0060000, Error,    "<MONITOR>:: Requested clock index is out of range. Unable to measure clock frequency.") \
    X(MonitorClockStopped,               0xF0060001, Warning,  "<MONITOR>:: Measured clock frequency is below 1 kHz or clock is stopped.") \
    X(MonitorClockOutOfTolerance,        0xF0060002, Error,    "<MONITOR>:: Measured clock frequency is out of tolerance.") \
    X(PlatformHwFailure,                 0xF0070000, Critical, "<PLATFORM>:: Hardware failure detected. Power cycle the probe. Contact support if problem persists.") \
    X(PlatformMmrAccessFailed,           0xF0070001, Critical, "<PLATFORM>:: Access to memory mapped register failed.") \
    X(PlatformSysClockMismatch,          0xF0070002, Critical, "<PLATFORM>:: System clock frequency mismatch. Platform initialisation failure.") \
    X(PlatformCageTypeUndefined,         0xF0070003, Critical, "<PLATFORM>:: Undefined cage type. Platform initialisation failure.") \
    X(PlatformCageUnitIndexUndefined,    0xF0070004, Critical, "<PLATFORM>:: Cage setup trying to access undefined unit index. Platform initialisation failure.") \
    X(PlatformCageChannelIndexUndefined, 0xF0070005, Critical, "<PLATFORM>:: Cage setup trying to access undefined channel index. Platform initialisation failure.") \
    X(PlatformCageTypeMismatch,          0xF0070006, Critical, "<PLATFORM>:: Cage type mismatch between HW and event handler configurations.") \
    X(PlatformUuidCountMismatch,         0xF0070008, Critical, "<PLATFORM>:: Number of UUID received does not match number of probe units.") \
    X(PlatformMboxSelfTestFailed,        0xF0080000, Critical, "<PLATFORM>:: Mailbox selftest completed with error(s).") \
    X(PlatformMboxNotInitialised,        0xF0080001, Critical, "<PLATFORM>:: Mailbox not intialised.") \
    X(PlatformMboxWriteFailed,           0xF0080002, Critical, "<PLATFORM>:: Write access to mailbox failed.") \
    X(PlatformMboxReadFailed,            0xF0080003, Critical, "<PLATFORM>:: Read access from mailbox failed.") \
    X(PlatformMboxCorrupted,             0xF0080005, Error,    "<PLATFORM>:: Internal communication error. Mailbox corrupted. Message/command discarded.") \
    X(PlatformMboxEmptyRead,             0xF0080006, Error,    "<PLATFORM>:: Read access requested from an empty mailbox. Possible message/command lost.") \
    X(PlatformMboxTooManyBytes,          0xF0080007, Error,    "<PLATFORM>:: Mailbox communication error. Too many bytes to send. Message/command discarded.") \
    X(HmboxLoopbackMismatch,             0xF0090000, Error,    "<HMBOX>:: Loopback test failed. Message content mismatch.") \
    X(HmboxNotInitialised,               0xF0090001, Critical, "<HMBOX>:: Mailbox not intialised.") \
    X(HmboxSendRetriesExhausted,         0xF0090002, Critical, "<HMBOX>:: Maximum send retry count reached. Tx mailbox has been reset.") \
    X(HmboxUnknownMsgType,               0xF0090003, Error,    "<HMBOX>:: Discard message of unknown type.") \
    X(HmboxDiscardedOnMboxError,         0xF0090004, Error,    "<HMBOX>:: Discard message to host due to MBOX error.") \
    X(HmboxIncompleteWord,               0xF0090005, Error,    "<HMBOX>:: Incomplete word received in H2C buffer (less than 64-b).") \
    X(HmboxBadSeqNr,                     0xF0090006, Error,    "<HMBOX>:: H2C buffer received packet with incorrect sequence number.") \
    X(HmboxMsgTooLong,                   0xF0090007, Error,    "<HMBOX>:: Microblaze message length exceeds max C2H buffer size.") \
    X(ImboxLoopbackMismatch,             0xF00A0000, Error,    "<IMBOX>:: Loopback test failed. Message content mismatch.") \
    X(ImboxNotInitialised,               0xF00A0001, Critical, "<IMBOX>:: Mailbox not intialised.") \
    X(ImboxBadIndex,                     0xF00A0002, Critical, "<IMBOX>:: Received message with incorrect index.") \
    X(ImboxUnknownMsgType,               0xF00A0003, Critical, "<IMBOX>:: Discard message of unknown type.") \
    X(IpAccessReplyTimeout,              0xF00B0001, Error,    "<IPACCESS>:: No access reply received form IP within timeout period.") \
    X(IpAccessBusy,                      0xF00B0002, Critical, "<IPACCESS>:: IP register access busy.") \
    X(IpAccessUnknownRegister,           0xF00B0003, Critical, "<IPACCESS>:: Register access requested to unknown or access-limited IP register.") \
    X(IpAccessUnknownLink,               0xF00B0005, Error,    "<IPACCESS>:: Access Discarded. Access requested to an unknown link ID.") \
    X(IpAccessLinkNotAligned,            0xF00B0006, Error,    "<IPACCESS>:: Access Discarded. Access requested to a link NOT aligned.") \
    X(IpAccessUnknownMsgType,            0xF00B0007, Error,    "<IPACCESS>:: Message received with unknown type.") \
    X(IpAccessProtocolError,             0xF00B0008, Error,    "<IPACCESS>:: Protocol error detected by IP receiver.") \
    X(IpAccessCrcError,                  0xF00B0009, Error,    "<IPACCESS>:: IP received a message with CRC error. Message discarded.") \
    X(IpAccessIpUnknownMsgType,          0xF00B000A, Error,    "<IPACCESS>:: IP received a message with unknwown type. Message discared.") \
    X(IpAccessRxOverflow,                0xF00B000B, Error,    "<IPACCESS>:: IP RX message buffer overflow.") \
    X(IpAccessTxBufferError,             0xF00B000C, Error,    "<IPACCESS>:: IP TX message buffer error.") \
    X(IpAccessUnexpectedMsg,             0xF00B000D, Error,    "<IPACCESS>:: Unexpected IP message received. Message discarded.") \
    X(IpAccessUnknownErrorSource,        0xF00B000E, Error,    "<IPACCESS>:: Received error message from IP with unknown error source.") \
    X(IpAccessCaptureMemoryOverflow,     0xF00B000F, Error,    "<IPACCESS>:: Overflow detected in IP capture memory.") \
    X(HwIdRomInvalidWord,                0xF00C0001, Critical, "<HWIDROM>:: ID ROM received invalid data word from HW.") \
    X(HwIdRomNoData,                     0xF00C0002, Critical, "<HWIDROM>:: No valid data found in ROM.") \
    X(HwIdRomFormatUnknown,              0xF00C0003, Critical, "<HWIDROM>:: Encoding format not recognised.") \
    X(HwIdRomContentError,               0xF00C0004, Critical, "<HWIDROM>:: Error detected in ROM content.") \
    X(HwIdRomLengthMismatch,             0xF00C0005, Critical, "<HWIDROM>:: ROM length does not match config length.") \
    X(MmrWriteUnknownAddress,            0xF00D0001, Warning,  "<MMR>:: Write to unknown address or read only register.") \
    X(MmrReadUnknownAddress,             0xF00D0002, Warning,  "<MMR>:: Read from unknown address or write only register.") \
    X(EventHdlrDecoding,                 0xF00E0000, Info,     "<EVENTHDLR>:: Decoding received events.") \
    X(EventHdlrCageWarningWithoutEvent,  0xF00E0001, Warning,  "<EVENTHDLR>:: Cage warning bit asserted but no event found.") \
    X(EventHdlrCablePlugged,             0xF00E0002, Info,     "<EVENTHDLR>:: Cable plugged.") \
    X(EventHdlrCableUnplugged,           0xF00E0003, Warning,  "<EVENTHDLR>:: Cable unplugged.") \
    X(EventHdlrSourceNotFound,           0xF00E0004, Error,    "<EVENTHDLR>:: Event source not found.") \
    X(EventHdlrErrorFlagsUnhandled,      0xF00F0001, Error,    "<EVENTHDLR>:: Some error flags have no handler routine. Error Masked.") \
    X(EventHdlrWarningFlagsUnhandled,    0xF00F0002, Error,    "<EVENTHDLR>:: Some warning flags have no handler routine. Warning Masked.") \
    X(EventHdlrUnitEventsUnhandled,      0xF00F0003, Error,    "<EVENTHDLR>:: Some unit events have no handler routine. Event masked.") \
    X(EventHdlrSourceUnidentified,       0xF00F0004, Error,    "<EVENTHDLR>:: An event has been detected but the source has not been identified.") \
    X(MemWCtlNoSequencer,                0xF0100001, Error,    "<MEMWCTL>:: No more sequencer available. Unable to configure channel sequencing.") \
    X(MemWCtlHwError,                    0xF0100002, Error,    "<MEMWCTL>:: Unexpected HW error. Memory controller reset required.") \
    X(MemCFifoAllocateFailed,            0xF0100003, Error,    "<MEMCFIFO>:: Capture FIFO allocation failed. No more FIFO available.") \
    X(MemCFifoCfgIdNotFound,             0xF0100004, Error,    "<MEMCFIFO>:: Requested capture FIFO configuration ID not found.") \
    X(MemCFifoNotConfigured,             0xF0100005, Error,    "<MEMCFIFO>:: Requested capture FIFO not configured.") \
    X(MemWCtlDoneNotStarted,             0xF0100006, Warning,  "<MEMWCTL>:: Capture DONE status requested for a capture that has not been started.") \
    X(MemWCtlTooFewCaptures,             0xF0100007, Error,    "<MEMWCTL>:: Capture completed but number of stored capture is lower than expected.") \
    X(MemCFifoErrorFlags,                0xF0100008, Error,    "<MEMCFIFO>:: Error flag(s) asserted in capture unit FIFO.") \
    X(MemCtlDdr4CalibrationFailed,       0xF0100009, Critical, "<MEMCTL>:: Critical hardware failure. DDR4 memory calibration failed.") \
    X(MemCtlNoSequencerMonitor,          0xF010000A, Error,    "<MEMCTL>:: No more sequencer monitor available. Unable to configure link.") \
    X(MemCtlAxiWriteFailed,              0xF010000B, Error,    "<MEMCTL>:: AXI write access failed.") \
    X(MemCtlAxiReadFailed,               0xF010000C, Error,    "<MEMCTL>:: AXI read access failed.") \
    X(MemWCtlAxiLengthMismatch,          0xF010000D, Error,    "<MEMWCTL>:: Mistmacth between AXI write access length and amount of data transferred.") \
    X(MemRCtlInfoFifoOverflow,           0xF010000E, Error,    "<MEMRCTL>:: Information FIFO overflow in the CU FIFO read controller.") \
    X(MemRCtlClusterPointOutOfRange,     0xF010000F, Error,    "<MEMRCTL>:: Cluster point out of range in CU FIFO read controller.") \
    X(CaptureLinkNotFound,               0xF0110001, Error,    "<CAPTURE>:: Capture aborted. Requested link not found.") \
    X(CaptureIpClockNotToggling,         0xF0110002, Error,    "<CAPTURE>:: Capture aborted. IP sampling clock not toggling.") \
    X(CaptureLinkDown,                   0xF0110003, Error,    "<CAPTURE>:: Capture aborted. Transceiver link to IP is down.") \
    X(CaptureIpCfgFailed,                0xF0110004, Error,    "<CAPTURE>:: Capture aborted. IP configuration failure.") \
    X(CaptureDuplicateUuid,              0xF0110005, Error,    "<CAPTURE>:: Capture aborted. Duplicated capture UUID.") \
    X(CaptureUuidNotFound,               0xF0110006, Error,    "<CAPTURE>:: Requested capture UUID not found.") \
    X(CaptureIpActionFailed,             0xF0110007, Error,    "<CAPTURE>:: IP action failed due to previous error(s).") \
    X(CaptureUnknownIpAction,            0xF0110008, Error,    "<CAPTURE>:: Unknown IP action recevied.") \
    X(CaptureCfgNotLoaded,               0xF0110009, Error,    "<CAPTURE>:: Capture not started. Capture configuration not loaded in IP.") \
    X(CaptureNothingToStop,              0xF011000A, Warning,  "<CAPTURE>:: IP is not capturing. Nothing to stop.") \
    X(CaptureNotReadyToUpload,           0xF011000B, Warning,  "<CAPTURE>:: Capture is not ready to upload samples.") \
    X(CaptureIpMemoryOverflow,           0xF011000C, Error,    "<CAPTURE>:: Overflow detected in IP local memory during capture. Capture aborted.") \
    X(CaptureNothingToUpload,            0xF011000D, Error,    "<CAPTURE>:: Nothing to upload. Capture terminated without any complete capture.") \
    X(CaptureStateUndefined,             0xF011000E, Error,    "<CAPTURE>:: Capture status request failed. Undefined state.") \
    X(CaptureStorageTimeout,             0xF011000F, Error,    "<CAPTURE>:: Capture storage aborted due to timeout. Completion flag not received from IP.") \
    X(CaptureUploadNotConfigured,        0xF0110010, Warning,  "<CAPTURE>:: Upload start received but upload not configured. Upload request ignored.") \
    X(CaptureUploadAborted,              0xF0110011, Error,    "<CAPTURE>:: Upload aborted due to error event from read controller.") \
    X(CaptureIpClockTooFast,             0xF0110012, Error,    "<CAPTURE>:: Capture aborted. IP sampling clock too fast.") \
    X(CaptureUnknownIpType,              0xF0110013, Critical, "<CAPTURE>:: Unknown IP type specified in command parameters.") \
    X(SysInfoUnitIndexOutOfRange,        0xF0120001, Error,    "<SYSINFO>:: Requested probe unit index out of range.") \
    X(UnitNoLinkHandler,                 0xF0140001, Error,    "<UNIT>:: No more link handler available.") \
    X(LnkHdlrAlignTimeout,               0xF0150001, Error,    "<LNKHDLR>:: Link alignment timeout error.") \
    X(IpRomUnavailable,                  0xF0160001, Error,    "<IPROM>:: IP identification ROM content not available.") \
    X(Mem2DmaUnknownError,               0xF0170000, Error,    "<MEM2DMA>:: Error detected with unknown origin.") \
    X(Mem2DmaFifoOverflow,               0xF0170001, Error,    "<MEM2DMA>:: FIFO overflow.") \
    X(IbertLinkNotFound,                 0xF0180000, Error,    "<IBERT>:: Link index not found. IBERT command ignored.") \
    X(IbertDiagnosticModeOff,            0xF0180001, Error,    "<IBERT>:: Diagnostic mode not enbaled. IBERT command ignored.") \
    X(PrbsGeneratorAlreadyStopped,       0xF0180002, Warning,  "<PRBS>:: PRBS generator already stopped.") \
    X(PrbsCheckerAlreadyStopped,         0xF0180003, Warning,  "<PRBS>:: PRBS checker already stopped.") \
    X(IbertChannelNotFound,              0xF0180004, Error,    "<IBERT>:: Requested channel ID not found. IBERT configuration aborted.") \
    X(OpModeLinkNotFound,                0xF0190000, Error,    "<OPMODE>:: Link index not found. Unable to change operating mode.") \
    X(EyeScanLinkNotFound,               0xF0190001, Error,    "<EYESCAN>:: Link index not found. Unable to create eye scan.") \
    X(EyeScanNoneForLink,                0xF0190002, Error,    "<EYESCAN>:: No eye scan found for the provided link ID.") \
    X(EyeScanNoneForChannel,             0xF0190003, Error,    "<EYESCAN>:: No eye scan found for the provided channel ID.") \
    X(EyeScanDeleteFailed,               0xF0190004, Error,    "<EYESCAN>:: Eye scan delete failure. No eye scan found for the provided channel ID.") \
    X(EyeScanAlreadyRunning,             0xF0190005, Error,    "<EYESCAN>:: Eye scan start failed. An eye scan is already running.") \
    X(H2cDispUnknownInterpreter,         0xF01A0000, Error,    "<H2C_DISP>:: Host packet discarded due to unknown target interpreter.") \
    X(ChGrpChannelNotFound,              0xF01B0000, Warning,  "<CHGRP>:: Channel not found. Unable to remove it from the group.") \
    X(FlashNotReady,                     0xF01C0000, Error,    "<FLASH>:: Flash memory device not ready. Contact manufacturer for repair.") \
    X(FlashManufacturerIdMismatch,       0xF01C0001, Error,    "<FLASH>:: Manufacturer ID mismatch.") \
    X(FlashMemoryTypeMismatch,           0xF01C0002, Error,    "<FLASH>:: Memory type mismatch.") \
    X(FlashDensityMismatch,              0xF01C0003, Error,    "<FLASH>:: Device density mismatch.") \
    X(FlashUnknownSection,               0xF01C0004, Error,    "<FLASH>:: Access to an unknown memory section.") \
    X(FlashPageTooLarge,                 0xF01C0005, Error,    "<FLASH>:: Exceeding maximum page size.") \
    X(FlashPageMisaligned,               0xF01C0006, Error,    "<FLASH>:: Page not correctly aligned.") \
    X(FlashPageDiscontinuity,            0xF01C0007, Error,    "<FLASH>:: Page discontiuity detected. Some data may be lost.") \
    X(FlashNoDevice,                     0xF01C0008, Error,    "<FLASH>:: No flash device found in the system.") \
    X(FlashPageProgramDiscarded,         0xF01C0009, Error,    "<FLASH>:: Page program command discarded.") \
    X(FlashDeviceFailure,                0xF01C000A, Error,    "<FLASH>:: Command failed due to flash memory device failure.") \
    X(FlashRestrictedSection,            0xF01C000B, Error,    "<FLASH>:: Command aborted. Trying to access restricted memory section.") \
    X(FlashErrorAddress,                 0xF01C000C, Warning,  "<FLASH>:: Flash address where the error occured.") \
    X(FlashReadbackMismatch,             0xF01C000D, Error,    "<FLASH>:: Flash programming error. Readback data mismatch.") \
    X(FlashUnknownCmd,                   0xF01C000E, Error,    "<FLASH>:: Unknown command discarded.") \
    X(FlashCmdsDiscarded,                0xF01C000F, Warning,  "<FLASH>:: Due to previous error, commands have been discarded.") \
    X(InterpBusyFlushed,                 0xF01D0000, Warning,  "<INTERP>:: Command packet handler busy. Handler flushed.") \
    X(InterpStillBusy,                   0xF01D0001, Error,    "<INTERP>:: Command packet handler still busy. Aborting command.") \
    X(InterpTimeout,                     0xF01D0002, Error,    "<INTERP>:: Command packet processing not completed before timeout period.") \
    X(InterpFifoOverflow,                0xF01D0003, Error,    "<INTERP>:: Overflow in command packet FIFO. Command aborted.") \
    X(InterpUnknownIndex,                0xF01D0004, Error,    "<INTERP>:: Unknown command interpreter index. Command discarded.") \
    X(FeaturesNoParams,                  0xF01E0000, Error,    "<FEATURES>:: No parameter values available in RAM. Firmware corrupted.") \
    X(FeaturesLengthMismatch,            0xF01E0001, Error,    "<FEATURES>:: Parameter length mismatch. Firmware corrupted.") \
    X(FeaturesRevisionMismatch,          0xF01E0002, Error,    "<FEATURES>:: Parameter encoding revision mismatch. Unable to decode.") \
    X(UnexpectedError,                   0xFFFF0000, Error,    "Unexpected error condition encountered.")
// clang-format on

namespace ProbeStatus {
// Zero stands for success, which is why callers can test a returned code with != 0, as
// Platform::PostInit does with its self-tests. The three constants written out here have no row,
// so a search of the array does not find them and a lookup must deal with them separately. Their
// values lie outside the range of the rows, which runs from 0xF0010000 to 0xFFFF0000. The order
// check covers rows only, so a further constant added here by hand has to be compared with the
// table by eye.
constexpr uint32_t Ok = 0;
// -1 of a link callback.
constexpr uint32_t TransferFailed = 0xFFFFFFFF;
// Producers use this code for texts they compose themselves; it is not in the
// table and always reaches the server as information with the text unchanged.
constexpr uint32_t FreeTextInfo = 0xF0000001;

// Uses only the first two of the four columns, but must accept all four because every row passes
// them. The row of LinkIndexNotFound becomes: constexpr uint32_t LinkIndexNotFound = 0xF001000D.
// The semicolon belongs to the macro, since the list puts nothing between its rows. A name used
// twice fails to compile here as a redefinition, whereas a code used twice passes this step and is
// caught only by the check at the end.
#define PROBE_STATUS_CODE_CONSTANT(name, code, severity, text) constexpr uint32_t name = code;
// All table codes have the top bit set, which matters where they travel through a signed type.
// Platform::Init keeps its code in an int: PlatformSysClockMismatch, 0xF0070002, is held there as
// -267976702 and becomes 0xF0070002 again when cast back to uint32_t. Such a value may therefore
// be compared with 0 for equality, but a test for greater than 0 would miss every failure.
PROBE_STATUS_CODES(PROBE_STATUS_CODE_CONSTANT)
#undef PROBE_STATUS_CODE_CONSTANT
} // namespace ProbeStatus

// One row of the table as data. The members are filled by position from the braces of the row
// macro, so their order here and the order there must be changed together. Note that it differs
// from the column order of the list, where the name comes first. Swapping name and text in only
// one of the two places would still compile, because both are plain character pointers, and would
// show identifiers where the texts belong.
struct StatusCodeEntry
{
    // The key of the row and the value the array is sorted by. The lower 16 bits number the status
    // within its family: 0xF0100009 is entry 9 of family 0xF010. Family and text tag do not map
    // one to one. The PLATFORM tag appears in the families 0xF004, 0xF007 and 0xF008, while family
    // 0xF005 holds texts tagged XCVR, RXCH and TXCH. Code that sorts or filters by family should
    // therefore use the number and not the tag.
    uint32_t code;
    // The severity listed for the code, which need not be that of a given message. A producer
    // passes its own severity when it adds a message: MemEventHandler::Run adds EventHdlrDecoding
    // as Critical although its row says Info, and AxiStatus adds MemCtlAxiReadFailed as Critical
    // although its row says Error. Changing a row's severity therefore does not change what
    // HasCritical finds in such results.
    StatusSeverity severity;
    // The identifier of the constant as text, made from the same token, so the two are spelled
    // alike. Renaming a row changes this string as well as the constant, which affects whatever
    // prints or compares it. It points to a string literal, which lives as long as the program and
    // must not be freed or written to.
    const char* name;
    // The fixed part of what is shown for the status, again a string literal that nobody owns or
    // frees. Values that vary, such as a register address or the leftover flags, do not belong
    // here: producers hand them over as a separate detail string when they add the message. Most
    // rows open with a family tag, but the text of UnexpectedError has none, so code that splits
    // off the tag must cope with its absence.
    const char* text;
};

// Builds the braces of one array element. The severity column is a bare word that is put behind
// StatusSeverity::, so Error becomes StatusSeverity::Error and a word that is no member of the
// enumeration stops the build. The # turns the name into a string literal. The comma at the end
// separates the rows, and the one left after the last row is allowed in an initialiser list.
// Undefining the macro afterwards keeps the helper from leaking into the files that include this
// header.
#define PROBE_STATUS_CODE_ROW(name, code, severity, text) {code, StatusSeverity::severity, #name, text},
// inline makes all source files that include this header share one array; with constexpr alone
// each would have its own copy. The length follows from the number of rows and needs no upkeep.
// Because the rows are sorted by code, a lookup may use a binary search. It must not compute an
// index from a code, as the numbering has gaps: the third row, index 2, has the code 0xF0010003,
// because 0xF0010002 is not in use.
inline constexpr StatusCodeEntry kStatusCodeEntries[] = {PROBE_STATUS_CODES(PROBE_STATUS_CODE_ROW)};
#undef PROBE_STATUS_CODE_ROW

// Compares each row with the one before it. That is enough for the whole table: if every
// neighbouring pair is strictly ascending, then any earlier code is smaller than any later one,
// and no code can occur twice even in rows far apart. Being constexpr, it can be evaluated by the
// compiler in the assertion below and then costs nothing when the program runs.
constexpr bool StatusCodeEntriesAscending()
{
    // Starts at 1 because the body looks back to i - 1; starting at 0 would read in front of the
    // array. Dividing the size of the array by the size of one element gives the number of rows,
    // so the bound follows the list by itself. A table with a single row has no pair to compare
    // and counts as ascending.
    for (std::size_t i = 1; i < sizeof(kStatusCodeEntries) / sizeof(kStatusCodeEntries[0]); ++i) {
        // Equal codes are rejected along with falling ones, which is what makes the codes unique.
        // The pair 0xF0010001 and 0xF0010003 passes, since gaps are allowed. A row 0xF0010002
        // placed behind 0xF0010003 fails, and so does a second 0xF0010003. The comparison is
        // unsigned, so the set top bit of the codes does not disturb the order.
        if (kStatusCodeEntries[i - 1].code >= kStatusCodeEntries[i].code)
            return false;
    }
    // Reached only when no pair broke the order, as the first bad pair ends the loop with false.
    return true;
}
// Stops the build in each source file that includes this header, so a misplaced row cannot reach a
// running probe. The message does not say which row is wrong; look first at the row added or moved
// last and at its two neighbours. The assertion looks at the numbers only. Whether a text carries
// the right tag, a severity fits or a name follows the naming rules is not checked, and neither is
// a change of an existing code that happens to keep the order.
static_assert(StatusCodeEntriesAscending(), "status codes must be unique and in ascending order");
