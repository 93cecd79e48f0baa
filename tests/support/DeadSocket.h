#pragma once
// A socket file left by a server that is gone: bound, never listened on,
// closed. Connecting to it is refused.
#include <QString>

// False when it could not be made.
bool LeaveDeadSocket(const QString& path);
