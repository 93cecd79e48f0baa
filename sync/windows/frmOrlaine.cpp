/*
 * Builds the "Sync Service" window as three tabs over an Orlaine object and keeps it painted from
 * that object's signals. The constructor builds the tabs and connects the service's status,
 * options, show and server-problem signals, and its log's eventLogged, to the painting methods. It
 * then paints once from the service's current state, so a window made late still shows what came
 * before it. Each button and box click calls a matching method on the service, and the window
 * keeps no state beyond its widgets. Closing the window always calls the service's
 * Form_QueryUnload, while "OK" hides it only when the service says so.
 */
#include "sync/windows/frmOrlaine.h"

#include "common/windows/FormRoutines.h"
#include "platform/grid/Grid.h"
#include "sync/Orlaine.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
// The window's size and the area it is centred on, in twips.
constexpr int FormWidth = 11172, FormHeight = 7092;
// ShowCentred places the form at half of each difference, that is half of Twips(12384 - 11172 =
// 1212) across and half of Twips(9300 - 7092 = 2208) down.
constexpr int CentringWidth = 12384, CentringHeight = 9300;
// Row i of the status panel pairs this label with values[i] in UpdateStatusInfo, so both orders
// must change together; 20 bytes fits the longest label, "Completed Transfers", at 19 letters plus
// its NUL.
constexpr char StatusLabels[4][20] = {"Queue Size", "Key", "Completed Transfers", "Failed Transfers"};
// The labels' column, in percent of the status panel's width.
constexpr int StatusLabelPercent = 60;
} // namespace

frmOrlaine::frmOrlaine(Orlaine& service, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), service_(service)
{
    setWindowTitle("Sync Service");
    setObjectName("frmOrlaine");
    resize(Twips(FormWidth), Twips(FormHeight));
    SetFormBrandIcon(this);

    sstSync = new QTabWidget(this);
    sstSync->addTab(makeTestTab(), "Test");
    sstSync->addTab(makeOptionsTab(), "Options");
    sstSync->addTab(makeLogTab(), "Log");
    // Tab indexes follow the order of the addTab calls (Test 0, Options 1, Log 2), so the Tab enum
    // must follow that order too.
    sstSync->setCurrentIndex(OptionsTab);

    cmdClose = new QPushButton("OK", this);
    labServerProblem = new QLabel(this);
    labServerProblem->setStyleSheet("color: red");
    labServerProblem->setWordWrap(true);
    // It stays hidden until showServerProblem gets a non-empty text; its stretch factor of 1 lets
    // it take the spare width and wrap there.
    labServerProblem->hide();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(labServerProblem, 1);
    bottom->addStretch();
    bottom->addWidget(cmdClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sstSync);
    layout->addLayout(bottom);

    connect(cmdClose, &QPushButton::clicked, this, [this] {
        // Only a false result hides the window; on true it is left as it is.
        if (!service_.cmdClose_Click())
            hide();
    });
    connect(&service_, &Orlaine::statusChanged, this, &frmOrlaine::UpdateStatusInfo);
    connect(&service_, &Orlaine::optionsChanged, this, &frmOrlaine::showOptions);
    connect(&service_, &Orlaine::showRequested, this, &frmOrlaine::ShowCentred);
    connect(&service_, &Orlaine::serverProblem, this, &frmOrlaine::showServerProblem);
    connect(&service_.Log(), &OrlaineLog::eventLogged, this, &frmOrlaine::addLogRow);
    // Entries logged before the window existed, oldest first so the newest ends on top.
    const QList<EventLogEntry>& entries = service_.Log().Entries();
    for (auto it = entries.crbegin(); it != entries.crend(); ++it)
        addLogRow(*it);
    // The signals report only later changes, so the current options and counts are painted once
    // here.
    showOptions();
    UpdateStatusInfo();
    // A problem raised before the window existed would otherwise never show; showServerProblem
    // also brings the window up centred.
    if (!service_.ServerProblem().isEmpty())
        showServerProblem(service_.ServerProblem());
}

QWidget* frmOrlaine::makeTestTab()
{
    auto* tab = new QWidget;
    // The test address starts from the service's text and goes back on each edit through
    // SetTestAddress, converted between the service's 8-bit text and display text.
    txtIP = new QLineEdit(AnsiToDisplay(service_.TestAddress()), tab);
    cmdTest2 = new QPushButton("+", tab);
    cmgLogin = new QPushButton("login", tab);
    cmdTest = new QPushButton("Send", tab);
    Command1 = new QPushButton("logout", tab);
    cmdStart = new QPushButton("Start Server", tab);
    cmdStop = new QPushButton("Stop Server", tab);
    auto* layout = new QVBoxLayout(tab);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("IP", tab));
    row->addWidget(txtIP);
    row->addWidget(cmdTest2);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {cmgLogin, cmdTest, Command1, cmdStart, cmdStop})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    layout->addStretch();
    connect(cmgLogin, &QPushButton::clicked, this, [this] { service_.cmgLogin_Click(); });
    connect(cmdTest, &QPushButton::clicked, this, [this] { service_.cmdTest_Click(); });
    connect(Command1, &QPushButton::clicked, this, [this] { service_.Command1_Click(); });
    connect(cmdStart, &QPushButton::clicked, this, [this] {
        // The earlier start failure is cleared before the retry; a new failure comes back through
        // the serverProblem signal.
        labServerProblem->hide();
        service_.cmdStart_Click();
    });
    connect(cmdStop, &QPushButton::clicked, this, [this] { service_.cmdStop_Click(); });
    connect(txtIP, &QLineEdit::textChanged, this,
            [this](const QString& text) { service_.SetTestAddress(DisplayToAnsi(text)); });
    connect(cmdTest2, &QPushButton::clicked, this, [this] { service_.cmdTest2_Click(); });
    return tab;
}

QWidget* frmOrlaine::makeOptionsTab()
{
    auto* tab = new QWidget;
    auto* layout = new QHBoxLayout(tab);
    auto* boxes = new QVBoxLayout;
    // Each lambda captures box by value, so each box reports its own index; the size of chkOption
    // sets how many OptionBoxes entries are read.
    for (int box = 0; box < int(chkOption.size()); ++box) {
        chkOption[box] = new QCheckBox(OptionBoxes[box].caption, tab);
        chkOption[box]->setProperty("key", OptionBoxes[box].key);
        boxes->addWidget(chkOption[box]);
        // A click, not a change made by showOptions, stores the option.
        connect(chkOption[box], &QCheckBox::clicked, this,
                [this, box](bool ticked) { service_.chkOption_Click(box, ticked); });
    }
    cmdClear = new QPushButton("Clear Queue", tab);
    boxes->addWidget(cmdClear);
    boxes->addStretch();
    connect(cmdClear, &QPushButton::clicked, this, [this] { service_.cmdClear_Click(); });

    auto* frame = new QGroupBox("Status Info", tab);
    vsfStatus = new Grid(frame);
    vsfStatus->SetCols(2);
    vsfStatus->SetRows(4);
    vsfStatus->SetColAlignment(0, Grid::AlignRightCenter);
    vsfStatus->SetColAlignment(1, Grid::AlignLeftCenter);
    vsfStatus->horizontalHeader()->hide();
    vsfStatus->verticalHeader()->hide();
    // The label column is filled once; column 1 is filled by UpdateStatusInfo.
    for (int row = 0; row < 4; ++row)
        vsfStatus->SetTextMatrix(row, 0, StatusLabels[row]);
    vsfStatus->horizontalHeader()->setStretchLastSection(true);
    // eventFilter resizes the label column whenever this viewport is resized.
    vsfStatus->viewport()->installEventFilter(this);
    (new QVBoxLayout(frame))->addWidget(vsfStatus);

    layout->addLayout(boxes);
    layout->addWidget(frame, 1);
    return tab;
}

QWidget* frmOrlaine::makeLogTab()
{
    auto* tab = new QWidget;
    vsfLog = new Grid(tab);
    // The only row is the fixed header; entries are inserted below it.
    vsfLog->SetRows(1);
    vsfLog->SetFixedRows(1);
    vsfLog->SetFormatString("Date          |Time          |IP Address                    |Wot Happened");
    vsfLog->horizontalHeader()->hide();
    vsfLog->verticalHeader()->hide();
    vsfLog->horizontalHeader()->setStretchLastSection(true);
    (new QVBoxLayout(tab))->addWidget(vsfLog);
    return tab;
}

void frmOrlaine::addLogRow(const EventLogEntry& entry)
{
    // Inserting at index 1, just under the header, keeps the newest entry on top; the
    // tab-separated fields follow the columns' order.
    vsfLog->AddItem(entry.date + '\t' + entry.time + '\t' + entry.source + '\t' + entry.text, 1);
    // The header plus MaxEntries rows are kept, so shrinking cuts the oldest rows at the bottom.
    if (vsfLog->Rows() > OrlaineLog::MaxEntries + 1)
        vsfLog->SetRows(OrlaineLog::MaxEntries + 1);
}

void frmOrlaine::showOptions()
{
    // CheckBoxes() is read by box index, so its order must match OptionBoxes and chkOption.
    for (int box = 0; box < int(chkOption.size()); ++box)
        chkOption[box]->setChecked(service_.CheckBoxes()[box]);
}

void frmOrlaine::UpdateStatusInfo()
{
    const StatusInfo s = service_.Status();
    const qint64 values[4] = {s.QueueSize, s.Key, s.CompletedTransfers, s.FailedTransfers};
    for (int row = 0; row < 4; ++row)
        vsfStatus->SetTextMatrix(row, 1, QByteArray::number(values[row]));
}

void frmOrlaine::showServerProblem(const QByteArray& text)
{
    labServerProblem->setText(AnsiToDisplay(text));
    // An empty text only hides the label and does not bring the window up.
    labServerProblem->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        ShowCentred();
}

bool frmOrlaine::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == vsfStatus->viewport() && event->type() == QEvent::Resize)
        vsfStatus->setColumnWidth(0, vsfStatus->viewport()->width() * StatusLabelPercent / 100);
    // The base's answer is returned, so the resize still reaches the viewport.
    return QWidget::eventFilter(watched, event);
}

void frmOrlaine::closeEvent(QCloseEvent* event)
{
    // However the window goes (the window manager, a log-off), the service
    // stops in order and ends; "OK" only hides it.
    event->accept();
    // The close is accepted first and the service is told after, whatever asked for the close.
    service_.Form_QueryUnload();
}

void frmOrlaine::ShowCentred()
{
    // std::max keeps the corner at 0 or beyond if the form were ever larger than the centring
    // area.
    move(std::max(0, Twips(CentringWidth - FormWidth) / 2), std::max(0, Twips(CentringHeight - FormHeight) / 2));
    show();
    MakeFormTopmost(this);
    raise();
}
