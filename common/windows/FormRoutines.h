#pragma once
// Window routines the programs share: placing windows, the brand icon,
// message boxes, closing a window by its title and the help window; and the
// conversion of the system's 8-bit texts for display.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>

class QCheckBox;
class ReportingGuard;
class QColor;
class QLabel;
class QLineEdit;
class QMessageBox;
class QWidget;

// What each program registers for these routines at start-up.
struct FormRoutineHooks {
    // The set-up window: CloseNamedWindow of its caption unloads it.
    QString setupTitle;
    std::function<void()> unloadSetupWindow;
    // The About window: CloseNamedWindow of the program title unloads it.
    std::function<void()> unloadAboutWindow;
    // The program's help: the title of its window and its page (rich text).
    QString helpTitle;
    QString helpPage;
    // Runs a message box until it is answered; exec() when unset. Tests
    // answer the box here by clicking one of its buttons.
    std::function<void(QMessageBox&)> runMessageBox;
};
FormRoutineHooks& FormHooks();

// Windows-1252 bytes for display, and typed text back to those bytes
// (a character the code page can't hold becomes "?").
QString AnsiToDisplay(const QByteArray& text);
QByteArray DisplayToAnsi(const QString& text);

// Window sizes of the system are given in twips, 15 to a pixel.
constexpr int Twips(int twips) { return (twips + 7) / 15; }

// Places a control by its position and size in twips.
void PlaceControl(QWidget* control, int left, int top, int width, int height);

// A control's background in one colour, a button's face included.
void PaintBack(QWidget* control, const QColor& colour);

// A label with a single border on a background colour (the host link
// labels of the main windows).
QLabel* BoxedLabel(QWidget* parent, const QColor& back);

// Centres the window on its screen; a window larger than the screen goes
// to its top or left edge.
void CentreForm(QWidget* form);

// Keeps the window above all others, in the same place and size.
void MakeFormTopmost(QWidget* form);

// A window's place kept in twips as WindowLeft and WindowTop of a section
// of a settings file (the test boxes'). Restoring moves the window there,
// to 200 by 200 when none is kept, and leaves it where it is when the
// place cannot be read; saving writes each key as a step of the guard.
void RestoreFormPlace(QWidget* form, const QByteArray& section, const QByteArray& file);
void SaveFormPlace(const QWidget* form, const QByteArray& section, const QByteArray& file, const ReportingGuard& guard);

// The brand icon of the installation's OEM code (OemHandle); failures are ignored.
void SetFormBrandIcon(QWidget* form);

// A program's one window of a kind (set-up, About, test box, list) is made
// with new, deletes itself when it closes and keeps its own pointer while
// loaded. Shown again, the loaded one comes to the front instead of a
// second being made; Take also gives it the focus.
enum class FormFocus { Keep, Take };
void ShowSingleForm(QWidget* loaded, const std::function<QWidget*()>& make, FormFocus focus);
// Closes the loaded window of a kind, when there is one. A modal window
// it opened and waits for is closed first (as its Cancel would), so that
// wait has ended before the window that owns it goes.
void UnloadForm(QWidget* loaded);

// A check box of a stored value: 1 ticked, 2 greyed, any other unticked;
// and the value it shows.
void ShowCheckValue(QCheckBox* box, qint16 value);
qint16 CheckValue(const QCheckBox* box);

// A set-up window's base-address box after a change: its text kept within
// the offsets the host takes (ClampBaseAddress), set again only when that
// changes it.
void ClampBaseAddressBox(QLineEdit* box);

// Message box with the flags of the Windows one: buttons 0 OK, 1 OK and
// Cancel, 2 Abort, Retry and Ignore, 3 Yes, No and Cancel, 4 Yes and No,
// 5 Retry and Cancel; icons 16 stop, 32 question, 48 warning, 64 information;
// 256 and 512 make the second or third button the default. Modal to the
// whole program and on top, over the window it asks about: `owner`, or the
// active window when none is given. It closes with that window, answering
// as a box closed without a button, so a question about a window the host
// has closed cannot act on it. Returns the pressed button: 1 OK,
// 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No.
qint16 SystemMessageBox(const QByteArray& text, qint32 flags, const QByteArray& caption, QWidget* owner = nullptr);

// Closes the program's top-level window of exactly that caption: the set-up
// and About windows through their hooks, any other by closing it as Alt+F4
// would. An empty title or no such window does nothing; failures are ignored.
void CloseNamedWindow(const QByteArray& title);

// Shows the program's help page in its help window; nothing when the
// program has none.
void ShowHelpContents();
// Unloads the help window when it is open; CloseHelp is the program's call
// on its way out.
void QuitHelpFile();
void CloseHelp();
