#pragma once
// The small INI files shared with the host: the identity file
// \Temp\Current.Nwm, the intercom file \Temp\Intercom.Zek, the brand file
// \Oem.inf and the host's demonstration inputs \Temp\Demo.tmp.
#include <QByteArray>

class ReportingGuard;

inline constexpr char CurrentNwmFile[] = "\\Temp\\Current.Nwm";
inline constexpr char IntercomFile[] = "\\Temp\\Intercom.Zek";
// The host leaves this file while it shuts down; the programs that watch
// for it end themselves and never delete it.
inline constexpr char HostShutdownFlag[] = "\\Temp\\co49430.qgf";

// The current date and time as the host files carry it.
QByteArray NowAsDateText();

// OemHandle from \Oem.inf [Main] OEMHandle (default 0).
void ReadOemHandle();

// The program's identity in its section of \Temp\Current.Nwm.
void PassNWMDataToZEK1();
// Blanks the 25 status pairs of the program's section.
void ClearStatusInfo();
// The next status pair: key <n>A = label, <n>B = value.
void AddStatusInfoPair(const QByteArray& label, const QByteArray& value);
// Start-up: blanks the status pairs, then adds the date of the host support
// library ("NWM DLL File Date"), which is linked into the program: the
// program file's.
void WriteStatusInfo();
// The program's identity, start and status in its section of the host
// files, then "VQ7:NWMOFFSET" so that the host reads them: at start-up, and
// again under the channel the host assigns after it. `statusInfo` is the
// program's status step (WriteStatusInfo; Maivel's ClearStatusInfo).
void AnnounceToHost(const ReportingGuard& step, void (*statusInfo)());
// Start-up notes: Current.Nwm Startup, then Intercom.Zek Started and RunName.
void WriteStartupTime();
void WriteIntercomStart();
// Intercom.Zek LostDDE: when host contact was lost.
void WriteLostContactTime();
// The host program's name, Intercom.Zek [ZEK1] RunName ("" when missing).
QByteArray ReadHostRunName();

// The inputs of \Temp\Demo.tmp written to the host as events.
void EchoDemoInputs();
