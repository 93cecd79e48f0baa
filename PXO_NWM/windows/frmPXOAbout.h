#pragma once
// Tandrel's about box: "TCP V2 NETWORK MANAGER" and the version, on top,
// closing itself 15 seconds after it opened; showing it again while open
// only brings it forward.
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

class frmPXOAbout : public QWidget {
    Q_OBJECT
public:
    static constexpr int CloseAfterMs = 15000;

    // Loading sets AboutWindowOpen, keeps the window on top and starts the
    // close timer. Made with new; closing unloads and deletes it.
    explicit frmPXOAbout(QWidget* parent = nullptr);
    ~frmPXOAbout() override;

    static frmPXOAbout* Loaded();
    static void ShowModeless();
    static void Unload();

    QLabel* Label3;   // "TCP V2 NETWORK MANAGER"
    QLabel* labAbout; // the version
    QLabel* labMaker;
    QPushButton* cmdOK;
    QTimer Timer1; // the automatic close

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void unload();
};
