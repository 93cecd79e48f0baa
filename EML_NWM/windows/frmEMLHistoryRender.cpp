/*
 * Developer view of the history grid that the last report was laid out on. It shows the cells when
 * it opens and again on every HistoryLaidOut signal. Its Test button queues a report for group 1
 * through the e-mail queue. A single-instance pointer, cleared on close, lets ShowModeless open a
 * new one at once.
 */
#include "EML_NWM/windows/frmEMLHistoryRender.h"

#include "EML_NWM/EMLHistoryRender.h"
#include "EML_NWM/EMLRenderEvents.h"
#include "EML_NWM/clsEmailQ.h"
#include "common/ErrorHandling.h"
#include "common/windows/FormRoutines.h"
#include "platform/grid/Grid.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
frmEMLHistoryRender* loaded = nullptr;
}

frmEMLHistoryRender::frmEMLHistoryRender(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("frmEMLHistoryRender");
    setWindowTitle("History Render");
    resize(Twips(9480), Twips(6648));
    vsfHistoryRender = new Grid(this);
    cmdTest = new QPushButton("Test", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdTest);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(vsfHistoryRender);
    layout->addLayout(buttons);
    showReport();
    // Connected with this window as context, so the link goes when the window is deleted.
    connect(&RenderEvents(), &EMLRenderEvents::HistoryLaidOut, this, [this] { showReport(); });
    connect(cmdTest, &QPushButton::clicked, this, [this] { cmdTest_Click(); });
    loaded = this;
}

// Cleared only if still this window, since a newer one may already have replaced it after close.
frmEMLHistoryRender::~frmEMLHistoryRender()
{
    if (loaded == this)
        loaded = nullptr;
}

// Closed, it is gone at once for a new ShowModeless, though deleted later.
void frmEMLHistoryRender::closeEvent(QCloseEvent* event)
{
    if (loaded == this)
        loaded = nullptr;
    QWidget::closeEvent(event);
}

frmEMLHistoryRender* frmEMLHistoryRender::Loaded() { return loaded; }

void frmEMLHistoryRender::ShowModeless()
{
    ShowSingleForm(loaded, [] { return new frmEMLHistoryRender; }, FormFocus::Keep);
}

void frmEMLHistoryRender::Unload() { UnloadForm(loaded); }

void frmEMLHistoryRender::cmdTest_Click()
{
    // AddReport can fail its step for a group outside 0 to 128; the guard catches and reports any
    // such failure here.
    ReportingGuard("cmdTest_Click", Container::Form, "frmEMLHistoryRender", true)(
        [] { EmailQ().AddReport(TestReportType, TestGroup, TestDays, TestAsCSV); });
}

// The leading :: picks the free function that holds the shared grid, not this window's member of
// the same name.
void frmEMLHistoryRender::showReport() { vsfHistoryRender->ShowCells(::vsfHistoryRender()); }
