/*
 * Shows the layout grid in a top-level window that deletes itself on close and redraws on every
 * EmailLaidOut signal. The file-level pointer loaded names the current window; ShowModeless and
 * Unload hand it to the shared form routines, and close or destruction clears it only while it
 * still names this window.
 */
#include "EML_NWM/windows/frmEMLRender.h"

#include "EML_NWM/EMLRender.h"
#include "EML_NWM/EMLRenderEvents.h"
#include "common/windows/FormRoutines.h"
#include "platform/grid/Grid.h"

#include <QCloseEvent>

namespace {
frmEMLRender* loaded = nullptr;
}

frmEMLRender::frmEMLRender(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("frmEMLRender");
    setWindowTitle("Form1");
    resize(Twips(9480), Twips(6648));
    vsfEmail = new Grid(this);
    vsfEmail->setGeometry(Twips(360), Twips(240), Twips(RenderWidthTwips), Twips(5892));
    showLayout();
    connect(&RenderEvents(), &EMLRenderEvents::EmailLaidOut, this, [this] { showLayout(); });
    loaded = this;
}

frmEMLRender::~frmEMLRender()
{
    if (loaded == this)
        loaded = nullptr;
}

// Closed, it is gone at once for a new ShowModeless, though deleted later.
void frmEMLRender::closeEvent(QCloseEvent* event)
{
    if (loaded == this)
        loaded = nullptr;
    QWidget::closeEvent(event);
}

frmEMLRender* frmEMLRender::Loaded() { return loaded; }

void frmEMLRender::ShowModeless() { ShowSingleForm(loaded, [] { return new frmEMLRender; }, FormFocus::Keep); }

void frmEMLRender::Unload() { UnloadForm(loaded); }

// Copies the cells of the shared grid returned by ::vsfEmail() into this window's grid.
void frmEMLRender::showLayout() { vsfEmail->ShowCells(::vsfEmail()); }
