#pragma once
// "Set a Node Option": the operator types a new value for one option of
// one module and sees whether the module confirmed it. The rules and the
// conversation with the module are the OptionSetConversation's; the dialog
// shows its waiting dots and its answer (labPass).
#include "KVN_NWM/OptionSetConversation.h"
#include "platform/grid/Grid.h"

#include <QDialog>
#include <QTimer>

class QLabel;
class QPushButton;

class frmKVNSetOption : public QDialog {
    Q_OBJECT
public:
    enum Row { RowOption = 0, RowCurrent = 1, RowNew = 2 };
    static constexpr int CloseAfterSuccessMs = 5000;

    // Loading: sets SetOptionWindowOpen. Made with new; closing unloads and
    // deletes it.
    frmKVNSetOption(const QByteArray& optionString, const QByteArray& optionCurrent, qint16 optionNumber,
                    qint32 optionNode, QWidget* parent = nullptr);
    ~frmKVNSetOption() override;

    qint16 OptionNumber() const { return Conversation.OptionNumber; }

    OptionSetConversation Conversation;
    Grid* vsfOption;
    QLabel* labPrompt;
    QLabel* labSet;
    QPushButton* cmdSet;
    QPushButton* cmdCancel;
    // Closes the dialog after a success.
    QTimer tmrClose;

    void cmdSet_Click();
    void labPass_Change();

protected:
    // Escape presses Cancel.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildGrid(const QByteArray& optionString, const QByteArray& optionCurrent);
    void showWaiting(const QByteArray& caption);
    void showResult(const QByteArray& caption, const QColor& back);
    void unload();
};
