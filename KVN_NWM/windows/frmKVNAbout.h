#pragma once
// The about window: the product line's title, the version, the maker and
// the logo, on top, closing itself after 15 seconds. In developer mode a
// double-click on its title feeds four test events through the module
// message handler.
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

class frmKVNAbout : public QWidget {
    Q_OBJECT
public:
    static constexpr int CloseAfterMs = 15000;

    // Loading sets AboutWindowOpen, keeps the window on top and starts the
    // close timer. Made with new; closing unloads and deletes it.
    explicit frmKVNAbout(QWidget* parent = nullptr);
    ~frmKVNAbout() override;

    static frmKVNAbout* Loaded();
    static void ShowModeless();
    static void Unload();

    // The four test "EVT" messages of node 1, addresses 1 to 4; only in
    // developer mode (no host link), else nothing.
    void Label3_DblClick();
    // The test message of address n, as the module would have sent it.
    static QByteArray TestFrame(int n);

    QLabel* Label3;   // "KVN NETWORK MANAGER"; a developer's double-click sends the test events
    QLabel* labAbout; // the version
    QLabel* labMaker;
    QLabel* Picture;  // the logo
    QPushButton* cmdOK;
    QTimer Timer1;    // the automatic close

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void unload();
};
