/*
 * Supplies the title and page text of Maivel's help as fixed strings. Nothing here reads settings
 * or files, so each default, bound and file name the page states is only text. It changes only
 * when someone edits it here. MaivelWindows.cpp stores both results in the shared form hooks,
 * which the help window is built from. Each call returns the same text, and the page is built once
 * at compile time by QStringLiteral.
 */
#include "EML_NWM/windows/MaivelHelp.h"

// The help window's caption, paired with the page below in the same hooks.
QString MaivelHelpTitle() { return QStringLiteral("Maivel Help"); }

// A rich-text page of HTML tags the help window can show. Because it is a raw literal, the Windows
// paths keep their single backslashes and the quoted host commands need no escapes. The literal
// ends at the first close-parenthesis followed by a double quote, so the text must never hold that
// pair. Text such as ("MTX:") is fine, because there the quote comes before the parenthesis.
QString MaivelHelpPage()
{
    // Angle brackets that must show as text, as in &lt;title&gt; and &lt;day&gt;, are written as
    // entities. A bare < would be taken for the start of a tag and vanish from the page.
    return QStringLiteral(R"(<h1>Maivel</h1>
<p>Maivel is the e-mail network manager of the ZEK1 alarm manager. It runs
beside the host without a window of its own and sends each alarm event the
host passes to it as an e-mail to the routing groups whose filter the event
passes.</p>
<ul>
<li>The host sends each event as "EMX:" and its fields. Every group in use
whose filter passes gets one e-mail: the first valid address is To, the
others Cc (or Bcc). The same event text again within the repeat time is
refused.</li>
<li>The queue is kept in <code>Temp\EmailQ.dat</code> after every change, so
e-mails not yet sent survive the program's end.</li>
<li>Every 2 s the oldest e-mail waiting is sent to the SMTP server (STARTTLS
and log-in as set up). An e-mail counts as sent only when the server took it;
one the server refuses for good is logged and dropped.</li>
<li>When no mail has gone for the SMTP time-out (no e-mail taken by the
server, and no log-in with nothing waiting), whatever holds it back, the host
gets the input "SMTP Connection Failure"; the next mail to go clears it. The
e-mails stay queued.</li>
</ul>

<h2>Settings: DAVUdi.ini in the program folder</h2>
<table border="1" cellpadding="3">
<tr><th>Key</th><th>Default</th><th>Meaning</th></tr>
<tr><td>[SetUp] ZekAddress</td><td>0</td><td>node number of the SMTP failure input, 0 to 2047</td></tr>
<tr><td>[SetUp] Debug</td><td>0</td><td>write the debug log and the mail trace</td></tr>
<tr><td>[Email] SMTPServer, SMTPPort</td><td>, 25</td><td>the mail server</td></tr>
<tr><td>[Email] LoginName, Password</td><td></td><td>the log-in; the password is stored sealed</td></tr>
<tr><td>[Email] From</td><td></td><td>the sender address</td></tr>
<tr><td>[Email] SMTPAuthorisation, TLSPrivacy</td><td>1, 1</td><td>log in; STARTTLS</td></tr>
<tr><td>[Email] TrustedCAFile</td><td></td><td>certificates trusted for STARTTLS; empty: the system's</td></tr>
<tr><td>[Email] Multiple</td><td>0</td><td>repeat suppression in seconds, 0 to 30</td></tr>
<tr><td>[Email] MaxQSize</td><td>64</td><td>e-mails kept waiting, 8 to 256</td></tr>
<tr><td>[Email] SmtpTimeout</td><td>5</td><td>minutes without success before the host is told, 2 to 30</td></tr>
<tr><td>[Email] Footer</td><td></td><td>a last line under every e-mail and report</td></tr>
<tr><td>[Email] GridLines, AddClassification</td><td>1, 0</td><td>history reports: grid lines; the node text after each reference</td></tr>
</table>
<p>Routing groups are kept in <code>EmailDat\Email.Dat</code> (names) and
<code>EmailDat\Email.001</code> to <code>Email.128</code> (filter, options and
up to 24 addresses). A value that cannot be read keeps its default, or the
nearest bound, and leaves a line in the error file.</p>

<h2>History reports</h2>
<p>The host asks for a report with a record of its command file ("MTX:"):
action 11 with report code 701 (yesterday's events) or 702 (today's and those
of the N days before, N in the record's second parameter). The first
parameter names the routing group, 0 every group; a third parameter other than
0 asks for the report as a CSV file.</p>
<p>Each group in use (named, enabled, with a valid address; a "reports only"
group too) gets one report e-mail, subject "&lt;title&gt; Report: Yesterday's Events" or
"&lt;title&gt; Report: The Last N Day's Events" (the edition's title, "ZEK1"
unless the site has an OEM's). It is built when
it reaches the head of the queue, from the host's history cache
<code>History\EmlCache\&lt;day&gt;.hix</code>: one row per event that passes
the group's filter (date, time, event type in the event's colours, location,
reference), then the number of events shown and filtered out, the system's
name ([GeneralSetup] CompanyName of <code>E_Main.Ini</code>) and the footer.
It is mailed as a short notice with <code>Report.csv</code> attached when the
host asked for CSV, else as an HTML page when the group uses HTML, else as a
text table.</p>
<p>Errors: a day without a cache file adds nothing. A record dated before
1970, or bytes at the end of a file too few for a record, are skipped with a
line in <code>EMLNWM.Err</code> naming the file. A report that cannot be built
stays at the head of the queue and is built anew at the next try. A group
number beyond 128 is a line in the error file and queues nothing.</p>

<h2>Logs, in the System folder</h2>
<ul>
<li><b>EMLNWM.Err</b>: every failure, with the file or e-mail it concerns.</li>
<li><b>EML.log</b>: the debug log, written while Debug is 1.</li>
<li><b>EMLTrace.Log</b>: the SMTP conversation while Debug is 1, the password
masked.</li>
</ul>

<h2>Windows</h2>
<ul>
<li>This help ("NWM:SHOWHELP"); "NWM:CLOSEALLWINDOWS" closes it.</li>
<li>When the host has been silent for its contact time-out a red fault window
beeps until the host talks again; MUTE silences it.</li>
</ul>)");
}
