#pragma once
// The option dialog: writes one module option and shows the module's
// answer. Minimal for now: the answer signal (labPass) and what it shows.
#include "platform/label/Label.h"

#include <QDialog>
#include <QTimer>

class QLabel;
class QPushButton;

class frmKVNSetOption : public QDialog {
    Q_OBJECT
public:
    // Loading: sets SetOptionWindowOpen. Made with new; closing unloads and
    // deletes it.
    explicit frmKVNSetOption(QWidget* parent = nullptr);
    ~frmKVNSetOption() override;

    // The module option being set.
    qint16 OptionNumber = 0;

    // "SUCCESS" or "FAILED" from the module's answer; handled at once and
    // emptied again, so each write is one signal.
    Label labPass;

    QLabel* labResult;
    QPushButton* cmdCancel;
    // Waits for the module's answer; stopped by either signal.
    QTimer tmrWait;
    // Closes the dialog a moment after a success.
    QTimer tmrClose;

    void labPass_Change();

private:
    void showResult(const QByteArray& text, const QColor& back);
    void unload();
};
