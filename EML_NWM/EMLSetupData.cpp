/*
 * Provides the set-up window's data: LoadSetupData reads the stored text of each box and the flags
 * from DAVUdi.ini without range checks, ValidatedSetup trims every text and clamps every number
 * box, and ApplySetupData writes the result. After writing, it reloads the running settings
 * through LoadEMLNWMData and copies the loaded node base into the host link, so EmailSettings and
 * the host see the same values. ApplySetupNotices and CloseSetupNotices compare the loaded node
 * base with the one the window opened with and tell the host. SetupStatistics formats the send and
 * queue counters for the statistics page.
 */
#include "EML_NWM/EMLSetupData.h"

#include "EML_NWM/EMLSettings.h"
#include "EML_NWM/SmtpSendEngine.h"
#include "EML_NWM/clsEmailQ.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/HostStatusFiles.h"
#include "common/ProtectedSetting.h"
#include "common/Settings.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Numeric.h"

namespace {
QByteArray email(const char* key, const char* defaultValue)
{
    return ReadFromIniFile("Email", key, defaultValue, EMLSettingsFile);
}

// Read as a number: any non-zero number counts as set.
bool flag(const QByteArray& section, const char* key, const char* defaultValue)
{
    return rt::Val(ReadFromIniFile(section, key, defaultValue, EMLSettingsFile)) != 0;
}

QByteArray digit(bool on) { return on ? "1" : "0"; }

// With thousands grouping: 1234567 gives "1,234,567", and 0 gives "0".
QByteArray count(qint64 n) { return rt::Format(double(n), "##,###,##0"); }

// A time that is not valid gives an empty text, so the row stays blank.
QByteArray when(const QDateTime& time) { return time.isValid() ? rt::Format(time, "hh:mm:ss dd/mm/yyyy") : QByteArray(); }

const ReportingGuard& applyGuard()
{
    // Built once and shared by every write of an Apply.
    static const ReportingGuard guard = ReportingGuard::WithText("ApplySetup");
    return guard;
}
} // namespace

SetupValues LoadSetupData()
{
    SetupValues v;
    const ReportingGuard step("LoadSetupData", Container::Form, "frmEMLSetUP", true);
    // Boxes show the stored text unchecked; ranges apply only on Apply. Defaults match those of
    // LoadEMLNWMData.
    step([&] {
        v.Pop3Server = email("Pop3Server", "");
        v.SMTPServer = email("SMTPServer", "");
        v.LoginName = email("LoginName", "");
        v.From = email("From", "");
        v.POP3Port = email("POP3Port", "110");
        v.SMTPPort = email("SMTPPort", "25");
        v.ZekAddress = ReadFromIniFile("SetUp", "ZekAddress", "0", EMLSettingsFile);
        v.Footer = email("Footer", "");
        v.SmtpTimeout = email("SmtpTimeout", "5");
        v.POPCheck = email("POPCheck", "2");
        v.Multiple = email("Multiple", "0");
        v.MaxQSize = email("MaxQSize", "64");
    });
    // A separate step, so a failing password read still leaves the other boxes filled.
    step([&] { v.Password = ReadProtectedSetting("Email", "Password", "", EMLSettingsFile); });
    step([&] {
        v.GridLines = flag("Email", "GridLines", "1");
        v.Debug = flag("SetUp", "Debug", "0");
        v.SMTPAuthorisation = flag("Email", "SMTPAuthorisation", "1");
        v.TLSPrivacy = flag("Email", "TLSPrivacy", "1");
        v.AddClassification = flag("Email", "AddClassification", "0");
    });
    return v;
}

QByteArray ClampSetupNumber(const SetupNumberBox& box, const QByteArray& text)
{
    // A blank box is returned untouched rather than clamped, which would turn it into the minimum.
    if (text.trimmed().isEmpty())
        return text;
    return FixTextBoxValue(text, box.min, box.max);
}

SetupValues ValidatedSetup(SetupValues v)
{
    // Every text, the password included, loses its leading and trailing blanks, so a box holding
    // only spaces is written empty.
    for (QByteArray* text : {&v.Pop3Server, &v.SMTPServer, &v.LoginName, &v.Password, &v.From, &v.POP3Port,
                             &v.SMTPPort, &v.ZekAddress, &v.Footer, &v.SmtpTimeout, &v.POPCheck, &v.Multiple,
                             &v.MaxQSize})
        *text = text->trimmed();
    const std::pair<QByteArray*, SetupNumberBox> numbers[] = {
        {&v.ZekAddress, ZekAddressBox}, {&v.SMTPPort, SMTPPortBox},   {&v.SmtpTimeout, SmtpTimeoutBox},
        {&v.POPCheck, POPCheckBox},     {&v.Multiple, MultipleBox}, {&v.MaxQSize, MaxQSizeBox}};
    // Clamped after trimming: MaxQSize "0" becomes "8" and SMTPPort "70000" becomes "65535";
    // POP3Port has no box and is only trimmed.
    for (const auto& [text, box] : numbers)
        *text = ClampSetupNumber(box, *text);
    return v;
}

void ApplySetupData(const SetupValues& values)
{
    const SetupValues v = ValidatedSetup(values);
    auto write = [](const char* section, const char* key, const QByteArray& value) {
        applyGuard()([&] { WriteToIniFile(section, key, value, EMLSettingsFile); });
    };
    write("SetUp", "ZekAddress", v.ZekAddress);
    write("SetUp", "Debug", digit(v.Debug));
    write("Email", "Pop3Server", v.Pop3Server);
    write("Email", "SMTPServer", v.SMTPServer);
    write("Email", "LoginName", v.LoginName);
    // The password goes through StoreEmailPassword and is never written in the clear.
    applyGuard()([&] { StoreEmailPassword(v.Password); });
    write("Email", "From", v.From);
    write("Email", "POP3Port", v.POP3Port);
    write("Email", "SMTPPort", v.SMTPPort);
    write("Email", "POPCheck", v.POPCheck);
    write("Email", "Multiple", v.Multiple);
    write("Email", "GridLines", digit(v.GridLines));
    write("Email", "Footer", v.Footer);
    write("Email", "MaxQSize", v.MaxQSize);
    write("Email", "SmtpTimeout", v.SmtpTimeout);
    // Written as "SMTP" whatever the boxes hold.
    write("Email", "EmailServer", "SMTP");
    write("Email", "SMTPAuthorisation", digit(v.SMTPAuthorisation));
    write("Email", "TLSPrivacy", digit(v.TLSPrivacy));
    write("Email", "AddClassification", digit(v.AddClassification));
    // The reload comes after every write, so the node base handed to the host link is the clamped
    // value just stored.
    applyGuard()(LoadEMLNWMData);
    HostLink().AppliedNodeBase = EmailSettings().NodeBase;
}

void ApplySetupNotices(bool mailboxSettingsChanged, qint16 offsetAtOpen)
{
    if (mailboxSettingsChanged)
        applyGuard()([] { LogToHost("Mailbox settings changed"); });
    // The offset is compared with the one the window opened with: opened at 0 and applied at 16
    // sends the notice, while applying 0 again does not.
    if (EmailSettings().NodeBase != offsetAtOpen)
        applyGuard()([] { LogToHost("ZEK Offset changed"); });
    // Both hand-offs run on every Apply, whether or not anything changed.
    applyGuard()(PassNWMDataToZEK1);
    applyGuard()(QueueOffsetNotice);
}

void CloseSetupNotices(qint16 offsetAtOpen)
{
    const ReportingGuard step("Form_Unload", Container::Form, "frmEMLSetUP", true);
    if (EmailSettings().NodeBase != offsetAtOpen)
        step([&] {
            // The log line names the offset the window opened with.
            halvex::LogMessageToZEK1(9, 0, "EMLNWM Offset changed: " + QByteArray::number(offsetAtOpen),
                                     GetTransferFile(), HostLink().OperatorHandle);
        });
    // The hand-over keeps the host ring's limit: a file that cannot go now
    // stays current and goes with the next hand-over.
    step(SendTransferFile);
}

QByteArrayList SetupStatistics(const QDateTime& startUpTime)
{
    const EmailSendStatistics& send = SendStatistics();
    const EmailQueueStatistics& queue = QueueStatistics();
    // A Multiple of 0 means suppression is off, so the row shows that text instead of a count.
    const QByteArray multiple = EmailSettings().Multiple == 0 ? QByteArray("(not in use)")
                                                             : count(queue.MultipleEventsSuppressed);
    // The order must match the page's rows; the queue count is read live from the queue.
    return {when(startUpTime), count(send.EmailsSent), count(queue.EmailsFilteredOut), count(send.EmailErrors),
            when(send.LastEmailSent), count(send.SmtpConnectErrors), multiple, when(send.LastSmtpConnect),
            count(EmailQ().QueueCount()), count(send.QueueOverruns)};
}
