/*
 * Carries out the shared window routines declared in the header on top of Qt widgets. Texts arrive
 * as Windows-1252 bytes and pass through AnsiToDisplay and DisplayToAnsi on their way to and from
 * controls, while places and sizes kept in twips pass through Twips and TwipsPerPixel. The parts
 * each program supplies (the set-up and About unloaders, the help page, a test driver for message
 * boxes) come from the FormHooks registry, which must be filled before these routines need them.
 * Message boxes map the Windows flag and answer codes onto QMessageBox buttons.
 */
#include "common/windows/FormRoutines.h"

#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/Program.h"
#include "common/Settings.h"
#include "common/WindowReports.h"
#include "common/windows/frmElvoraImages.h"
#include "common/windows/frmNWMHelp.h"
#include "platform/runtime/Numeric.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <array>
#include <utility>

namespace {
// Pixels to twips when a place is saved; Twips() goes back, so a pixel value p saved as 15p reads
// back as (15p + 7) / 15 = p.
constexpr int TwipsPerPixel = 15;

// Code points of the bytes 0x80 to 0x9F in Windows-1252; the five bytes it
// leaves unassigned stand for the control characters of the same value.
constexpr std::array<char16_t, 32> Cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Bytes below 0x80 and from 0xA0 up keep the code point of the same value; only 0x80 to 0x9F go
// through the table.
char16_t fromAnsi(unsigned char byte) { return byte >= 0x80 && byte < 0xA0 ? Cp1252High[byte - 0x80] : byte; }

char toAnsi(QChar c)
{
    const char16_t u = c.unicode();
    // ASCII and the 0xA0 to 0xFF range map straight back to their own byte.
    if (u < 0x80 || (u >= 0xA0 && u < 0x100))
        return static_cast<char>(u);
    // Any other character is looked up in the table: its byte is 0x80 plus the index found, and
    // one not there becomes "?".
    const auto found = std::find(Cp1252High.begin(), Cp1252High.end(), u);
    return found == Cp1252High.end() ? '?' : static_cast<char>(0x80 + (found - Cp1252High.begin()));
}

// The button codes of the Windows message box.
constexpr std::pair<QMessageBox::StandardButton, qint16> ButtonCodes[] = {
    {QMessageBox::Ok, 1},    {QMessageBox::Cancel, 2}, {QMessageBox::Abort, 3}, {QMessageBox::Retry, 4},
    {QMessageBox::Ignore, 5}, {QMessageBox::Yes, 6},    {QMessageBox::No, 7},
};

QList<QMessageBox::StandardButton> buttonsOf(qint32 flags)
{
    // Only the low four bits choose the buttons; an unlisted value such as 6 gives OK alone, so
    // the list is never empty.
    switch (flags & 0xF) {
    case 1: return {QMessageBox::Ok, QMessageBox::Cancel};
    case 2: return {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore};
    case 3: return {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    case 4: return {QMessageBox::Yes, QMessageBox::No};
    case 5: return {QMessageBox::Retry, QMessageBox::Cancel};
    default: return {QMessageBox::Ok};
    }
}

QMessageBox::Icon iconOf(qint32 flags)
{
    // Bits 4 to 7 choose the icon, so flags 0x24 give a question with Yes and No; any other value
    // shows no icon.
    switch (flags & 0xF0) {
    case 0x10: return QMessageBox::Critical;
    case 0x20: return QMessageBox::Question;
    case 0x30: return QMessageBox::Warning;
    case 0x40: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

qint16 codeOf(QMessageBox::StandardButton button)
{
    for (const auto& [standard, code] : ButtonCodes) {
        if (standard == button)
            return code;
    }
    // A button outside the table answers 0.
    return 0;
}

// A box closed without a button (Escape, the close box) answers as Windows
// does: Cancel where there is one, No for a question, else the first button.
qint16 closedCode(const QList<QMessageBox::StandardButton>& buttons)
{
    // Cancel is tried before No, so a closed Yes, No and Cancel box answers 2, Yes and No answers
    // 7, and Abort, Retry and Ignore answers 3 through the first-button fallback.
    for (QMessageBox::StandardButton b : {QMessageBox::Cancel, QMessageBox::No}) {
        if (buttons.contains(b))
            return codeOf(b);
    }
    return codeOf(buttons.first());
}

// A question about a window closes when that window closes (hidden by the
// program; a window minimised stays), and then answers as one closed
// without a button: an answer could no longer act on the window.
class ClosesWithOwner : public QObject {
public:
    ClosesWithOwner(QWidget* owner, QMessageBox* box) : box_(box)
    {
        // With no owner nothing is watched and Closed stays false.
        if (owner)
            owner->installEventFilter(this);
    }
    bool Closed() const { return closed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only a Hide the program caused counts, and only the first one; a box already deleted
        // with its owner is skipped.
        if (event->type() == QEvent::Hide && !event->spontaneous() && !closed_) {
            closed_ = true;
            if (box_)
                box_->reject();
        }
        // The event still goes on to the owner; the filter only watches it.
        return QObject::eventFilter(watched, event);
    }

private:
    // A QPointer, since the box can be deleted with its owner while this filter is still alive.
    QPointer<QMessageBox> box_;
    bool closed_ = false;
};

QWidget* topLevelWindowTitled(const QString& title)
{
    // Without a widget application there are no top-level widgets to search, so nothing is found.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    const QWidgetList windows = QApplication::topLevelWidgets();
    // The first window whose caption matches exactly is the one taken.
    const auto found = std::find_if(windows.begin(), windows.end(), [&](QWidget* w) { return w->windowTitle() == title; });
    return found == windows.end() ? nullptr : *found;
}
} // namespace

// Made on first use; the program fills it at start-up and every later call sees the same object.
FormRoutineHooks& FormHooks()
{
    static FormRoutineHooks hooks;
    return hooks;
}

QString AnsiToDisplay(const QByteArray& text)
{
    // One character per byte, so the text keeps its length and every slot is filled before it is
    // returned.
    QString display(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        display[i] = QChar(fromAnsi(static_cast<unsigned char>(text[i])));
    return display;
}

QByteArray DisplayToAnsi(const QString& text)
{
    QByteArray ansi;
    ansi.reserve(text.size());
    // Reserving the length is enough, as no character gives more than one byte.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A character beyond 16 bits is one "?", as the code page gives it.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ansi += text[i].isSurrogate() ? '?' : toAnsi(text[i]);
    }
    return ansi;
}

void CentreForm(QWidget* form)
{
    // A window not yet on a screen is centred on the primary one; with no screen at all it stays
    // where it is.
    QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize size = form->frameGeometry().size();
    // The frame size includes the title bar. Halves round to even: a 1080-high screen and a
    // 303-high frame give 388.5, so 388; a window taller than the screen gives a negative value,
    // held at 0.
    const int top = std::max(0.0, rt::RoundHalfEven((area.height() - size.height()) / 2.0));
    const int left = std::max(0.0, rt::RoundHalfEven((area.width() - size.width()) / 2.0));
    // The screen's own origin is added so the window lands on that screen when several screens sit
    // side by side.
    form->move(area.x() + left, area.y() + top);
}

void MakeFormTopmost(QWidget* form)
{
    // Changing the window flags hides the window and may forget its place.
    const QPoint place = form->pos();
    // WA_Moved is set once the window has been moved, by CentreForm for instance; a window neither
    // moved nor shown keeps the system's default placement.
    const bool placed = form->testAttribute(Qt::WA_Moved), shown = form->isVisible();
    form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (placed || shown)
        form->move(place);
    // Only a window that was visible is shown again; a hidden one stays hidden.
    if (shown)
        form->show();
}

void ShowSingleForm(QWidget* loaded, const std::function<QWidget*()>& make, FormFocus focus)
{
    // make is called only when none is loaded and must return the new window.
    QWidget* form = loaded ? loaded : make();
    form->show();
    form->raise();
    if (focus == FormFocus::Take)
        form->activateWindow();
}

void UnloadForm(QWidget* loaded)
{
    if (!loaded)
        return;
    // Only visible modal dialogs the window directly owns are rejected, which ends their exec loop
    // before the owner closes.
    for (QDialog* modal : loaded->findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (modal->isVisible() && modal->isModal())
            modal->reject();
    // close() goes through the window's closeEvent, so a window that refuses to close stays
    // loaded.
    loaded->close();
}

void ShowCheckValue(QCheckBox* box, qint16 value)
{
    // Tristate only for 2, so a box showing 0 or 1 just toggles between ticked and unticked when
    // clicked.
    box->setTristate(value == 2);
    box->setCheckState(value == 2 ? Qt::PartiallyChecked : value == 1 ? Qt::Checked : Qt::Unchecked);
}

qint16 CheckValue(const QCheckBox* box)
{
    // Greyed is tested first, since isChecked is false for a greyed box.
    return box->checkState() == Qt::PartiallyChecked ? 2 : box->isChecked() ? 1 : 0;
}

void ClampBaseAddressBox(QLineEdit* box)
{
    const QString clamped = AnsiToDisplay(ClampBaseAddress(DisplayToAnsi(box->text())));
    // Setting the text moves the caret to the end, so an unchanged text is left alone: "3000"
    // becomes "2047", while "12" stays as typed.
    if (clamped != box->text())
        box->setText(clamped);
}

void RestoreFormPlace(QWidget* form, const QByteArray& section, const QByteArray& file)
{
    // A missing key reads as 200 twips, (200 + 7) / 15 = 13 pixels, and Val takes the leading
    // number of the stored text. Any failure is swallowed and the window stays where it is.
    SilentStep([&] {
        form->move(Twips(rt::CLng(rt::Val(ReadFromIniFile(section, "WindowLeft", "200", file)))),
                   Twips(rt::CLng(rt::Val(ReadFromIniFile(section, "WindowTop", "200", file)))));
    });
}

void SaveFormPlace(const QWidget* form, const QByteArray& section, const QByteArray& file, const ReportingGuard& guard)
{
    // Each key is its own guard step, so a failed WindowTop write still lets WindowLeft be tried;
    // pixels go back to twips at 15 each.
    guard([&] { WriteToIniFile(section, "WindowTop", QByteArray::number(form->pos().y() * TwipsPerPixel), file); });
    guard([&] { WriteToIniFile(section, "WindowLeft", QByteArray::number(form->pos().x() * TwipsPerPixel), file); });
}

void SetFormBrandIcon(QWidget* form)
{
    SilentStep([&] {
        const auto& icons = ElvoraImages().imgWindowIcon;
        // BrandKey answers one of the four words the image list holds, whatever the code; a
        // missing icon would just leave the window's own.
        const auto found = icons.find(BrandKey(HostLink().OemHandle));
        if (found != icons.end())
            form->setWindowIcon(QIcon(QPixmap::fromImage(*found)));
    });
}

qint16 SystemMessageBox(const QByteArray& text, qint32 flags, const QByteArray& caption, QWidget* owner)
{
    // The list keeps the box's button order, which the default index and the closed-box answer
    // both rely on.
    const QList<QMessageBox::StandardButton> buttons = buttonsOf(flags);
    QMessageBox::StandardButtons set;
    for (QMessageBox::StandardButton b : buttons)
        set |= b;
    // With no active window either, the box has no owner and nothing can close it early.
    if (!owner)
        owner = QApplication::activeWindow();
    // The owner's child, so it closes with it (UnloadForm) and goes with it
    // when the owner is deleted while it waits: made with new for that.
    const QPointer<QMessageBox> box = new QMessageBox(iconOf(flags), AnsiToDisplay(caption), AnsiToDisplay(text), set, owner);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Bits 8 to 11 give the default button's index, so 256 selects the second button; an index
    // past the last button falls back to the first.
    const qsizetype defaultIndex = (flags >> 8) & 0xF;
    box->setDefaultButton(buttons.value(defaultIndex, buttons.first()));
    // Made before the box runs, so a hide of the owner during the wait rejects the box.
    ClosesWithOwner watch(owner, box);
    if (FormHooks().runMessageBox)
        FormHooks().runMessageBox(*box);
    else
        box->exec();
    // The box is null here when the owner was deleted during the wait, and a box its owner closed
    // counts as unanswered.
    QAbstractButton* pressed = box && !watch.Closed() ? box->clickedButton() : nullptr;
    const qint16 answer = pressed ? codeOf(box->standardButton(pressed)) : closedCode(buttons);
    // Deleting a null QPointer deletes nothing, so this also holds when the owner took the box
    // with it.
    delete box;
    return answer;
}

void CloseNamedWindow(const QByteArray& title)
{
    SilentStep([&] {
        // An empty title could match an untitled window, so it is turned away first.
        if (title.isEmpty())
            return;
        const QString caption = AnsiToDisplay(title);
        QWidget* window = topLevelWindowTitled(caption);
        if (!window)
            return;
        const FormRoutineHooks& hooks = FormHooks();
        // The set-up caption is compared as display text and the program title as raw bytes; a
        // matching window whose hook is unset is left open.
        if (caption == hooks.setupTitle) {
            if (hooks.unloadSetupWindow)
                hooks.unloadSetupWindow();
        } else if (title == Program().title) {
            if (hooks.unloadAboutWindow)
                hooks.unloadAboutWindow();
        } else {
            // Activated first, then asked to close; its closeEvent may still refuse.
            window->activateWindow();
            window->close();
        }
    });
}

void ShowHelpContents()
{
    const FormRoutineHooks& hooks = FormHooks();
    // The help window opens only when the program registered a page.
    if (!hooks.helpPage.isEmpty())
        ShowHelpWindow(hooks.helpTitle, hooks.helpPage);
}

void QuitHelpFile() { UnloadHelpWindow(); }

// The handler of helpCloseRequested, going through QuitHelpFile.
void CloseHelp() { QuitHelpFile(); }

void PlaceControl(QWidget* control, int left, int top, int width, int height)
{
    // Each value is converted on its own: a width of 1212 twips gives (1212 + 7) / 15 = 81 pixels.
    control->setGeometry(Twips(left), Twips(top), Twips(width), Twips(height));
}

void PaintBack(QWidget* control, const QColor& colour)
{
    // Without autofill a plain widget would not paint its Window colour; the Button role colours a
    // button's face.
    control->setAutoFillBackground(true);
    QPalette palette = control->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Button, colour);
    control->setPalette(palette);
}

QLabel* BoxedLabel(QWidget* parent, const QColor& back)
{
    auto* label = new QLabel(parent);
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    PaintBack(label, back);
    return label;
}
