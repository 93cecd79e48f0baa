#pragma once
// Tandrel's help page, shown by the host's SHOWHELP.
#include <QString>

QString TandrelHelpTitle();
QString TandrelHelpPage();
