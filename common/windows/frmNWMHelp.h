#pragma once
// The program's help: a page of the program's own, shown read-only in one
// modeless window. The program supplies the title and the page
// (FormHooks); the host's SHOWHELP shows it and CloseHelp unloads it.
#include <QWidget>

class QTextBrowser;

class frmNWMHelp : public QWidget {
    Q_OBJECT
public:
    frmNWMHelp(const QString& title, const QString& page, QWidget* parent = nullptr);

    QTextBrowser* txtPage;
};

// Shows the page, loading the window when none is open and bringing an
// open one forward.
void ShowHelpWindow(const QString& title, const QString& page);
void UnloadHelpWindow();
// nullptr while no help window is open.
frmNWMHelp* HelpWindow();
