#pragma once
// History report e-mails: the body files of a report entry, built from the
// history cache for the days of its report code, with summary and footer
// rows, as an HTML page, a text table, or a notice with a CSV attachment.
#include <QByteArray>

class clsEmailQData;

inline constexpr char ReportCsvFile[] = "\\Temp\\Report.csv";
inline constexpr char CsvNoticeLine[] = "Your alarm system report is attached as a CSV file.";

// Fills the history grid for the entry and writes \Temp\Html.tmp,
// \Temp\Html.txt or \Temp\Html.txt with \Temp\Report.csv. A failing step
// fails the caller's step (the entry stays queued and is built anew).
void BuildHistoryReport(const clsEmailQData& entry);

// The summary's system name: [GeneralSetup] CompanyName of the host's
// E_Main.Ini, else the edition title and " Graphics".
QByteArray ReportSystemName();
