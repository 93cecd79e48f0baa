/*
 * Drives the all-nodes-lost alarm from a repeating 60 s timer and three public flags. Nothing
 * happens until the owner sets bNCEErrorRequired. After that each tick asks for the window, until
 * it is dismissed, and reports the loss to the host once. ResetCriticalCommsTimer restarts the 60
 * s and, when a loss was reported, reports its restoration.
 */
#include "EML_NWM/NWMCriticalError.h"

#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/Program.h"
#include "common/SystemSound.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Paths.h"

namespace {
constexpr qint16 CommsLostSound = 4;

// prefixed is always true here.
ReportingGuard guardOf(const char* event)
{
    return ReportingGuard(event, Container::Form, "frmNWMCriticalError", true);
}

// One record to the host, its host log line, and the hand-over.
void reportToHost(const ReportingGuard& step, qint32 kind, qint32 inputNumber, const QByteArray& text,
                  const QByteArray& text3, qint32 state)
{
    // The data array is zero-initialised and passed together with its size.
    const halvex::DatArray dat{};
    step([&] {
        halvex::WriteNWMData(GetTransferFile(), kind, inputNumber, dat.data(), int(dat.size()), text, "", text3, state);
    });
    step([&] { halvex::LogMessageToZEK1(9, 0, text, GetTransferFile(), 3); });
    step([] { SendTransferFile(); });
}
} // namespace

NWMCriticalError::NWMCriticalError(QObject* parent) : QObject(parent)
{
    tmrNCECheck.setInterval(CheckIntervalMs);
    connect(&tmrNCECheck, &QTimer::timeout, this, &NWMCriticalError::tmrNCECheck_Timer);
    tmrNCECheck.start();
}

qint32 NWMCriticalError::AlarmInputNumber()
{
    // For example, NwmChannel 2 gives input channel 2 × 8 + 4 = 20.
    return halvex::MakeInputNumber(0, 0, HostLink().NwmChannel * 8 + 4, 0);
}

void NWMCriticalError::tmrNCECheck_Timer()
{
    const ReportingGuard step = guardOf("tmrNCECheck_Timer");
    if (!bNCEErrorRequired)
        return;
    // The window and the sound repeat on every tick until dismissed. The sound plays only when
    // Zek04.wav exists.
    if (!bNCEErrorDismissed) {
        emit ShowRequested();
        step([] {
            if (rt::FileExists(rt::ResolvePath("\\System\\Zek04.wav")))
                PlaySystemSound(CommsLostSound);
        });
    }
    if (!bNCEErrorShown) {
        bNCEErrorShown = true;
        qint32 input = 0;
        // The loss is sent as an active input with state -1, once per episode.
        step([&] { input = qint32(quint32(AlarmInputNumber()) | halvex::ActiveBit); });
        reportToHost(step, 1, input, "All Node Communications Lost", Program().title, -1);
    }
}

void NWMCriticalError::Command1_Click()
{
    emit HideRequested();
    // bNCEErrorShown stays set, so a later ResetCriticalCommsTimer still reports the restoration.
    bNCEErrorDismissed = true;
    reportToHost(guardOf("Command1_Click"), 9, 0, "Critical Error Dialog Dismissed", "", 0);
}

void NWMCriticalError::ResetCriticalCommsTimer()
{
    const ReportingGuard step = guardOf("ResetCriticalCommsTimer");
    tmrNCECheck.stop();
    tmrNCECheck.setInterval(CheckIntervalMs);
    tmrNCECheck.start();
    bNCEErrorDismissed = false;
    // A restoration is sent only for a reported loss, with the active bit clear and state 0.
    if (!bNCEErrorShown)
        return;
    bNCEErrorShown = false;
    emit HideRequested();
    qint32 input = 0;
    step([&] { input = AlarmInputNumber(); });
    reportToHost(step, 1, input, "Node Communications Restored", Program().title, 0);
}
