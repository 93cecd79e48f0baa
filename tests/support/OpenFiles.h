#pragma once
#include <QString>

// Whether this process holds the file open (through any descriptor).
bool HeldOpen(const QString& path);

// How many descriptors this process holds of files directly in the folder.
int OpenIn(const QString& folder);
