#include "PXO_NWM/windows/frmTandrel.h"

#include "PXO_NWM/PXONetManager.h"
#include "PXO_NWM/Tandrel.h"
#include "common/windows/FormRoutines.h"
#include "common/HostLink.h"
#include "common/Program.h"
#include "common/ProgramStart.h"
#include "platform/runtime/Format.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>

frmTandrel::frmTandrel(Tandrel& program, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      program_(program)
{
    setGeometry(Twips(5400), Twips(1728), Twips(7500), Twips(5200));
    HostLink().MainWindow = this;

    labDDETXShown_ = BoxedLabel(this, QColor(255, 192, 192));
    PlaceControl(labDDETXShown_, 180, 120, 2400, 312);
    connect(&program.labDDETX, &Label::Change, labDDETXShown_,
            [this] { labDDETXShown_->setText(AnsiToDisplay(program_.labDDETX.Caption())); });
    labDDERXShown_ = BoxedLabel(this, QColor(192, 255, 192));
    PlaceControl(labDDERXShown_, 2760, 120, 2400, 312);
    connect(&program.labDDERX, &Label::Change, labDDERXShown_,
            [this] { labDDERXShown_->setText(AnsiToDisplay(program_.labDDERX.Caption())); });

    auto button = [this](const char* caption, int left, int top) {
        auto* b = new QPushButton(caption, this);
        PlaceControl(b, left, top, 1272, 372);
        return b;
    };
    cmdSend1 = button("Send Test 1", 5760, 120);
    connect(cmdSend1, &QPushButton::clicked, this, [] { QueueTestCommands(1); });
    cmdSend2 = button("Send Test 2", 5760, 600);
    connect(cmdSend2, &QPushButton::clicked, this, [] { QueueTestCommands(2); });

    txtTest = new QPlainTextEdit(this);
    txtTest->setReadOnly(true);
    txtTest->setMaximumBlockCount(MonitorLines);
    txtTest->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PlaceControl(txtTest, 180, 1080, 7032, 3360);
    connect(&program.Connections, &NodeConnections::TextReceived, txtTest,
            [this](const QByteArray& text) { showReceived(text); });

    cmdClear = button("Clear", 180, 4560);
    connect(cmdClear, &QPushButton::clicked, this, [this] { cmdClear_Click(); });
    labRxnumber = new QLabel(this);
    PlaceControl(labRxnumber, 1600, 4620, 1812, 252);
    connect(&program.Connections, &NodeConnections::RxCountChanged, labRxnumber, [this](qint32 count) {
        if (isVisible())
            showRxCount(count);
    });
}

frmTandrel::~frmTandrel()
{
    if (HostLink().MainWindow == this)
        HostLink().MainWindow = nullptr;
}

// Laying out a line in the text box costs more than taking the frame it
// shows, so while the window is hidden (it is, but in developer mode) the
// texts wait, as many as the box keeps, and go in when it is shown; the
// count is shown then too. A node that floods must not fill the memory
// meanwhile, so the waiting texts are bounded in bytes as well as in number.
void frmTandrel::showReceived(const QByteArray& text)
{
    if (isVisible()) {
        txtTest->appendPlainText(AnsiToDisplay(text));
        return;
    }
    // A copy of the text's own size: a received text may sit in a buffer
    // many times larger, which the list would keep.
    const qsizetype size = qMin(text.size(), MonitorBytes);
    hiddenTexts_.append(QByteArray(text.constData() + text.size() - size, size));
    hiddenBytes_ += size;
    while (hiddenTexts_.size() > MonitorLines || hiddenBytes_ > MonitorBytes) {
        hiddenBytes_ -= hiddenTexts_.first().size();
        hiddenTexts_.removeFirst();
    }
}

void frmTandrel::clearHidden()
{
    hiddenTexts_.clear();
    hiddenBytes_ = 0;
}

void frmTandrel::showRxCount(qint32 count)
{
    labRxnumber->setText(count == 0 ? QString() : QString::fromLatin1(rt::Format(count, "###,##0")));
}

// Texts received while hidden go in when shown. The program's title is
// known once it has started, after this window was made.
void frmTandrel::showEvent(QShowEvent* event)
{
    setWindowTitle(AnsiToDisplay(Program().title));
    showRxCount(program_.Connections.NumberRxMessages);
    if (!hiddenTexts_.isEmpty())
        txtTest->appendPlainText(AnsiToDisplay(hiddenTexts_.join('\n')));
    clearHidden();
    QWidget::showEvent(event);
}

void frmTandrel::cmdClear_Click()
{
    clearHidden();
    txtTest->clear();
    program_.Connections.ClearRxCount();
}

// Closing the main window (developer mode only) ends the program as its
// unload did.
void frmTandrel::closeEvent(QCloseEvent* event)
{
    program_.Shutdown();
    event->accept();
    EndEventLoop();
}
