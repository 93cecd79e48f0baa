#include "KVN_NWM/windows/frmKVNSetOption.h"

#include "KVN_NWM/windows/OpenWindows.h"
#include "KVN_NWM/windows/frmKVNProperties.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int CloseDelayMs = 1500;
}

frmKVNSetOption::frmKVNSetOption(QWidget* parent)
    : QDialog(parent), labResult(new QLabel(this)), cmdCancel(new QPushButton("Cancel", this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Set Module Option");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labResult);
    layout->addWidget(cmdCancel);
    labResult->setAutoFillBackground(true);
    tmrClose.setSingleShot(true);
    tmrClose.setInterval(CloseDelayMs);

    WindowFlags().SetOptionWindowOpen = true;
    OpenWindows().SetOption = this;

    connect(&labPass, &Label::Change, this, &frmKVNSetOption::labPass_Change);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(&tmrClose, &QTimer::timeout, this, &QDialog::accept);
    connect(this, &QDialog::finished, this, [this] { unload(); });
}

frmKVNSetOption::~frmKVNSetOption() { unload(); }

void frmKVNSetOption::unload()
{
    if (OpenWindows().SetOption != this)
        return;
    WindowFlags().SetOptionWindowOpen = false;
    OpenWindows().SetOption = nullptr;
}

void frmKVNSetOption::labPass_Change()
{
    const QByteArray signal = labPass.Caption();
    if (signal == "SUCCESS") {
        tmrWait.stop();
        showResult("!!! SUCCESS !!!", QColor(0, 255, 0));
        if (frmKVNProperties* properties = OpenPropertiesWindow())
            properties->NeedReboot = true;
        cmdCancel->setText("Close");
        tmrClose.start();
    } else if (signal == "FAILED") {
        tmrWait.stop();
        showResult("FAILED", QColor(255, 0, 0));
    }
    labPass.SetCaption("");
}

void frmKVNSetOption::showResult(const QByteArray& text, const QColor& back)
{
    labResult->setText(QString::fromLatin1(text));
    labResult->setAlignment(Qt::AlignCenter);
    QPalette palette = labResult->palette();
    palette.setColor(QPalette::Window, back);
    labResult->setPalette(palette);
}
