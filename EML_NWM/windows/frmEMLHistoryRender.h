#pragma once
// "History Render": shows the history grid as the last report left it,
// and its Test button queues a report of the last 3 days for routing
// group 1. The reports are built on the grid without a window; this view
// exists only in developer mode, where it follows every report.
#include <QWidget>

class Grid;
class QPushButton;

class frmEMLHistoryRender : public QWidget {
    Q_OBJECT
public:
    static constexpr qint16 TestReportType = 702, TestGroup = 1, TestDays = 3, TestAsCSV = 0;

    // Made with new; closing deletes it.
    explicit frmEMLHistoryRender(QWidget* parent = nullptr);
    ~frmEMLHistoryRender() override;

    static frmEMLHistoryRender* Loaded();
    static void ShowModeless();
    static void Unload();

    void cmdTest_Click();

    Grid* vsfHistoryRender;
    QPushButton* cmdTest;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showReport();
};
