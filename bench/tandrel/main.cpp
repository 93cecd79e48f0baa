// tandrel_storm: Tandrel under an input storm, under steady load and with
// every sync hanging, from a full node table of PXO nodes, against a
// minimal per-event server, with and without the host hand-over
// (bench/common runs the scenarios and writes the table).
#include "MinimalServer.h"
#include "NodeEvents.h"
#include "NodeFleet.h"
#include "PXO_NWM/PXONetManager.h"
#include "PXO_NWM/PXONodeStatus.h"
#include "PXO_NWM/PXONodeTable.h"
#include "PXO_NWM/PXOSettings.h"
#include "bench/common/BenchSubject.h"
#include "bench/common/RecordSink.h"
#include "common/Settings.h"
#include "platform/runtime/Paths.h"

namespace {

// Tandrel's limits relative to the minimal server, and its own.
constexpr double P99Factor = 3;
// Tandrel's own ceiling on peak resident memory in megabytes, checked without any ratio to a
// baseline.
constexpr double PeakRssLimitMb = 80;
// No node goes offline mid-run.
constexpr char LongNodeTimeOut[] = "3600";

// Node n at its bench address, every row of the table in use.
void writeNodeFile(int nodes)
{
    // The header row names the columns each node row fills: the node number, one column per octet
    // of its address, a location, and empty status and message fields, each row ending in CRLF.
    QByteArray content = NodeFileLine({"Node", "IP Address", "IP Address", "IP Address", "IP Address", "Location",
                                       "Status", "Messages"})
                         + "\r\n";
    // Rows run from node 1 so that row n carries NodeAddress(n), the address node n of the fleet
    // connects from.
    for (int node = 1; node <= nodes; ++node) {
        const QByteArrayList octets = bench::NodeAddress(node).toString().toLatin1().split('.');
        const QByteArray n = QByteArray::number(node);
        content += NodeFileLine({n, octets[0], octets[1], octets[2], octets[3], "Bench " + n, "", ""}) + "\r\n";
    }
    // Written in one atomic step, so a reader of the node file sees either the old table or the
    // whole new one.
    rt::WriteFileAtomically(rt::ResolvePath(PXONodeTable::NodeFile), content);
}

// Prepares the PXO settings and node table for a run on the given port with that many nodes.
void layOut(quint16 port, int nodes)
{
    WriteToIniFile("SetUp", "ZekAddress", "0", PXOSettingsFile);
    // Tandrel listens on the port the runner chose for this run.
    WriteToIniFile("Setup", "Port", QByteArray::number(port), PXOSettingsFile);
    WriteToIniFile("Setup", "NodeTimeOut", LongNodeTimeOut, PXOSettingsFile);
    WriteToIniFile("Setup", "Restart", "0", PXOSettingsFile);
    WriteToIniFile("Setup", "Debug", "0", PXOSettingsFile);
    writeNodeFile(nodes);
}

// Describes Tandrel to the shared runner: its program, files, scenarios and baselines, and the
// factories for its classifier, node fleet and baseline servers.
BenchSubject tandrel()
{
    BenchSubject s;
    s.tool = "tandrel_storm";
    s.name = "Tandrel";
    s.description = "Tandrel under an input storm, under steady load and with every sync hanging, from a full node "
                    "table, beside a minimal per-event server (with and without the host hand-over).";
    s.sendersWord = "nodes";
    // Both the default and the upper bound are the node table's row count, so a run with no count
    // given fills every row.
    s.defaultSenders = PXONodeTable::Rows;
    s.maxSenders = PXONodeTable::Rows;
    s.programPath = "PXO_NWM/Tandrel";
    s.resultsName = "tandrel.md";
    s.scenarios = {Scenario::Storm, Scenario::Steady, Scenario::Hang};
    s.baselines = {Server::Minimal, Server::Bare};
    s.typeCode = QByteArray::number(TandrelTypeCode);
    s.layOut = layOut;
    s.errorFile = "System/PXONWM.Err";
    s.transferPattern = "*.PXO";
    s.startedLine = "TCP v2 NWM NWM started";
    // A node's first frame reports it ONLINE at the next status pass.
    s.settleMs = PXONodeStatus::TickMs * PXONodeStatus::TicksPerPass + 1000;
    s.makeClassifier = bench::OrderedClassifier;
    // Each run gets a new NodeFleet of that many nodes, built over the runner's clock.
    s.makeFleet = [](int senders, const QElapsedTimer& clock) -> std::unique_ptr<SenderFleet> {
        return std::make_unique<NodeFleet>(senders, clock);
    };
    // Both baselines run the same MinimalServer; `which` only chooses the record sink it writes
    // the PXO records to.
    s.makeBaseline = [](Server which) -> std::unique_ptr<FrameServer> {
        return std::make_unique<MinimalServer>(MakeRecordSink(which, "PXO"));
    };
    // The copy of s taken here is made before checkTargets and notes are assigned, so
    // PeakRssTarget sees neither.
    s.checkTargets = [s](const QList<ScenarioResult>& results) {
        QList<TargetCheck> checks;
        for (const Scenario scenario : {Scenario::Storm, Scenario::Steady, Scenario::Hang})
            checks << AccountedTarget(results, scenario);
        // Latency against the minimal server, at P99Factor times its p99, is checked in Storm and
        // Steady only; Hang gets an accounting target alone.
        for (const Scenario scenario : {Scenario::Storm, Scenario::Steady})
            checks << LatencyTarget(results, scenario, P99Factor);
        // Peak memory over all the results must stay within PeakRssLimitMb.
        checks << PeakRssTarget(s, results, PeakRssLimitMb);
        return checks;
    };
    s.notes = {
        "minimal: the least a server must do per frame (find the node by the peer's address, decode the ONZ, append "
        "the host record to the current transfer file with one write, then, once one fdatasync per loop turn has "
        "made the turn's records safe, reply ACK with the frame's identifier) "
        "and the least hand-over the host files allow (a host poll takes the current file when it holds records, "
        "the next record starts a new file, the host's acknowledgement deletes the one taken), on the same event "
        "loop, polled by the same host; the ratios and targets are against it. bare: the same server appending to "
        "one file that no host takes (the baseline of earlier runs).",
        "events: node n sends from 127.0.1.n; its k-th event sets input k mod 128 + 1 in even rounds of 128 and "
        "clears it in odd ones. Input and state are all that reach the host, so the host matches each node's "
        "records to its events in sending order: a record out of that order counts as a duplicate (when it repeats "
        "one of the node's last 64 events) or else as the loss of the events it passes over."};
    return s;
}

} // namespace

// The process exits with whatever RunBenchmark returns for this subject.
int main(int argc, char* argv[]) { return RunBenchmark(tandrel(), argc, argv); }
