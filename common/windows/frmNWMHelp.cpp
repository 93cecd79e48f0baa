/*
 * Keeps at most one help window through a static guarded pointer that turns null when the window
 * is deleted. ShowHelpWindow creates a window only while none exists, and otherwise brings the
 * open one forward. UnloadHelpWindow deletes it, and HelpWindow reports it.
 */
#include "common/windows/frmNWMHelp.h"

#include "common/windows/FormRoutines.h"

#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {
QPointer<frmNWMHelp>& openWindow()
{
    static QPointer<frmNWMHelp> window;
    return window;
}
} // namespace

frmNWMHelp::frmNWMHelp(const QString& title, const QString& page, QWidget* parent)
    : QWidget(parent, Qt::Window), txtPage(new QTextBrowser(this))
{
    setObjectName("frmNWMHelp");
    setWindowTitle(title);
    SetFormBrandIcon(this);
    txtPage->setObjectName("txtPage");
    txtPage->setHtml(page);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(txtPage);
    resize(Twips(9000), Twips(9000));
    CentreForm(this);
}

void ShowHelpWindow(const QString& title, const QString& page)
{
    QPointer<frmNWMHelp>& window = openWindow();
    if (!window) {
        // An open window keeps the title and page it was built with; a later call's arguments go
        // unused until it is closed, since WA_DeleteOnClose clears the pointer.
        window = new frmNWMHelp(title, page);
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void UnloadHelpWindow() { delete openWindow().data(); }

frmNWMHelp* HelpWindow() { return openWindow().data(); }
