#pragma once
// Maivel's hidden main window: a view of the program object. It shows the
// host link labels and carries the "Send test message" button; it is shown
// only with the developer word, and it cannot be closed by the user.
#include <QWidget>

class Maivel;
class QLabel;
class QPushButton;

class frmMaivel : public QWidget {
    Q_OBJECT
public:
    explicit frmMaivel(Maivel& program, QWidget* parent = nullptr);

    QLabel* labDDERX;          // what the host wrote last
    QLabel* labDDETX;          // what the program answered last
    QPushButton* cmdTest;      // "Send test message"
    QPushButton* Commandtest;  // no caption, no action

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Maivel& program_;
};
