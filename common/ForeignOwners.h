#pragma once
// Files and folders of another user in the program's way: a one-off run as
// root leaves root's settings, transfer files and Intercom behind, and
// every later run as the programs' user is refused them. Each is said
// where the operator looks (standard error, the journal of a service, and
// the error file) with the chown that mends it, once per path in a run.
#include <QByteArray>

// The chown that gives `path` to the user and group this program runs
// as: the whole program folder for a path in it ("chown -R zek1:zek1
// /srv/zek1"), as a run as root leaves more files than the one refused,
// else the path alone.
QByteArray ChownFix(const QByteArray& path);

// From now on, a write or read refused by the rights of a file or folder
// another user owns names it, its owner and mode, the user this program
// runs as and the chown, once per path. Needs the program's profile (its
// error file).
void NameForeignOwners();

// A program run as root in a program folder another user owns still runs,
// but what it makes there is root's and the owner's later runs are refused
// it: one line at the start says so, with the owner's chown.
void WarnWhenRootInAnotherUsersFolder();
