#pragma once
// Start-up routines every network manager runs the same way: the developer
// word, the single instance, and the folders it needs below the program
// folder.
#include <QByteArray>
#include <QStringList>
#include <memory>

class QLockFile;

// With no display (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) the
// program runs on the offscreen platform. Call before the application is made.
void UseOffscreenWithoutDisplay();

// The developer word: exactly "QUORLT" as the only argument.
inline constexpr char DeveloperWord[] = "QUORLT";
bool IsDeveloperWord(const QStringList& arguments);

// One copy of the program per program folder: its lock "\Temp\<title>.lck",
// or nullptr when another copy holds it. Nothing is written when it is
// held; a lock left by a copy that is gone is taken over.
std::unique_ptr<QLockFile> ClaimSingleInstance();

// Creates one folder level below the program folder ("\EmailDat") unless a
// file or folder of that name exists; a failure is logged under the
// program's module.
void SafeCreateFolder(const QByteArray& folder);
