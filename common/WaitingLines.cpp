#include "common/WaitingLines.h"

#include "common/ErrorHandling.h"
#include "platform/durability/KeptFile.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <cstdio>

WaitingLines::WaitingLines(std::function<QByteArray(const QByteArray&)> note) : note_(std::move(note)) {}

// Its timer goes with it (the application may have taken it already).
WaitingLines::~WaitingLines() { delete retry_; }

bool WaitingLines::Append(const QString& path, const QByteArray& line, const std::function<void()>& before,
                          bool said)
{
    moveTo(path);
    if (writeInOrder(line, before)) {
        landed();
        return true;
    }
    if (!said)
        std::fprintf(stderr, "%s\n", line.trimmed().constData());
    if (lines_.size() < MostWaiting)
        lines_.append(line);
    else
        ++givenUp_;
    retryLater();
    return false;
}

void WaitingLines::TryAgain()
{
    if (!Waiting())
        return;
    if (writeInOrder({}, {}))
        landed();
    else
        retryLater();
}

// A line about the NUL bytes dropped goes first, and waits as any line
// when the file cannot take it.
void WaitingLines::dropNulTail()
{
    SilentStep([&] {
        if (const qint64 nuls = rt::DropNulTailOnce(file_))
            lines_.prepend(note_("this file ended in " + QByteArray::number(nuls)
                                 + " NUL bytes, left by a write that a power cut interrupted: they are dropped"));
    });
}

// One append for all when the file takes them, else one a line, in order,
// until it takes no more: a file with a little room takes what fits.
bool WaitingLines::writeInOrder(const QByteArray& next, const std::function<void()>& before)
{
    dropNulTail();
    QByteArrayList pieces = lines_;
    if (givenUp_ > 0)
        pieces << note_(QByteArray::number(givenUp_)
                        + " lines of this file were given up while it could not be written; they went to standard "
                          "error only");
    if (!next.isEmpty())
        pieces << next;
    qsizetype written = 0;
    SilentStep([&] {
        rt::EnsureParentFolder(file_);
        if (before)
            before();
        try {
            rt::AppendToFile(file_, pieces.join());
            written = pieces.size();
            return;
        } catch (const rt::RuntimeError&) {
            if (pieces.size() == 1)
                throw;
        }
        for (const QByteArray& piece : pieces) {
            rt::AppendToFile(file_, piece);
            ++written;
        }
    });
    const qsizetype held = lines_.size();
    lines_.remove(0, std::min(written, held));
    if (written > held)
        givenUp_ = 0;
    return written == pieces.size();
}

void WaitingLines::moveTo(const QString& path)
{
    if (path == file_)
        return;
    if (Waiting())
        lines_.prepend(note_((lines_.size() == 1 ? QByteArray("the line below was")
                                                 : "the " + QByteArray::number(lines_.size()) + " lines below were")
                             + " meant for " + rt::PathBytes(file_) + ", which could not take it"));
    file_ = path;
}

// A timer started where no event loop runs would never fire: the next line
// takes them then.
void WaitingLines::retryLater()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!retry_ && app && QAbstractEventDispatcher::instance(app->thread())) {
        retry_ = new rt::RetryTimer([this] { TryAgain(); });
        retry_->setParent(app);
    }
    if (retry_)
        retry_->Failed();
}

void WaitingLines::landed()
{
    if (retry_)
        retry_->Landed();
}
