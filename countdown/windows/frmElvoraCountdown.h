#pragma once
// Tickvane's one window: a small borderless always-on-top view of the
// countdown at the head of the queue, moved by dragging it anywhere.
#include <QWidget>

class ElvoraCountdown;
class QFrame;
class QLabel;

class frmElvoraCountdown : public QWidget {
    Q_OBJECT
public:
    explicit frmElvoraCountdown(ElvoraCountdown& countdown, QWidget* parent = nullptr);

    QLabel* LabHeader;
    QFrame* linHeader;
    QLabel* labTime;
    QLabel* labEvent;
    QLabel* labLocation;
    QFrame* shpTickvane1;

    // Shows what the engine's display holds.
    void Paint();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_MouseDown(QPointF within);
    void Form_MouseMove(QPointF screen);
    void Form_MouseUp();

    ElvoraCountdown& countdown_;
    QPoint grab_; // twips within the pressed control
};
