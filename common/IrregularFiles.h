#pragma once
// A FIFO, a folder, a socket or a device put at the name of a file that a
// program looks at again and again (a poll, each key of a settings file)
// is named once while it stays there, not at each look: the episode ends
// when the name is found holding a regular file or nothing.
#include <QByteArray>
#include <QString>

// True when the path holds something that is no regular file (a link
// followed). The first look of an episode writes one line in the error
// file: "<head>: <path> is a FIFO, not a regular file: <outcome>", the
// outcome saying what the program does instead.
bool NameIfNotRegular(const QByteArray& head, const QString& path, const char* outcome);

// For a road whose own failure line names the file already (a read or a
// write that rt::OpenToRead refused): whether that line is due, that is
// unless the path holds no regular file and was named before in the
// episode.
bool FailureLineDue(const QString& path);
// The file was read or written: an episode of the path, if any, is over.
void RegularAgain(const QString& path);
