#pragma once
// A transfer file the host cannot read whole (a record cut short, or NUL
// bytes where a power cut ended an append; content another process
// changed) would be offered again and again, never acknowledged, and hold
// back every transfer file behind it. So a file that may have changed since
// the program wrote it is checked before it is offered: every leftover at
// start, and an offered file each time the host passes it over. What does
// not parse as a whole record (docs/host-files.md) is moved to a file
// beside the error file; the transfer file keeps its whole records and
// goes on.
#include "platform/runtime/RuntimeError.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// A transfer file's contents split into the records the host reads (their
// lines as they stand) and the bytes it cannot read; empty lines are
// neither. A whole record that ends a line after bytes that are none
// (another process appended them just before the record) is kept, and
// only those bytes go.
struct TransferFileParts {
    QByteArray records;
    int recordCount = 0;
    QByteArray unreadable;
    // Why the first unreadable line is no record: "line 3: ...".
    QByteArray firstFault;
};
TransferFileParts SplitTransferFile(const QByteArray& contents, const QString& file);

// Checks the transfer file of that full path. A file that reads whole, or
// that is missing or no regular file (the host finds it so too: nothing to
// mend here), is left as it is. Otherwise its unreadable bytes go to a new
// file in the error file's folder, named after the transfer file and the
// moment, and the transfer file keeps only its records (replaced whole) or
// is removed when it holds none; one line in the error file and on standard
// error, headed by `procedure`, names both files and the count of bytes.
// False when nothing of the file is left to offer. A failure (the new
// files cannot be written or synced) leaves the transfer file as it was and
// nothing else behind, and fails the step.
bool CheckTransferFile(const char* procedure, const QByteArray& path);
// The same check of a file whose sync failed, at its first showing, with
// its reading, writing, syncs and renames on a sync thread, so that the
// loop never waits for the disk: the line is said on the loop, between the
// copy taking its name and the transfer file losing its bytes. `done` runs
// on the loop: Offer when records are left (or the file reads whole, or
// is none), Gone when none is, Failed with the step's failure (the
// transfer file as it was, nothing else left behind).
enum class CheckOutcome { Offer, Gone, Failed };
void CheckTransferFileOffTheLoop(const char* procedure, const QByteArray& path,
                                 std::function<void(CheckOutcome, const std::optional<rt::RuntimeError>&)> done);
// The same check for the file a host passes over again and again (each
// poll behind a busy program may show it again): while it is the file
// that read whole at the last such check, unchanged since (the same file,
// size and time of change), it is not read again.
bool CheckTransferFileAgain(const char* procedure, const QByteArray& path);

// At start: removes what a check that a kill ended left under unfinished
// names (NoFollowFiles.h) in Temp and beside the error file, and what a
// rewrite of any other file left so in the folders the programs write,
// naming each file removed in a line; a set-aside copy that had taken its
// name is named by a line too. A file another running program is still
// writing is marked in flight and stays (rt::RemoveUnfinishedIfAbandoned);
// so does every other file.
void RemoveUnfinishedMends();
