/*
 * Hands out the QApplication that EnsureApplication creates when none exists yet.
 */
#include "support/QtApp.h"

#include "support/Pump.h"

#include <QApplication>

QApplication& QtApp()
{
    EnsureApplication();
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}
