#pragma once
// The host's command files ("MTX"). Each file is read once, when its text
// arrives; its records go to the program's record hook in file order, a
// slice at a time, and the event loop runs between slices, so that module
// traffic, the host's polls and termination signals are served while a
// long file is worked through. Files are worked through one after another
// in the order their texts came; the reply to each follows its last record,
// once what its records wrote is safe on disk (DurabilityPoint.h). A file
// whose records' writes were lost gets no reply, so the host sends it again.
#include "common/HostDispatcher.h"

#include <QObject>
#include <deque>

class HostCommandFiles : public QObject {
public:
    // Records handed to the hook before the event loop runs again.
    static constexpr qint32 RecordsPerSlice = 100;

    // The queue of the receive label; it ends with the label.
    static void AttachTo(QObject* receiveLabel);
    // Reads the file the host text names ("MTX:" and its path) and queues
    // it behind the files still being worked through; with none before it,
    // its first slice is handled in this call (a short file's reply too).
    // A file that cannot be read is logged and has no records.
    static void Add(const QByteArray& text, const HostCommandContext& context);

private:
    struct Run;
    explicit HostCommandFiles(QObject* receiveLabel);
    ~HostCommandFiles() override;
    void workSlice();
    void scheduleSlice();

    std::deque<Run> runs_;
    bool working_ = false;
    bool scheduled_ = false;
};
