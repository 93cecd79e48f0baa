#pragma once
// Maivel's help page, shown by the host's SHOWHELP.
#include <QString>

QString MaivelHelpTitle();
QString MaivelHelpPage();
