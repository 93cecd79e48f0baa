#pragma once
// What the node windows do to a node and its module, without a window:
// the option conversation's frames through the command queue, the module
// restart, deleting and renaming a node.
#include <QByteArray>
#include <QtGlobal>

// Asks the module for the options the properties window shows ("GET", 40 s,
// in KVNModuleOptions::RequestedOptions order) when the node is in use,
// then offers the node its next frame, also when nothing was queued.
void RequestModuleOptions(qint32 node);

// The value to the module ("SET", 30 s, ahead of everything queued), then
// the read back of the same option ("GET", 30 s, at the end). True when
// both were queued.
bool QueueOptionSet(qint32 node, qint16 option, const QByteArray& value);

// The module restart ("SET" of option 199 with the confirmation code, 1 s,
// ahead of everything queued, sent at once). True when queued.
bool QueueModuleRestart(qint32 node);

// The node list's Restart Module: the restart queued, then the node
// offered its next frame.
void RestartModule(qint32 node);
// Modules of these panel types may leave events standing after a restart,
// so the operator is asked first ("ZI", "CV").
bool RestartMayLeaveEvents(const QByteArray& moduleType);

// The node's configuration cleared and saved, its row of the host log
// "KVN Node <n> Deleted".
void DeleteNode(qint32 node);

// The network manager's own names of a node (first 32 characters; the node
// comes into use), each change logged to the host.
void RenameSite(qint32 node, const QByteArray& name);
void RenameNode(qint32 node, const QByteArray& name);
