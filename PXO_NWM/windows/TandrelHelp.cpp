/*
 * Supplies the title and body of Tandrel's help page, which InstallTandrelWindows copies into the
 * form routines' hooks for the host's help request. The page is fixed HTML. Its defaults, file
 * names and the 90 s expiry are plain text and are not read from the code that applies them, so
 * changing a setting's default or a log's place needs a matching edit here.
 */
#include "PXO_NWM/windows/TandrelHelp.h"

// Built from a literal on each call; nothing here depends on state.
QString TandrelHelpTitle() { return QStringLiteral("Tandrel Help"); }

QString TandrelHelpPage()
{
    // A raw literal, so the quotes and the backslashes in the paths (System\PXONWM.Err) stand as
    // written. The markup keeps to the HTML subset that Qt's rich text renders, tables with border
    // and cellpadding included.
    return QStringLiteral(R"(<h1>Tandrel</h1>
<p>Tandrel is the PXO network manager of the ZEK1 alarm manager. It runs beside
the host without a window of its own and links it to the PXO nodes listed in
<code>TCPv2.nod</code>.</p>
<ul>
<li>Nodes connect to its TCP server and poll ("POL"); a node's input change
("ONZ") becomes a host input, written to a transfer file in <code>Temp</code>
and handed to the host.</li>
<li>Host output commands become "ONS" frames, queued per node and carried by
one of eight client sockets to the node's own port. A command for a node that
is not ONLINE, or not delivered within its expiry (90 s), is dropped with a
line in the error file and one in the host's log naming the node and the
command.</li>
<li>A node silent longer than its time-out turns OFFLINE and the host is told.
With the restart switch on, every node is reset when Tandrel starts.</li>
</ul>

<h2>Settings: PXOMan.ini in the program folder</h2>
<table border="1" cellpadding="3">
<tr><th>Key</th><th>Default</th><th>Meaning</th></tr>
<tr><td>[SetUp] ZekAddress</td><td>0</td><td>node base: node n is node base + n to the host</td></tr>
<tr><td>[Setup] Port</td><td>1001</td><td>the node link's TCP port</td></tr>
<tr><td>[Setup] NodePort</td><td>Port</td><td>the port Tandrel calls on the nodes</td></tr>
<tr><td>[Setup] NodeTimeOut</td><td>60</td><td>seconds of silence before a node is OFFLINE</td></tr>
<tr><td>[Setup] Restart</td><td>0</td><td>non-zero resets every node at start-up</td></tr>
<tr><td>[Setup] LocText</td><td>0</td><td>non-zero puts location texts into input events</td></tr>
<tr><td>[Setup] Debug</td><td>0</td><td>non-zero writes the debug log</td></tr>
<tr><td>[Setup] ConnectTimeOut, ReplyTimeOut, CommandExpiry</td><td>10, 5, 90</td>
<td>seconds a client socket waits to connect and for a reply, and that a command stays queued</td></tr>
</table>

<h2>Logs</h2>
<ul>
<li><code>System\PXONWM.Err</code>: the error file.</li>
<li><code>System\PXO.log</code>: the debug log, while Debug is on.</li>
</ul>
)");
}
