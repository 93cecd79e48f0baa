#pragma once
// "Log Viewer": one log file shown as plain text, with a button that
// deletes it after asking. Modal over its opener.
#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

class frmEMLLogViewer : public QDialog {
    Q_OBJECT
public:
    // gsViewLogFile: the full path of the log to show; a file that cannot
    // be read leaves the viewer empty.
    explicit frmEMLLogViewer(const QString& gsViewLogFile, QWidget* parent = nullptr);

    void cmdDelete_Click();

    QPlainTextEdit* rtfLog;
    QPushButton* cmdDelete;
    QPushButton* cmdClose;

private:
    QString file_;
};
