/*
 * Keeps the error codes in one macro list and expands it twice, so that the constants used to
 * raise an error and the table used to describe it come from the same rows. The first expansion
 * defines a constant for each row in namespace KsErr; the second fills kKsErrorRows with the code,
 * the name as a string and the text. A compile-time walk over that table then stops the build if
 * the codes are out of order. Adding an error therefore means adding one row at its place in the
 * list and nothing below it. The list macro stays defined afterwards, so an including source can
 * expand it with a three-parameter macro of its own.
 */
#pragma once

// Every 32-bit error code the server raises, one row each: name, code, text.
// The texts are the server's own and stay exactly as they are, misspellings
// included; a row without a text is a code that is only ever raised with a text
// of its raiser, so VelRes::AddError of it reads "Unkown error.". Rows are in
// code order (checked below), which is also the order the table is filled in.
//
// How names are formed, so that a name can be guessed from a code's text:
// - A prefix for the family (the upper 16 bits, and for 0x8003 and 0x9001 the
//   range of the lower half):
//     0x8000 00xx Net         0x8000 10xx IpMgr       0x8001      Karvo
//     0x8002      Acct        0x8003 00xx Res         0x8003 101x Pci (101D, 101E DiskUsage)
//     0x8003 108x Usb         0x8003 10Cx RegAccess   0x8003 18xx KCom
//     0x8003 20xx Kernel      0x8003 30xx Startup     0x8003 40xx SwImage
//     0x8003 50xx Drp         0x8003 60xx ProbeFw     0x8004      Cc
//     0x8005      Raw         0x8006      Remote      0x9000      Box
//     0x9001 00xx Comm        0x9001 80xx UsbDev      0x9002      Cfg
//     0x9003      Hw          0x9004      Mmr         0x9005      Capture
//     0x9006      Session     0x9007      SysUpdate   0x9008      Folder
//     0x9009      File
// - Then the text's subject and what happened to it, in CamelCase: "Failed to
//   <verb> <thing>" becomes <Thing><Verb>Failed (RemoteFileOpenFailed), "Failed
//   to find <thing>" <Thing>NotFound; other texts keep their words in order.
//   Articles, "is", "the" and words the prefix already says are left out
//   ("command" under KCom, "USB" under Usb), misspellings are mended, and
//   Cfg, Info, Cmd, Msg, Hw and Sw shorten configuration, information, command,
//   message, hardware and software.
// - Where two texts are alike, the name says what tells the codes apart
//   (IpMgrCommunicateFailed / IpMgrNoReply).
// The sure way from a code to its name is to look the number up in this file.

#include <cstddef>
#include <cstdint>

// clang-format off
#define KS_ERROR_CODES(X) \
    /* Network configuration, network-interface file, IP address changes and peers */ \
    X(NetCfgReadFailed,                           0x80000001, "Failed to read network configuration file.") \
    X(NetCfgWriteFailed,                          0x80000002, "Failed to write network configuration file.") \
    X(NetIpCfgFileCreateFailed,                   0x80000003, "Failed to create the IP address configuration file.") \
    X(NetIpCfgFileExecuteFailed,                  0x80000004, "Failed to execute the IP address configuration file.") \
    X(NetNicsFileReadFailed,                      0x80000005, "File Nics.cfg could not be read.") \
    X(NetNicsFileFormatInvalid,                   0x80000006, "File Nics.cfg has an invalid format.") \
    X(NetIpAddressRetrieveFailed,                 0x80000007, "Failed to retrieve IP address from Karvo.") \
    X(NetIpAddressChangeFailed,                   0x80000008, "Failed to change IP address on Karvo.") \
    X(NetNicNotFound,                             0x80000009, "Failed to find the network interface on Karvo.") \
    X(NetGrpcStubAlreadyExists,                   0x8000000A, "Stub to gRPC server already exist..") \
    X(NetPortNotFound,                            0x8000000B, "Failed to find the port on Karvo.") \
    X(NetPeerInfoFormatInvalid,                   0x8000000C, "Invalid peer information format.") \
    X(NetPeerIpVersionUnsupported,                0x8000000D, "Peer had unsupported IP version.") \
    X(NetPeerIpAddressMalformed,                  0x8000000E, "Peer had as malformed IP address.") \
    X(NetClientNotConnected,                      0x8000000F, "Client is not conencted to anyKarvo.") \
    X(NetClientConnectedToSeveral,                0x80000010, "Client is conencted to more than one Karvo.") \
    X(NetConnectionUuidNotFound,                  0x80000011, "Network connection UUID not found.") \
    /* Network-settings service */ \
    X(IpMgrConnectFailed,                         0x80001001, "Failed to connect to the IP management engine.") \
    X(IpMgrCommunicateFailed,                     0x80001002, "Failed to communicate with IP management engine.") \
    X(IpMgrNoReply,                               0x80001003, "Failed to communicate with IP management engine.") \
    /* Server name and serial file; box connection state */ \
    X(KarvoNameAndSerialFileNotFound,             0x80010001, "Server name and serial number file not found.") \
    X(KarvoNameAndSerialFileCorrupted,            0x80010002, "Server name and serial number file is corrupted.") \
    X(KarvoRemoveWhileConnected,                  0x80010003, "A Karvo can not be removed when connected.") \
    X(KarvoConnectWhileOffline,                   0x80010004, "Unable to connect to a Karvo when offline.") \
    X(KarvoConnectWhileInaccessible,              0x80010005, "Unable to connect to a Karvo when not accessible.") \
    /* User accounts and credentials */ \
    X(AcctFileDeleteFailed,                       0x80020001, "Failed to delete current user account file.") \
    X(AcctBackupDeleteFailed,                     0x80020002, "Failed to delete user account backup file.") \
    X(AcctFileBackupFailed,                       0x80020003, "Failed to backup current user account file.") \
    X(AcctBackupRestoreFailed,                    0x80020004, "Failed to restore user account backup file.") \
    X(AcctFileOpenReadFailed,                     0x80020005, "Failed to open user account file in read mode.") \
    X(AcctFileOpenWriteFailed,                    0x80020006, "Failed to open user account file in write mode.") \
    X(AcctUnknownUserName,                        0x80020007, "Unknown username.") \
    X(AcctPasswordInvalid,                        0x80020008, "Password is invalid.") \
    X(AcctMaxConnectionsReached,                  0x80020009, "Maximum number of client connections reached.") \
    X(AcctUserNameExists,                         0x8002000A, "User name already exists.") \
    X(AcctAccountNotFound,                        0x8002000B, "User account doesn't exists.") \
    X(AcctHomeFolderCreateFailed,                 0x8002000C, "Failed to create home folder.") \
    X(AcctAddFailed,                              0x8002000D, "Failed to add user account.") \
    X(AcctEditFailed,                             0x8002000E, "Failed to edit user account.") \
    X(AcctDeleteFailed,                           0x8002000F, "Failed to delete user account.") \
    X(AcctPasswordChangeFailed,                   0x80020010, "Failed to change password for user account.") \
    X(AcctCredentialsFailed,                      0x80020011, "Failed credentials.") \
    X(AcctCallerNotConnected,                     0x80020012, nullptr /* refused: the calling client holds no user connection */) \
    X(AcctNotOwnConnection,                       0x80020013, nullptr /* refused: the connection belongs to another client */) \
    X(AcctAdministratorRequired,                  0x80020014, nullptr /* refused: the caller's connection lacks the administrator role */) \
    /* Resources: id file, capture units, links, sessions, project files, resource files, contexts */ \
    X(ResHwUnitMemoryOverallocated,               0x80030001, "Hardware unit memory overallocated.") \
    X(ResPciBoardScanFailed,                      0x80030002, "Failed to scan /dev folder for PCI boards.") \
    X(ResPciInterfaceInvalid,                     0x80030003, "The detected PCI interface is invalid.") \
    X(ResUuidFileSizeInvalid,                     0x80030004, "UUID file has an invalid size (not a multiple of 4 bytes).") \
    X(ResUuidFileReadFailed,                      0x80030005, "Failed to read UUID file.") \
    X(ResUuidFileWriteFailed,                     0x80030006, "Failed to write UUID file.") \
    X(ResUnusedUuidRemoved,                       0x80030007, "Trying to remove unused UUID.") \
    X(ResCaptureUnitOutOfRange,                   0x80030008, "Capture unit out of range on link segments.") \
    X(ResLinkUuidNotFoundForCaptureUnit,          0x80030009, "Link UUID not found for capture unit.") \
    X(ResSessionUuidInUse,                        0x8003000A, "User session UUID is already used.") \
    X(ResSessionUuidNotFound,                     0x8003000B, "User session UUID not found.") \
    X(ResCaptureUnitUuidNotFound,                 0x8003000C, "Capture unit UUID not found.") \
    X(ResLinkUuidNotFoundForCaptureUnitUuid,      0x8003000D, "Link UUID not found for capture unit uuid.") \
    X(ResCaptureUnitIndexAllocated,               0x8003000E, "Capture unit index already allocated.") \
    X(ResNoCaptureUnitIndexForSegment,            0x8003000F, "No capture unit index matching the link segment.") \
    X(ResSeveralCaptureUnitIndexesForSegment,     0x80030010, "More than one capture unit index matching the link segment.") \
    X(ResMemoryAllocateFailed,                    0x80030012, "Failed to allocate memory.") \
    X(ResLinkCreateFailed,                        0x80030013, "Failed to create link.") \
    X(ResLinkUpFailed,                            0x80030014, "Failed to acchieve a link-up.") \
    X(ResSessionCountCmdInvalid,                  0x80030015, "Session count command is invalid.") \
    X(ResGetSessionInfoCmdInvalid,                0x80030016, "Get session info command is invalid.") \
    X(ResSessionNotFound,                         0x80030017, "User session not found.") \
    X(ResLogicUnitNotFoundForSession,             0x80030018, "Logic unit not found for user session.") \
    X(ResSessionInUseByAnotherUser,               0x80030019, "Another user is already connected to the session.") \
    X(ResProjectFolderCreateFailed,               0x8003001A, "Failed create project folder.") \
    X(ResProjectFileOpenFailed,                   0x8003001B, "Failed to open project file.") \
    X(ResProjectFileWriteFailed,                  0x8003001C, "Failed to write project file.") \
    X(ResProjectFileReadFailed,                   0x8003001D, "Failed to read project file.") \
    X(ResLogicUnitsFileOpenWriteFailed,           0x8003001E, "Failed to open logic units file for write.") \
    X(ResLogicUnitsFileWriteFailed,               0x8003001F, "Failed to write to logic units file.") \
    X(ResLogicUnitsFileOpenReadFailed,            0x80030020, "Failed to open logic units file for read.") \
    X(ResLogicUnitsFileInvalid,                   0x80030021, "Logic units file is invalid.") \
    X(ResHwUnitsFileOpenWriteFailed,              0x80030022, "Failed to open hardware units file for write.") \
    X(ResHwUnitsFileWriteFailed,                  0x80030023, "Failed to write to hardware units file.") \
    X(ResHwUnitsFileOpenReadFailed,               0x80030024, "Failed to open hardware units file for read.") \
    X(ResHwUnitsFileInvalid,                      0x80030025, "Hardware units file is invalid.") \
    X(ResSessionsFileOpenWriteFailed,             0x80030026, "Failed to open user sessions file for write.") \
    X(ResSessionsFileWriteFailed,                 0x80030027, "Failed to write to user sessions file.") \
    X(ResSessionsFileInvalid,                     0x80030028, "User sessions file is invalid.") \
    X(ResSessionsFileOpenReadFailed,              0x80030029, "Failed to open user sessions file for read.") \
    X(ResTransceiverCountMismatch,                0x8003002A, "Transceiver count mismatch.") \
    X(ResUnitLinkNotFoundForLogicalUnit,          0x8003002B, "Unit link not found for logical unit.") \
    X(ResUnitLinkCfgNotFound,                     0x8003002C, "Failed to find unit link configuration.") \
    X(ResLogicalUnitMemoryReallocateFailed,       0x8003002D, "Failed to reallocate logical unit memory.") \
    X(ResKarvoConnectFailed,                      0x8003002E, "Failed to connect to the Karvo.") \
    X(ResKarvoDisconnectFailed,                   0x8003002F, "Failed to cleanly disconnect from the Karvo.") \
    X(ResSessionConnectFailed,                    0x80030030, "Failed to connect to session.") \
    X(ResSessionReconnectFailed,                  0x80030031, "Failed to reconnect to session.") \
    X(ResSessionDisconnectFailed,                 0x80030032, "Failed to cleanly disconnect from session.") \
    X(ResUsersInfoReadFailed,                     0x80030033, "Failed to read the users information.") \
    X(ResSessionsCountReadFailed,                 0x80030034, "Failed to read the sessions count.") \
    X(ResSessionsInfoReadFailed,                  0x80030035, "Failed to read sessions information.") \
    X(ResSessionInfoUpdateFailed,                 0x80030036, "Failed to update session information.") \
    X(ResProjectFileSendFailed,                   0x80030037, "Failed to send project file.") \
    X(ResMemoryAllocationChangeFailed,            0x80030038, "Failed to change the memory allocation.") \
    X(ResSessionNotInUse,                         0x80030039, "User session is nto used.") \
    X(ResContextNotFound,                         0x8003003A, "Failed to find context.") \
    X(ResCaptureUnitMemoryAllocationChangeFailed, 0x8003003B, "Failed to change the capture unit memory allocation.") \
    X(ResCaptureFifosExceeded,                    0x8003003C, "Capture FIFOs exceeded for unit link.") \
    X(ResUnitLinkMemoryExceeded,                  0x8003003D, "Unit link memory exceeded.") \
    X(ResContextExistsOnIbertCfg,                 0x8003003E, "A context already exists while sending an IBERT configuration command.") \
    X(ResContextExistsOnIbertControl,             0x8003003F, "A context already exists while sending an IBERT control command.") \
    X(ResContextExistsOnIbertStatus,              0x80030040, "A context already exists while sending an IBERT status command.") \
    X(ResNoContextForIbertState,                  0x80030041, "No context exists while receiving an IBERT state reply.") \
    X(ResCaptureUnitUuidNotFoundForLink,          0x80030042, "No capture unit UUID found for link UUID.") \
    X(ResNoContextForEyeScanStarted,              0x80030043, "No context exists while receiving an eye scan started reply.") \
    X(ResNoContextForEyeScanValue,                0x80030044, "No context exists while receiving an eye scan value.") \
    X(ResNewSessionUuidFailed,                    0x80030045, "Failed to get a new session UUID from Karvo.") \
    X(ResCfgFileDeleteFailed,                     0x80030046, "Failed to delete configuration file.") \
    X(ResProjectFileCloseFailed,                  0x80030047, "Failed to close project file.") \
    X(ResSessionUserNotAllowed,                   0x80030048, "The user is not allowed to use the session.") \
    X(ResProjectFileNameInvalid,                  0x80030049, "The project file name is not a plain file name.") \
    X(ResProjectFileRefused,                      0x8003004A, "Project file refused.") \
    /* PCIe boards, PCIe packets and disk usage */ \
    X(PciDevNodesReadFailed,                      0x80031011, "Failed to read drive nodes in /dev.") \
    X(PciClassNodesReadFailed,                    0x80031012, "Failed to read drive class nodes in /sys/class.") \
    X(PciClassNodesInvalid,                       0x80031013, "Class nodes in /sys/class are invalid.") \
    X(PciSlotsFileReadFailed,                     0x80031014, "Failed to read PCI slots file.") \
    X(PciSlotsFileCorrupted,                      0x80031015, "PCI slots file is corrupted.") \
    X(PciChannelNotFound,                         0x80031016, "Failed to find PCI chanel.") \
    X(PciKComInterfaceNotFound,                   0x80031017, "Failed to find KCom interface.") \
    X(PciDevicesEnumerateFailed,                  0x80031018, "Failed to enumerate PCI devices.") \
    X(PciHwUuidsSendFailed,                       0x80031019, "Failed to send hardware uuids to PCI devices.") \
    X(PciPacketHeaderSizeInvalid,                 0x8003101A, "PCI packet has an invalid header size.") \
    X(PciPacketPayloadSizeInvalid,                0x8003101B, "PCI packet has an invalid payload size.") \
    X(PciPacketTypeInvalid,                       0x8003101C, "PCI packet has an invalid type.") \
    X(DiskUsageCmdExecuteFailed,                  0x8003101D, "Failed to execute disk usage command.") \
    X(DiskUsageOutputInvalid,                     0x8003101E, "Disk usage command has an invalid output.") \
    /* USB probes, USB packets and hot-plug */ \
    X(UsbPacketTypeInvalid,                       0x80031081, "USB packet has an invalid type.") \
    X(UsbUnexpectedReply,                         0x80031082, "Unexpected USB reply.") \
    X(UsbMmrReadAddressMismatch,                  0x80031083, "The received MMR read address does not match the requested address.") \
    X(UsbUnhandledMsg,                            0x80031084, "Unhandled USB message.") \
    X(UsbDevicesEnumerateFailed,                  0x80031085, "Failed to enumerate USB devices.") \
    X(UsbCfgFileDeleteFailed,                     0x80031086, "Failed to delete USB configuration file.") \
    X(UsbCfgFileCopyFailed,                       0x80031087, "Failed to copy USB configuration file.") \
    X(UsbCfgFolderCreateFailed,                   0x80031088, "Failed to create USB configuration folder.") \
    X(UsbHotplugUnavailable,                      0x80031089, "USB hotplug is not available.") \
    X(UsbHotplugCallbackRegisterFailed,           0x8003108A, "Failed to register USB hotplug callback.") \
    /* Register-access commands of the probe's embedded hardware and of the hardware unit */ \
    X(RegAccessAddressOutOfRange,                 0x800310C1, "The register address does not fit the register-access command.") \
    X(RegAccessCountOutOfRange,                   0x800310C2, "The register count of the MMR access is out of range.") \
    X(RegAccessReplyLengthMismatch,               0x800310C3, "The register-access reply does not match the request's length.") \
    X(RegAccessDrpBatchFull,                      0x800310C4, "The DRP command batch is full.") \
    X(RegAccessTargetMissing,                     0x800310C5, "The register access names neither probe nor IP registers.") \
    X(RegAccessIpMboxMsgTooLong,                  0x800310C6, "The IP-mailbox message does not fit one packet.") \
    /* Sending KCom commands */ \
    X(KComLinkMemoryAllocationSendFailed,         0x80031801, "Failed to send link memory allocation command.") \
    X(KComUnitMemoryAllocationSendFailed,         0x80031802, "Failed to send unit memory allocation command.") \
    X(KComLinkMemoryReallocationSendFailed,       0x80031803, "Failed to send link memory reallocation command.") \
    X(KComCreateLinkSendFailed,                   0x80031804, "Failed to send create link command.") \
    X(KComDeleteLinkSendFailed,                   0x80031805, "Failed to send delete link command.") \
    X(KComCheckIpSendFailed,                      0x80031806, "Failed to send check ip command.") \
    X(KComCaptureCfgSendFailed,                   0x80031807, "Failed to send capture configuration command.") \
    X(KComCaptureStartSendFailed,                 0x80031808, "Failed to send capture start command.") \
    X(KComCaptureStopSendFailed,                  0x80031809, "Failed to send capture stop command.") \
    X(KComSamplesDownloadCfgSendFailed,           0x8003180A, "Failed to send samples download configuration command.") \
    X(KComSamplesDownloadStartSendFailed,         0x8003180B, "Failed to send samples download start command.") \
    X(KComSamplesDownloadStopSendFailed,          0x8003180C, "Failed to send samples download stop command.") \
    X(KComCaptureDeleteSendFailed,                0x8003180D, "Failed to send capture delete command.") \
    X(KComCaptureRangesSendFailed,                0x8003180E, "Failed to send capture ranges command.") \
    X(KComCaptureInfoRequestSendFailed,           0x8003180F, "Failed to send capture information request command.") \
    X(KComFunctionalModeSendFailed,               0x80031810, "Failed to send functional mode command.") \
    X(KComIbertSendFailed,                        0x80031811, "Failed to send IBERT command.") \
    /* Hardware kernel */ \
    X(KernelStartFailed,                          0x80032001, "The hardware kernel failed to start.") \
    X(KernelStateInvalid,                         0x80032002, "The hardware kernel is in an invalid state.") \
    /* Start-up configuration, FPGA firmware update, director and bootloader */ \
    X(StartupCfgReadFailed,                       0x80033001, "Failed to read system startup configuration file.") \
    X(StartupCfgCorrupted,                        0x80033002, "System startup configuration file is corrupted.") \
    X(StartupCfgInvalid,                          0x80033003, "System startup configuration file is invalid.") \
    X(StartupSwRevisionInvalid,                   0x80033004, "Invalid software revision.") \
    X(StartupFpgaFirmwareNotFound,                0x80033005, "FPGA firmware file not found.") \
    X(StartupTclFileWriteFailed,                  0x80033006, "Failed to write Tcl command file.") \
    X(StartupHwServerConnectFailed,               0x80033007, "Failed to connect to the Vivado hardware server.") \
    X(StartupHwTargetOpenFailed,                  0x80033008, "Failed to open hardware target.") \
    X(StartupBitFileAssignFailed,                 0x80033009, "Failed to assign bit file to PROGRAM.FILE.") \
    X(StartupDonePinReadFailed,                   0x8003300A, "Failed to read DONE_PIN property after FPGA configuration.") \
    X(StartupDonePinLow,                          0x8003300B, "Done pin remains low after FPGA configuration.") \
    X(StartupVivadoStartFailed,                   0x8003300C, "Failed to start Vivado.") \
    X(StartupFpgaUpdateUnknownError,              0x8003300D, "FPGA firmware update unkown error.") \
    X(StartupDirectorChannelCreateFailed,         0x8003300E, "Failed to create gRPC channel to Karvo director.") \
    X(StartupBootloaderError,                     0x8003300F, "Bootloader error.") \
    X(StartupBootloaderRestartTimeout,            0x80033010, "Bootloader restart timeout.") \
    /* Embedded-software image */ \
    X(SwImageFileOpenFailed,                      0x80034001, "Failed to open firmware file.") \
    X(SwImagePacketTooLarge,                      0x80034002, "The software update packet exceeds the maximum size.") \
    X(SwImageLineStartInvalid,                    0x80034003, "Invalid start of line..") \
    X(SwImageLineEndInvalid,                      0x80034004, "Invalid end of line.") \
    X(SwImageEmpty,                               0x80034005, "The software image is empty.") \
    X(SwImageRecordInvalid,                       0x80034006, "Invalid S-record.") \
    /* Transceiver DRP files */ \
    X(DrpFileReadFailed,                          0x80035001, "Failed to read DRP file.") \
    X(DrpFileCorrupted,                           0x80035002, "DRP file is corrupted.") \
    X(DrpFileUuidInvalid,                         0x80035003, "DRP file has invalid UUID.") \
    X(DrpFileTransceiverTypeInvalid,              0x80035004, "DRP file has invalid transceiver type.") \
    X(DrpFileLaneRateInvalid,                     0x80035005, "DRP file has invalid lane rate.") \
    /* Probe firmware */ \
    X(ProbeFwPageWriteFailed,                     0x80036001, "Probe firmware update : page write failed.") \
    /* Captures, sample-data files and raw data description */ \
    X(CcRangesReadFailed,                         0x80040001, "Failed to read capture ranges.") \
    X(CcUnitStateReadFailed,                      0x80040002, "Failed to read capture unit state.") \
    X(CcCaptureDeleteFailed,                      0x80040003, "Failed to delete cpature.") \
    X(CcNoValidLink,                              0x80040004, "No valid karvo link found.") \
    X(CcTempSdfDeleteFailed,                      0x80040005, "Failed to delete temporary sdf file.") \
    X(CcTempSdfRenameFailed,                      0x80040006, "Failed to rename temporary sdf file.") \
    X(CcSdfDeleteFailed,                          0x80040007, "Failed to delete sdf file.") \
    X(CcRawInfoWriteFailed,                       0x80040008, "Failed to write raw data info file.") \
    X(CcRawInfoReadFailed,                        0x80040009, "Failed to read raw data info file.") \
    X(CcRawInfoInvalid,                           0x8004000A, "Raw data info file is not valid.") \
    /* Raw sample data */ \
    X(RawOutputFolderCreateFailed,                0x80050001, "Failed to create output folder.") \
    X(RawPacketSizeInvalid,                       0x80050002, "Received data packet size has an invalid length.") \
    X(RawSampleFileOpenFailed,                    0x80050003, "Failed to open raw sample file.") \
    X(RawSampleFileSizeInvalid,                   0x80050004, "Invalid raw sample file size.") \
    X(RawSampleFileReadFailed,                    0x80050005, "Failed to read from raw sample file.") \
    X(RawPciBufferOverflow,                       0x80050006, "PCI data buffer overflow.") \
    X(RawTimingFileOpenFailed,                    0x80050007, "Failed to open raw timing file.") \
    X(RawTimingFileSizeInvalid,                   0x80050008, "Invalid raw timing file size.") \
    X(RawSdfWriteFailed,                          0x80050009, "Failed to write sample data file.") \
    /* Remote files */ \
    X(RemoteFileOpenFailed,                       0x80060001, "Failed to open remote file.") \
    X(RemoteFileCloseFailed,                      0x80060002, "Failed to close remote file.") \
    X(RemoteFileNotFound,                         0x80060003, "Remote file not found.") \
    X(RemoteFileDeleteFailed,                     0x80060004, "Failed to delete remote file.") \
    X(RemoteFileOpenCheckFailed,                  0x80060005, "Failed to check if a remote file is open.") \
    X(RemoteFileAlreadyOpen,                      0x80060006, "Remote file is already open.") \
    X(RemoteFileNotOpen,                          0x80060007, "Remote file is not open.") \
    X(RemoteFileReadFailed,                       0x80060008, "Failed to read data from remote file.") \
    X(RemoteFileWriteFailed,                      0x80060009, "Failed to write data to remote file.") \
    X(RemoteFileMapFailed,                        0x8006000A, "Failed to map remote file to memory.") \
    X(RemoteAbsolutePathUnsupported,              0x8006000B, "Absolute paths are not supported on the Karvo.") \
    X(RemotePathPrefixError,                      0x8006000C, "Path prefix error.") \
    X(RemoteFileSizeReadFailed,                   0x8006000D, "Failed to read remote file size.") \
    X(RemoteFileExistsCheckFailed,                0x8006000E, "Failed to check if remote file exists.") \
    X(RemotePathNotFound,                         0x8006000F, "Path not found.") \
    X(RemoteFolderDeleteFailed,                   0x80060010, "Failed to delete remote folder.") \
    /* Box, engines, interrupt channels and version */ \
    X(BoxSerialNotFound,                          0x90000001, "Karvo matching serial number could not be found.") \
    X(BoxConnectFailed,                           0x90000002, "Unable to connect to Karvo.") \
    X(BoxNoEngineForClient,                       0x90000003, "The Karvo has no server engine matching the client.") \
    X(BoxNoNicForAddress,                         0x90000004, "The Karvo has no NIC matching the IP address.") \
    X(BoxAllIrqChannelsUsed,                      0x90000005, "All IRQ channels from Karvo to Client are used.") \
    X(BoxIrqChannelNotFound,                      0x90000006, "No IRQ channel found for IP address and UDP port.") \
    X(BoxVersionReadFailed,                       0x90000007, "Failed to read the Karvo version.") \
    X(BoxVersionApiMissing,                       0x90000008, "Karvo version API not implemented on the Karvo.") \
    X(BoxVersionMismatch,                         0x90000009, "Karvo version is not mathing the Karvo Client version.") \
    /* Network, gRPC, ping, restart and reboot */ \
    X(CommNetworkError,                           0x90010001, "Network communication error.") \
    X(CommGrpcMaxSizeExceeded,                    0x90010002, "gRPC maximum transfer size exceeded.") \
    X(CommGrpcChannelCreateFailed,                0x90010003, "Failed to create gRPC channel.") \
    X(CommPingFailed,                             0x90010004, "Failed to ping the Karvo.") \
    X(CommSoftwareRestartFailed,                  0x90010005, "Failed to restart the Karvo software.") \
    X(CommRebootFailed,                           0x90010006, "Failed to reboot the Karvo.") \
    /* USB device access */ \
    X(UsbDevNotFound,                             0x90018001, "No USB device found.") \
    X(UsbDevOpenFailed,                           0x90018002, "Failed to open USB device.") \
    X(UsbDevSuspendTimeoutSetFailed,              0x90018003, "Failed to set USB device suspend timeout.") \
    X(UsbDevNotOpen,                              0x90018004, "USB device is not open.") \
    X(UsbDevWriteFailed,                          0x90018005, "Failed to write to the USB device.") \
    X(UsbDevWriteLengthFailed,                    0x90018006, "Failed to write the requested length to the USB device.") \
    X(UsbDevReadFailed,                           0x90018007, "Failed to read form the USB device.") \
    X(UsbDevReadLengthFailed,                     0x90018008, "Failed to read the requested length from the USB device.") \
    X(UsbDevMsgCallbackSetFailed,                 0x90018009, "Failed to set message callback.") \
    X(UsbDevReadTimedOut,                         0x9001800A, "Read form the USB device timedout.") \
    X(UsbDevStreamPipeSetFailed,                  0x9001800B, nullptr /* the FT600 stream-pipe set-up failed */) \
    X(UsbDevOverlappedModeSetFailed,              0x9001800C, "Failed to set USB overlapped mode.") \
    X(UsbDevPipeTimeoutSetFailed,                 0x9001800D, "Failed to set USB pipe timeout.") \
    X(UsbDevPipeAbortFailed,                      0x9001800E, "Failed to abort USB pipe.") \
    X(UsbDevDataReadFailed,                       0x9001800F, "Failed to read data form the USB device.") \
    X(UsbDevDataReadLengthFailed,                 0x90018010, "Failed to read the requested data length from the USB device.") \
    X(UsbDevDataReadTimedOut,                     0x90018011, "Read data form the USB device timed out.") \
    X(UsbDevAccessFailed,                         0x90018012, "USB access failed with an error.") \
    /* Configuration and memory configuration files */ \
    X(CfgFileOpenWriteFailed,                     0x90020001, "Configuration file failed to open for write.") \
    X(CfgFileOpenReadFailed,                      0x90020002, "Configuration file failed to open for read.") \
    X(CfgMemoryFileOpenWriteFailed,               0x90020003, "Failed to open memory configuration file for write.") \
    X(CfgMemoryFileWriteFailed,                   0x90020004, "Failed to write to memory configuration file.") \
    X(CfgMemoryFileOpenReadFailed,                0x90020005, "Failed to open memory configuration file for read.") \
    X(CfgMemoryFileInvalid,                       0x90020006, "Memory configuration file is invalid.") \
    X(CfgMemoryFileMismatch,                      0x90020007, "Memory configuration file mismatch.") \
    /* PCIe driver */ \
    X(HwPcieDriverStartFailed,                    0x90030001, "Failed to start the PCIe driver.") \
    X(HwUnitReplyTimeout,                         0x90030002, "Hardware unit didn't reply in time.") \
    X(HwPciUnsupportedOnWindows,                  0x90030003, "PCI is not supported on Windows.") \
    X(HwPcieBoardReadFailed,                      0x90030004, "Failed to read from the PCIe board.") \
    X(HwPcieBoardWriteFailed,                     0x90030005, "Failed to write to the PCIe board.") \
    X(HwPcieBoardRegisterAccessFailed,            0x90030006, "Failed to access a register of the PCIe board.") \
    X(HwPcieBoardReadStopped,                     0x90030007, "Reading from the PCIe board was stopped.") \
    X(HwPcieBoardNotOpen,                         0x90030008, "The PCIe board is not open.") \
    /* Register access */ \
    X(MmrAccessFailed,                            0x90040001, "MMR access failed.") \
    /* Capture */ \
    X(CaptureCfgInvalid,                          0x90050001, "Invalid capture configuration.") \
    X(CaptureAlreadyRunning,                      0x90050002, "A capture is already running.") \
    X(CaptureNotRunning,                          0x90050003, "No capture is running.") \
    X(CaptureSamplesFileAlreadyOpen,              0x90050004, "Samples file is already open.") \
    X(CaptureSamplesFileNotOpen,                  0x90050005, "Samples file is not open.") \
    X(CaptureSamplesFileDeleteFailed,             0x90050006, "Failed to delete samples file.") \
    X(CaptureSamplesFileOpenFailed,               0x90050007, "Failed to open samples file.") \
    X(CaptureSamplesWriteFailed,                  0x90050008, "Failed to write samples to file.") \
    X(CaptureCfgWriteFailed,                      0x90050009, "Failed to write the capture configuration.") \
    X(CaptureCfgReadFailed,                       0x9005000A, "Failed to read the capture configuration.") \
    X(CaptureStartFailed,                         0x9005000B, "Failed to start capture.") \
    X(CaptureStopFailed,                          0x9005000C, "Failed to stop capture.") \
    X(CaptureDeleteFailed,                        0x9005000D, "Failed to delete capture.") \
    X(CaptureStateReadFailed,                     0x9005000E, "Failed to read capture state.") \
    X(CaptureDownloadFailed,                      0x9005000F, "Failed to start or stop the samples download.") \
    X(CaptureEncodingStopFailed,                  0x90050010, "Failed to stop the encoding.") \
    /* Sessions */ \
    X(SessionCountReadFailed,                     0x90060001, "Failed read the number of sessions from the karvo.") \
    X(SessionInfoReadFailed,                      0x90060002, "Failed read the session information from the karvo.") \
    /* System update */ \
    X(SysUpdateFileNotFound,                      0x90070001, "System update file not found.") \
    X(SysUpdateFileUnreadable,                    0x90070002, "System update file is not readable.") \
    X(SysUpdateFileCorrupted,                     0x90070003, "System update file is corrupted.") \
    X(SysUpdateFileInvalid,                       0x90070004, "Invalid system update file.") \
    X(SysUpdateFailed,                            0x90070005, "System update failed.") \
    /* Folders */ \
    X(FolderCreateFailed,                         0x90080001, "Failed to create folder.") \
    /* Remote folders, downloads, buses and file streams */ \
    X(FileFolderInfoReadFailed,                   0x90090001, "Failed to read remote folder information.") \
    X(FileDownloadFailed,                         0x90090002, "Failed to download file.") \
    X(FileDownloadAbortFailed,                    0x90090003, "Failed to abort file download.") \
    X(FileDeleteFailed,                           0x90090004, "Failed to delete file.") \
    X(FileBusExpandFailed,                        0x90090005, "Failed to expand bus.") \
    X(FileBusCreateFailed,                        0x90090006, "Failed to create bus.") \
    X(FileBusSwapFailed,                          0x90090007, "Failed to swap bus.") \
    X(FileStreamFailed,                           0x90090008, "Failed to stream file.") \
    X(FileStreamAbortFailed,                      0x90090009, "Failed to abort file stream.")
// clang-format on

namespace KsErr {
// Takes the first two arguments of a row and drops the text, so a row with nullptr yields a
// constant like the others. X(NetCfgReadFailed, 0x80000001, "...") becomes "constexpr uint32_t
// NetCfgReadFailed = 0x80000001;". Such a constant has internal linkage, so many sources can
// include the header without clashing definitions. The type must stay unsigned: these codes have
// the top bit set and would not fit a signed 32-bit integer. Using the same name in two rows
// defines one constant twice and does not compile.
#define KS_ERROR_CODE_CONSTANT(name, code, text) constexpr uint32_t name = code;
// The whole list is one logical line, which sets rules for editing it. Each row but the last ends
// in a backslash with nothing after it, so appending a row means giving the former last row a
// backslash too. Comments between rows must use the slash-star form: lines are joined before
// comments are removed, so a double-slash comment would swallow all the rows after it. Commas
// within a quoted text are harmless, but one outside quotes would split the row into too many
// arguments. A compiler may report a mistake in a row at this line, where the list is expanded.
KS_ERROR_CODES(KS_ERROR_CODE_CONSTANT)
#undef KS_ERROR_CODE_CONSTANT
} // namespace KsErr

// One row of the lookup table. It is a plain aggregate without constructors, so the braces in
// KS_ERROR_CODE_ROW fill the members strictly in the order they are declared here. Change both
// together: name and text have the same type, so exchanging just those two would still compile and
// silently put names where texts belong. The pointers refer to string literals, which live as long
// as the program and must not be freed or written to.
struct KsErrorRow
{
    // The key of the table, different in each row. The values have gaps, for instance from
    // 0x80030010 straight to 0x80030012, and jump from one family to the next, so a row's position
    // cannot be worked out from its code; a lookup has to search. Since the rows ascend, a binary
    // search works as well as a linear one. No row has the code 0, as the list starts at
    // 0x80000001.
    uint32_t code;
    // Spelled exactly like the constant but without the namespace: KsErr::UsbDevNotFound has
    // "UsbDevNotFound" here. It is never null, so it can still identify a row that has no text.
    // Renaming a row changes the constant and this string together, which matters to anything that
    // stores or compares the string.
    const char* name;
    // Test this for null before printing it or building a string from it; the row of
    // AcctCallerNotConnected, for one, has none. A text also does not identify its row: 0x80001002
    // and 0x80001003 carry the same words, so a search must go by code or by name.
    const char* text; // null: no text in the table
};

// Turns a row into one brace initialiser followed by a comma: AcctCallerNotConnected becomes
// {0x80020012, "AcctCallerNotConnected", nullptr}, and the comma left after the last row is
// allowed in an initialiser list. The # operator makes the string from the name as written in the
// row, so the two cannot drift apart. The braces also guard the code's width: a constant that does
// not fit 32 bits, such as one with a ninth hex digit, is a narrowing conversion and is rejected
// here, whereas the plain "=" of the constants would cut it off, at best with a warning.
#define KS_ERROR_CODE_ROW(name, code, text) {code, #name, text},
// The length is left to the compiler, so there is no count to update when a row is added. Being
// inline, the table is one object shared by all the sources that include the header, rather than a
// copy in each; this needs C++17. It also means that all parts of one program must be built from
// the same list, so rebuild the sources that include it after changing a row. The contents are
// fixed at compile time, so the table can already be read while other global objects are being
// constructed.
inline constexpr KsErrorRow kKsErrorRows[] = {KS_ERROR_CODES(KS_ERROR_CODE_ROW)};
#undef KS_ERROR_CODE_ROW

// Compares each row with the one before it. That is enough for the whole table: if each code is
// greater than its predecessor, it is greater than all earlier ones, so no code can occur twice
// even far apart. The function must remain constexpr and use only what the compiler can evaluate,
// because its result is needed in the static_assert. The table has to be defined above it for the
// same reason.
constexpr bool KsErrorRowsAscending()
{
    // Starts at 1 because each step looks back at row i - 1. The division of the two sizes gives
    // the number of rows, and works only because kKsErrorRows is seen here as an array; through a
    // pointer it would give a wrong count. With three rows, i takes the values 1 and 2, which
    // makes two comparisons.
    for (std::size_t i = 1; i < sizeof(kKsErrorRows) / sizeof(kKsErrorRows[0]); ++i) {
        // Equal codes fail as well as falling ones, and this is what enforces uniqueness. Between
        // 0x80030010 and 0x80030012 a new row 0x80030011 passes both comparisons. Placed one row
        // later it fails, since 0x80030012 is not below 0x80030011. The full 32 bits are compared
        // as one number, so the family blocks must ascend too: a 0x9001 row cannot stand before
        // the last 0x9000 row.
        if (kKsErrorRows[i - 1].code >= kKsErrorRows[i].code)
            return false;
    }
    // Reached only when no neighbouring pair failed. A table of a single row would get here
    // without any comparison and count as ordered.
    return true;
}
// Runs wherever the header is included, so a misplaced or repeated code stops the build of each
// such source instead of showing up as a failed lookup at run time. The message does not name the
// row; compare the codes next to the rows changed last. Only order and uniqueness of the codes are
// covered. A code placed under the wrong family comment passes as long as it ascends, and so does
// a text repeated from another row, while a repeated name is already stopped by the constants in
// KsErr.
static_assert(KsErrorRowsAscending(), "error codes must be unique and in ascending order");
