#include "common/HostCommandFiles.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/halvex/CommandFile.h"
#include "platform/label/Label.h"

#include <QPointer>
#include <QTimer>
#include <optional>

namespace {

QPointer<HostCommandFiles>& current()
{
    static QPointer<HostCommandFiles> queue;
    return queue;
}

} // namespace

// One command file from its text to its reply. The hook's working values
// (the context, the record and the two 40-character texts) last from the
// first record to the last, as in one host text.
struct HostCommandFiles::Run {
    QByteArray text;
    HostCommandContext context;
    std::optional<halvex::CommandFile> file;
    qint32 count = 0;
    qint32 next = 1;
    halvex::DatArray dat{};
    QByteArray text40a = QByteArray(halvex::Text40Length, ' ');
    QByteArray text40b = QByteArray(halvex::Text40Length, ' ');

    rt::Stake written; // by its records: the reply waits until it is safe
    bool Done() const { return next > count; }

    void HandleNextRecord()
    {
        const qint32 index = next++;
        QByteArray text64(halvex::Text64Length, ' ');
        qint32 result = 0;
        context.Step([&] { result = file->Data(index, dat, text64, text40a, text40b); });
        TraceHostText("zz: " + QByteArray::number(result));
        if (result != 0 && HostProfile().OnCommandRecord)
            context.Step([&] { HostProfile().OnCommandRecord(context, dat, text64, text40a, text40b); });
    }

    void Reply() const
    {
        context.Step([&] { HostLink().labDDETX->SetCaption("NAK:" + text); });
    }
};

HostCommandFiles::HostCommandFiles(QObject* receiveLabel) : QObject(receiveLabel) {}

// A program that ends in the middle of a file says which records it left.
HostCommandFiles::~HostCommandFiles()
{
    for (const Run& run : runs_) {
        SilentStep([&] {
            LogMessageToErrorFile(run.Done() ? run.text + " not answered: what its records wrote was not yet on disk "
                                                          "when the program ended"
                                             : run.text + " not finished: records " + QByteArray::number(run.next)
                                      + " to " + QByteArray::number(run.count)
                                      + " were not handled when the program ended");
        });
    }
}

void HostCommandFiles::AttachTo(QObject* receiveLabel)
{
    if (!current() || current()->parent() != receiveLabel)
        current() = new HostCommandFiles(receiveLabel);
}

void HostCommandFiles::Add(const QByteArray& text, const HostCommandContext& context)
{
    HostCommandFiles& queue = *current();
    Run run{text, context};
    run.context.Step([&] {
        run.file.emplace(text.mid(4));
        run.count = run.file->Number();
    });
    TraceHostText("In labDDREX : " + text);
    TraceHostText("x: " + QByteArray::number(run.count));
    queue.runs_.push_back(std::move(run));
    if (queue.runs_.size() == 1 && !queue.working_)
        queue.workSlice();
}

// Handlers that the hook or the reply let run (a pump, a host text
// answered at once) may add files or start a slice: only the outermost
// slice works, and it leaves one continuation for what is left. Files
// added meanwhile go behind the one being worked and leave it in place.
void HostCommandFiles::workSlice()
{
    scheduled_ = false;
    if (working_ || runs_.empty())
        return;
    working_ = true;
    {
        const rt::StakeCollector written;
        for (qint32 handled = 0; handled < RecordsPerSlice && !runs_.front().Done(); ++handled)
            runs_.front().HandleNextRecord();
        runs_.front().written.Merge(written.Collected());
    }
    // The host is answered once what the file's records wrote (Tandrel's
    // command queue) is in place on disk; the files behind it wait.
    if (runs_.front().Done() && runs_.front().written.Waiting()) {
        working_ = false;
        rt::Durability().AfterSync(this, [this] { scheduleSlice(); });
        return;
    }
    // One whose writes were lost is not answered, as a program command's
    // answer is not: the host sends the file again.
    if (runs_.front().Done()) {
        const Run finished = std::move(runs_.front());
        runs_.pop_front();
        if (finished.written.Lost())
            TraceHostText("Not answered, so that the host sends it again: what its records wrote was lost: "
                          + finished.text);
        else
            finished.Reply();
    }
    working_ = false;
    if (!runs_.empty())
        scheduleSlice();
}

void HostCommandFiles::scheduleSlice()
{
    if (scheduled_)
        return;
    scheduled_ = true;
    QTimer::singleShot(0, this, &HostCommandFiles::workSlice);
}
