/*
 * Helpers for setup windows: they clamp or check setup values read as text before they are shown.
 * When a form unloads, they log an offset change or test-box presses to the host and then send the
 * transfer file.
 */
#include "common/WindowReports.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/HostDispatcher.h"
#include "common/HostLink.h"
#include "common/NwmSubs.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Numeric.h"

QByteArray ClampBaseAddress(const QByteArray& text)
{
    const double value = rt::Val(text);
    // Text that reads negative becomes "0" and text above MaxBaseAddress becomes that bound. Text
    // within range comes back as given, not renumbered.
    if (value < 0)
        return "0";
    if (value > MaxBaseAddress)
        return QByteArray::number(MaxBaseAddress);
    return text;
}

qint16 ShownSetupValue(const QByteArray& text, qint16 highest, const char* procedure, const char* key)
{
    const double value = rt::Val(text);
    // A value from 0 to highest is made an integer by CInt. Anything else is logged with its
    // procedure and key, and SetupNotShown is returned.
    if (value >= 0 && value <= highest)
        return rt::CInt(value);
    LogError(QByteArray(procedure) + ": [SetUp] " + key + "=" + text + " cannot be shown");
    return SetupNotShown;
}

void CloseSetup(qint16 offsetAtOpen, qint16 offsetNow, const char* form)
{
    const ReportingGuard guard("Form_QueryUnload", Container::Form, form);
    guard([&] {
        // The message goes into the transfer file, which the second guarded call then sends.
        if (offsetAtOpen != offsetNow)
            halvex::LogMessageToZEK1(9, 0, HostProfile().ShortName + " Offset changed: " + QByteArray::number(offsetNow),
                                     GetTransferFile(), HostLink().OperatorHandle);
    });
    guard(SendTransferFile);
}

void ReportTestPresses(qint32 presses, const char* form)
{
    const ReportingGuard guard("Form_QueryUnload", Container::Form, form);
    guard([&] {
        // When no alarm was pressed, nothing is logged, but the transfer file is still sent.
        if (presses != 0)
            halvex::LogMessageToZEK1(9, 0,
                                     QByteArray::number(presses) + " alarm" + PluralSuffix(presses)
                                         + " initiated from Test Box",
                                     GetTransferFile(), HostLink().OperatorHandle);
    });
    guard(SendTransferFile);
}
