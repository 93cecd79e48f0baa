#pragma once
// "TEST MESSAGE - up to 28 Characters": the text of a test e-mail, kept in
// [Email] TestMessage. Modal; the opener reads SendMessage and SendHeader.
#include <QByteArray>
#include <QDialog>

class QLineEdit;
class QPushButton;

class frmEMLTestMessage : public QDialog {
    Q_OBJECT
public:
    static constexpr int MaxLength = 28;
    explicit frmEMLTestMessage(QWidget* parent = nullptr);

    void cmdSend_Click();

    // True only when the window closed by Send; the text as it was then.
    bool SendMessage = false;
    QByteArray SendHeader;

    QLineEdit* txtMessage;
    QPushButton* cmdSend;
    QPushButton* cmdCancel;
};
