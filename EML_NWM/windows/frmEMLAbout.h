#pragma once
// Maivel's About box: title, version, maker and logo, on top, closing
// itself 15 seconds after it opened. F1 opens the help.
#include <QDialog>
#include <QTimer>

class QLabel;
class QPushButton;

class frmEMLAbout : public QDialog {
    Q_OBJECT
public:
    static constexpr int CloseAfterMs = 15000;

    // Loading sets AboutWindowOpen and starts Timer1. Made with new;
    // closing unloads and deletes it.
    explicit frmEMLAbout(QWidget* parent = nullptr);
    ~frmEMLAbout() override;

    static frmEMLAbout* Loaded();
    static void ShowModeless();
    static void Unload();

    QLabel* labTitle;
    QLabel* labAbout;
    QLabel* labMaker;
    QLabel* picLogo;
    QPushButton* cmdOK;
    QTimer Timer1;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void unload();
};
