// Maivel, the e-mail network manager: runs beside the ZEK1 host with a
// hidden main window; the program object does the whole start-up.
#include "EML_NWM/Maivel.h"
#include "EML_NWM/windows/frmMaivel.h"
#include "common/ProgramStartup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    UseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    // The program object decides when the program ends, not the closing of
    // a window the host opened.
    QApplication::setQuitOnLastWindowClosed(false);
    Maivel maivel;
    frmMaivel window(maivel);
    if (!maivel.Form_Load())
        return 0;
    return app.exec();
}
