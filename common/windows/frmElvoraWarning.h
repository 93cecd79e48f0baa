#pragma once
// The warning dialog: shows a warning text, lets the operator ask not to see
// that warning again and closes itself after a minute. OK records the choice
// in \Data\Warn.ini: section [OperatorHandle at that moment], key WarningTag = "1".
// Its opener sets WarningTag and the text of rtfWarning, then shows it
// (with Qt::WA_DeleteOnClose when it was made with new).
#include <QByteArray>
#include <QDialog>
#include <QTimer>

class QCheckBox;
class QPushButton;
class QTextEdit;

class frmElvoraWarning : public QDialog {
    Q_OBJECT
public:
    explicit frmElvoraWarning(QWidget* parent = nullptr);

    QByteArray WarningTag;
    QTextEdit* rtfWarning;
    QCheckBox* chkNoWarning;
    QPushButton* cmdHelp;
    QPushButton* cmdOK;
    QTimer tmrClose;

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    void Form_Load();
    void Form_QueryUnload();
    void cmdOK_Click();
    void tmrClose_Timer();
};
