#pragma once
#include <QString>

// Whether this process holds the file open (through any descriptor).
bool HeldOpen(const QString& path);
