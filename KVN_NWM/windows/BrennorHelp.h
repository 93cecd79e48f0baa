#pragma once
// Brennor's help page, shown by the host's SHOWHELP.
#include <QString>

QString BrennorHelpTitle();
QString BrennorHelpPage();
