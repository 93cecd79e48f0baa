/*
 * Lays out a temporary program folder for one Brennor run: it points the runtime's program folder
 * at it, makes the Temp, Data and System subfolders, writes the settings and host files, and
 * writes node files for every module. After the run it reads back Brennor's error file and counts
 * the transfer files left in Temp.
 */
#include "BenchFolder.h"

#include "BenchEvents.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "common/HostStatusFiles.h"
#include "common/Settings.h"
#include "platform/runtime/Paths.h"

#include <QDir>
#include <QFile>
#include <QMap>

namespace {

// Key under which the host's channel file names channel 0.
constexpr char BrennorTypeCode[] = "702";
// The longest node time-out code (3600 s): no node goes offline mid-run.
constexpr char LongestTimeoutCode[] = "8";

} // namespace

BenchFolder::BenchFolder() : dir_(QDir::tempPath() + "/brennor_storm-XXXXXX") {}

void BenchFolder::LayOut(quint16 basePort, int modules)
{
    // Set before any file is written, so that the writes below go into this folder.
    rt::SetProgramFolder(Path());
    for (const char* folder : {"Temp", "Data", "System"})
        QDir(Path()).mkpath(folder);
    WriteToIniFile("SetUp", "BasePort", QByteArray::number(basePort), KVNSettingsFile);
    WriteToIniFile("SetUp", "Timeout", LongestTimeoutCode, KVNSettingsFile);
    WriteToIniFile("SetUp", "Debug", "0", KVNSettingsFile);
    // MaxNodes is never below 255: 10 modules give 255, 1000 give 1000.
    WriteToIniFile("Main", "MaxNodes", QByteArray::number(std::max(modules, 255)), KVNSettingsFile);
    WriteToIniFile("DDEChannel", BrennorTypeCode, "0", CurrentNwmFile);
    WriteToIniFile("ZEK1", "RunName", "ZEK1 Alarm Manager", IntercomFile);
    WriteToIniFile("Main", "OEMHandle", "0", "\\Oem.inf");
    writeNodeFiles(modules);
}

// Node files as Brennor itself leaves them after a run in which every
// module reported from this machine: whole sections, so that its start-up
// and its save passes rewrite only what really changes.
void BenchFolder::writeNodeFiles(int modules)
{
    // Sections are grouped by file name, so a file holding several nodes is written once and
    // whole.
    QMap<QByteArray, QByteArray> files;
    for (int node = 1; node <= modules; ++node) {
        const QByteArray n = QByteArray::number(node);
        // Use=-1 puts each node in use.
        files[KVN().GetKVNNodeFilename(node)] += "[" + n + "]\r\n"
                                                 "Use=-1\r\n"
                                                 "Site=Bench\r\n"
                                                 "NodeName=Bench " + n + "\r\n"
                                                 "NodeNumber=0\r\n"
                                                 "Type=" + bench::PanelType.toByteArray() + "\r\n"
                                                 "S=\r\n"
                                                 "I=0\r\n"
                                                 "RP=0\r\n"
                                                 "LastKnownIP=127.0.0.1\r\n"
                                                 "EnableEchoBack=0\r\n"
                                                 "LastRestart=\r\n";
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        rt::WriteFileAtomically(rt::ResolvePath(it.key()), it.value());
}

QByteArrayList BenchFolder::ErrorLines() const
{
    QFile file(Path() + "/System/KVNNWM.Err");
    // No error file yet gives an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = file.readAll().split('\n');
    // Drops empty lines and the bare "\r" lines that splitting CRLF text leaves; other lines keep
    // their trailing "\r".
    lines.removeAll(QByteArray());
    lines.removeAll(QByteArray("\r"));
    return lines;
}

int BenchFolder::LeftoverTransferFiles() const
{
    // Counts only plain files matching *.KVN.
    return int(QDir(Path() + "/Temp").entryList({"*.KVN"}, QDir::Files).size());
}
