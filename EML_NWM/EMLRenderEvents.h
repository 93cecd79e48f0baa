#pragma once
// What the layout grids tell the windows above them: a layout is complete
// on its grid. Emitted at once (direct connections), while the grid still
// holds it: the history grid lets its rows go right after its report is
// written. Without a window nothing listens and the layouts run the same.
#include <QObject>

class EMLRenderEvents : public QObject {
    Q_OBJECT
signals:
    void EmailLaidOut();   // vsfEmail holds an alarm message
    void HistoryLaidOut(); // vsfHistoryRender holds a whole report
};

// The program's one instance.
EMLRenderEvents& RenderEvents();
