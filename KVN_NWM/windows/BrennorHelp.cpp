/*
 * Supplies the title and the HTML body of the program's help window as fixed strings.
 */
#include "KVN_NWM/windows/BrennorHelp.h"

// The caption of the help window.
QString BrennorHelpTitle() { return QStringLiteral("Brennor Help"); }

// The page covers how modules report events and receive host commands, the command expiry, the
// offline and kick-start rules, every settings key of KVNMan.ini with its default, the log files,
// and the windows together with the host commands that open them.
QString BrennorHelpPage()
{
    // A raw string literal, so the backslashes in paths such as Data\*.kvn need no escaping.
    // QStringLiteral builds the QString from the literal without a run-time conversion. The
    // defaults, port, time-outs and file names here are plain text that nothing in this function
    // reads from the settings or the registry, so whoever changes one of those values must edit
    // this page to match it.
    return QStringLiteral(R"(<h1>Brennor</h1>
<p>Brennor is the KVN network manager of the ZEK1 alarm manager. It runs beside
the host without a window of its own and links it to the KVN modules (nodes)
that sit beside the fire panels.</p>
<ul>
<li>Modules connect to its TCP server (the base port and the next one) and
report panel events; each becomes a host input, written to a transfer file in
<code>Temp</code> and handed to the host, and the module is answered
"ACK".</li>
<li>Host commands (reset, evacuate, silence, isolate, enable, outputs) are queued
per node and sent on the module's own connection; a module that is not
connected is asked to connect by an attention connection. A command not
answered within its expiry (120 s) is dropped with a line in the error
file.</li>
<li>A node silent longer than its time-out turns OFFLINE and the host is told.
In the last 45 s before that, with the kick-start on, its connections are
closed and it is sent a kick-start command.</li>
</ul>

<h2>Settings: KVNMan.ini in the program folder</h2>
<table border="1" cellpadding="3">
<tr><th>Key</th><th>Default</th><th>Meaning</th></tr>
<tr><td>[Main] MaxNodes</td><td>255</td><td>number of node records</td></tr>
<tr><td>[SetUp] ZekAddress</td><td>0</td><td>node base: node n is node base + n to the host</td></tr>
<tr><td>[SetUp] ZoneTexts</td><td>1</td><td>add zone numbers or zone texts to host events</td></tr>
<tr><td>[SetUp] Isolations</td><td>1</td><td>also fill the host's isolation list from disablements</td></tr>
<tr><td>[SetUp] HVCReset</td><td>0</td><td>panel rules: global reset queue, zone-isolation rules</td></tr>
<tr><td>[SetUp] Debug</td><td>0</td><td>write the debug log</td></tr>
<tr><td>[SetUp] Timeout</td><td>1</td><td>node time-out: 0 = 60 s, 1 = 90 s, 2 = 2 min, 3 = 3 min, 4 = 5 min,
5 = 10 min, 6 = 20 min, 7 = 30 min, 8 = 60 min</td></tr>
<tr><td>[SetUp] BasePort</td><td>1471</td><td>first TCP listening port</td></tr>
<tr><td>[SetUp] AnalogTest</td><td>0</td><td>answer analogue requests at once with a test value</td></tr>
<tr><td>[Tweaks] Kickstart</td><td>1</td><td>kick-start a node before it is reported offline</td></tr>
<tr><td>[HV] StatExclude</td><td>16,93,103,106,92,14,12,42,45,47</td><td>panel status addresses kept out of the global reset queue</td></tr>
</table>
<p>A value that cannot be read keeps its default and leaves a line in the error
file. Node records are kept in <code>Data\*.kvn</code>, zone texts from the
modules in <code>Temp\KvnZtext</code>.</p>

<h2>Logs, in the System folder</h2>
<ul>
<li><b>KVNNWM.Err</b>: every failure, with the file or message it concerns, and
notes such as expired commands and the start banner.</li>
<li><b>KVN.log</b>: the debug log, written while Debug is 1.</li>
<li><b>KvnTrfc.log</b>: every frame to and from the modules, while traffic logging
is ticked in the Tweaks window; it stops above 20,000,000 bytes.</li>
<li><b>KvnStats.log</b>: the day's traffic counters, written at 23:59.</li>
</ul>
<p>Status lines for the host's event log go to the host with the events.</p>

<h2>Windows</h2>
<ul>
<li>The node list (host command "KVN:TCPNODESTATUS"): every node with its status,
frame count and address; from it the node properties, the module options and
the module discovery windows.</li>
<li>KVN Setup ("KVN:SETUPSHOW"): node base, zone texts, isolations, panel
rules, debug log and node time-out; its Tweaks window holds the traffic log and
the kick-start.</li>
<li>The KVN Test Box ("NWM:TBSHOW"): raises test inputs for the host.</li>
<li>About ("NWM:SHOWABOUT"); this help ("NWM:SHOWHELP").</li>
<li>When the host has been silent for its contact time-out a red fault window
beeps until the host talks again; MUTE silences it.</li>
</ul>)");
}
