#pragma once
// "Email Client Setup": the mail, system and option settings of DAVUdi.ini
// on three pages and the running statistics on a fourth. The values, their
// checks and the host notices live in EML_NWM/EMLSetupData.h.
#include <QDialog>
#include <QTimer>

class Maivel;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTableWidget;

class frmEMLSetUP : public QDialog {
    Q_OBJECT
public:
    static constexpr int StatsIntervalMs = 2500;
    static constexpr int LogButtonsIntervalMs = 9238;

    // Loading fills the boxes, shows the "Email" page and sets SetupWindowOpen.
    // Made with new; closing unloads and deletes it.
    explicit frmEMLSetUP(const Maivel& program, QWidget* parent = nullptr);
    ~frmEMLSetUP() override;

    static frmEMLSetUP* Loaded();
    static void ShowModeless(const Maivel& program);
    static void Unload();

    void ShowSetupMode(int mode);
    void UpdateStats();
    void UpdateLogButtons();
    // Stores the boxes and reloads; false when the operator stopped at the
    // mail settings warning.
    bool cmdApply_Click();
    void cmdClose_Click();
    void cmdCancel_Click();
    void cmdEmailLog_Click();
    void cmdTraceLog_Click();

    int SetupMode = 0;
    bool MailboxSettingsChanged = false;
    qint16 OffsetAtOpen = 0;

    QRadioButton* optSetup[4];
    QStackedWidget* picSetupFrame;
    QLineEdit *txtPop3Server, *txtSMTPServer, *txtLoginName, *txtPassword, *txtFrom, *txtPOP3Port, *txtSMTPPort;
    QLineEdit *txtAddress, *txtFooter;
    QCheckBox* chkGridLines;
    QCheckBox* chkDebug;
    QLineEdit *txtSmtpTimeout, *txtPOPCheck, *txtMultiple, *txtMaxQSize;
    QCheckBox *chkAuthorise, *chkTLSPrivacy, *chkAddClassification;
    QTableWidget* vsfStats;
    QPushButton *cmdEmailLog, *cmdTraceLog, *cmdApply, *cmdClose, *cmdCancel;
    QTimer tmrStats, tmrLogButtons;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void LoadSetupData();
    void viewLog(const QByteArray& file);
    void unload();
    const Maivel& program_;
    bool closing_ = false;
};
