#pragma once

// The capture road on one taken-up session of a RoadClient, as a user's tool drives it: the
// project file and the link, the capture unit's features and ranges, a capture configured
// with an action list, run to its end and handed over as the samples file, which is
// downloaded, has buses made in it and is exported to VCD and CSV; everything the client gets
// back is compared with the simulated probe's pattern. One instance per session: two roads
// may run at once from two threads.

#include "capture/CaptureStateCode.h"
#include "e2e/PatternCheck.h"
#include "e2e/RoadClient.h"
#include "platform/probe/SimPattern.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// The action list the road writes beside its samples file: the walking one's bits (ids 2..5)
// into one bus (id 7), and the random bus (id 6) into its bits (ids 8..11).
extern const char* const kActionList;
// The signals of a samples file of the probes the capture requests name, encoded with that
// action list.
std::vector<ExpectedSignal> EncodedSignals();
// The CaptureState codes a client saw, each new one once, come in the order of a capture's
// life and end with its end.
void CheckCaptureStates(const std::vector<CaptureStateCode>& seen);
// Asks for a capture's state every 10 ms until done holds for an answer or timeoutMs have
// passed, and returns the last answer; each new state code of a successful answer is added
// to seen.
zelGrpc::CaptureStateReply
PollCaptureState(const std::function<zelGrpc::CaptureStateReply()>& ask,
                 const std::function<bool(const zelGrpc::CaptureStateReply&)>& done, int timeoutMs,
                 std::vector<CaptureStateCode>& seen);

struct CaptureRoadSettings
{
    CaptureShape shape;
    // What the probed signals carry: by default the simulated probe's own pattern.
    SimPattern pattern = DefaultPattern();
    // The samples file's name in the session's target folder.
    std::string samplesName = "road.sdf";
    // A folder of this machine where the downloads go.
    QString localFolder;
    // The project file asks for a bit-error test design: its link goes into diagnostic mode
    // (IBERT and eye scans) and does not come up for captures.
    bool ibertMode = false;

    static SimPattern DefaultPattern();
};

class CaptureRoad
{
public:
    CaptureRoad(RoadClient& client, CaptureRoadSettings settings);

    void SendProjectFile();
    // IpLinkState up and IpInfo received for the logical unit.
    void LinkUp();
    void CaptureFeatures();
    void CaptureRanges();
    // The action list beside the samples file, then SetCaptureConfig.
    void SetCaptureConfig();
    void CaptureStart();
    // CaptureState until the capture is over, its codes in the order of its life.
    void WaitForCaptureEnd();
    void DeleteCapture();
    // DownloadFile of the samples file, inflated and checked sample by sample.
    void DownloadSamplesFile();
    // The three bus RPCs on the samples file, checked in a fresh download.
    void ManipulateBuses();
    void ExportVcd();
    void ExportCsv();

    // The whole road in the order above, for callers with no step of their own between.
    void Run();
    // Another capture on the same session and link, of another shape into another samples
    // file: configured, run to its end, handed over, downloaded and checked.
    void CaptureAgain(const CaptureShape& shape, const std::string& samplesName);

    // Removes the files the road's captures and exports left in the session's target folder;
    // no export leaves a folder of its own there.
    void RemoveFiles();

    // The client path of a file of the session's target folder.
    std::string ClientPath(const std::string& name) const;
    // A whole DownloadFile stream, inflated; the download's own failure makes a gtest failure.
    QByteArray Download(const std::string& clientPath);
    // The signals the samples file holds at this point of the road.
    const std::vector<ExpectedSignal>& Signals() const { return fileSignals; }
    const std::vector<CaptureStateCode>& StatesSeen() const { return seen; }

private:
    zelGrpc::CaptureStateReply State();
    void WriteRemoteFile(const std::string& clientPath, const QByteArray& bytes);
    QString Export(zelGrpc::SdfExportRequest::FileFormat format, QByteArray& text);
    Stub& Unit();

    RoadClient& client;
    CaptureRoadSettings settings;
    std::vector<ExpectedSignal> fileSignals;
    std::vector<CaptureStateCode> seen;    // each new CaptureState code, in order
    std::string outputFolder;              // as CaptureState names it
    std::vector<std::string> samplesNames; // every samples file the road made, in order
    size_t messagesBefore = 0;             // hardware-unit messages received before the capture started
    size_t linkUpsBefore = 0;              // IpLinkState up of the logical unit before the project file
};

} // namespace e2e
