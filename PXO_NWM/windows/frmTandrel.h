#pragma once
// Tandrel's hidden main window: a view over the application object. It is
// shown only in developer mode, and then shows the host link labels and
// every text the nodes send, and its buttons queue test output commands
// for node 1.
#include <QByteArrayList>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class Tandrel;

class frmTandrel : public QWidget {
    Q_OBJECT
public:
    // The receive monitor keeps this many lines; older ones scroll away.
    static constexpr int MonitorLines = 2000;
    // While hidden it keeps at most this many bytes of them besides, the
    // newest, and of a text longer than that its end: room for the lines
    // of frames a node sends, not for a flood.
    static constexpr qsizetype MonitorBytes = 128 * 1024;

    explicit frmTandrel(Tandrel& program, QWidget* parent = nullptr);
    ~frmTandrel() override;

    QPlainTextEdit* txtTest;
    QLabel* labRxnumber;
    QPushButton* cmdSend1; // "Send Test 1"
    QPushButton* cmdSend2; // "Send Test 2"
    QPushButton* cmdClear; // "Clear"

    void cmdClear_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showReceived(const QByteArray& text);
    void showRxCount(qint32 count);

    void clearHidden();

    QByteArrayList hiddenTexts_; // received while the window was hidden
    qsizetype hiddenBytes_ = 0;  // their sizes together
    Tandrel& program_;
    QLabel* labDDETXShown_;
    QLabel* labDDERXShown_;
};
