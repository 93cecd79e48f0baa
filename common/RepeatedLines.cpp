#include "common/RepeatedLines.h"

#include <QAbstractEventDispatcher>
#include <QThread>
#include <QTimer>
#include <algorithm>

QByteArray LineKind(int number, const QByteArray& text)
{
    QByteArray kind = QByteArray::number(number) + '|';
    bool quoted = false;
    for (const QByteArray& word : text.split(' ')) {
        // A quoted text may hold blanks: every word up to its closing quote goes.
        const bool opens = !quoted && word.startsWith('"');
        if (opens || quoted) {
            const qsizetype quotes = word.count('"');
            quoted = opens ? quotes % 2 == 1 : quotes % 2 == 0;
            if (opens)
                kind += "\" ";
            continue;
        }
        const bool varies = std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
        kind += (varies ? QByteArray("#") : word) + ' ';
    }
    // A text from outside may be long; the start of it tells the kind.
    return kind.left(300);
}

QByteArray HeldBackNote(qint64 count)
{
    return "(and " + QByteArray::number(count) + " more like it in the minute, not written)";
}

void HeldBackTimer::Arm(QObject* context)
{
    // A timer started where no event loop runs would never fire, and its
    // object would outlive everything.
    if (armed_ || !context || !QAbstractEventDispatcher::instance(context->thread()))
        return;
    armed_ = true;
    QTimer::singleShot(CheckMs, context, [this, context] {
        armed_ = false;
        if (write_())
            Arm(context);
    });
}
