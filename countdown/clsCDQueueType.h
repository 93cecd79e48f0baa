#pragma once
// One pending countdown of Tickvane: what the request and the host's event
// type say about it, and where its stages stand.
#include <QByteArray>
#include <QDateTime>
#include <array>
#include <optional>

class clsCDQueueType {
public:
    qint32 lEventNumber = 0;
    qint16 iTimeOut = 0;
    qint16 iEventHandle = 0;
    bool bAlarm = false;
    QByteArray sEventText;
    QByteArray sLocationText;
    qint32 lBackColour = 0;
    qint32 lForeColour = 0;
    qint16 iAudio = 0;
    qint16 iAlarmText = 0;
    qint16 iCancelMode = 0;
    QDateTime vFinishTime;
    qint16 iShowHeader = 0;
    QByteArray sHeaderText;
    bool bClearOn2ndAlarm = false;
    // Set once the end of the last stage has been announced (sound, "END"),
    // so a tick that comes late still announces it, and only once.
    bool bEndAnnounced = false;

    // The entry's key in the countdown queue.
    QByteArray Key() const;

    qint16 DSTDualstage() const { return dualstage_; }
    void DSTDualstage(qint16 v) { dualstage_ = v; }
    // Positions 0 to 5; any other index fails with Subscript out of range.
    qint32 DSTBackColour(qint16 index) const;
    void DSTBackColour(qint16 index, qint32 vNewValue);
    qint32 DSTTextColour(qint16 index) const;
    void DSTTextColour(qint16 index, qint32 vNewValue);
    // Reading a position never written fails with Type mismatch.
    qint16 DSTSeconds(qint16 index) const;
    void DSTSeconds(qint16 index, qint16 vNewValue);
    qint16 DSTFlash(qint16 index) const;
    void DSTFlash(qint16 index, qint16 vNewValue);
    // Stage 1 (index 0) and stage 2 (index 1).
    QByteArray DSTHeader(qint16 index) const;
    void DSTHeader(qint16 index, const QByteArray& vNewValue);

    qint16 DSTS2Auto() const { return s2Auto_; }
    void DSTS2Auto(qint16 v) { s2Auto_ = v; }
    qint16 DSTS1AccStage2() const { return s1AccStage2_; }
    void DSTS1AccStage2(qint16 v) { s1AccStage2_ = v; }
    qint16 DSTS1AccCancel() const { return s1AccCancel_; }
    void DSTS1AccCancel(qint16 v) { s1AccCancel_ = v; }
    qint16 DSTS2AccCancel() const { return s2AccCancel_; }
    void DSTS2AccCancel(qint16 v) { s2AccCancel_ = v; }
    QByteArray DSTProgrammed() const { return programmed_; }
    void DSTProgrammed(const QByteArray& v) { programmed_ = v; }
    qint16 DSTCurrentStage() const { return currentStage_; }
    void DSTCurrentStage(qint16 v) { currentStage_ = v; }
    qint16 DSTSum4Priority() const { return sum4Priority_; }
    void DSTSum4Priority(qint16 v) { sum4Priority_ = v; }
    qint16 DSTIgnoreIfRunning() const { return ignoreIfRunning_; }
    void DSTIgnoreIfRunning(qint16 v) { ignoreIfRunning_ = v; }
    QDateTime PriorityTime() const { return priorityTime_; }
    void PriorityTime(const QDateTime& v) { priorityTime_ = v; }
    qint16 DSTPosition() const { return position_; }
    void DSTPosition(qint16 v) { position_ = v; }

private:
    qint16 dualstage_ = 0;
    std::array<qint32, 6> backColour_{};
    std::array<qint32, 6> textColour_{};
    // Kept as decimal text, as the event-type file gives them: a position
    // never written holds no text.
    std::array<std::optional<QByteArray>, 6> seconds_;
    std::array<std::optional<QByteArray>, 6> flash_;
    std::array<QByteArray, 2> header_;
    qint16 s2Auto_ = 0, s1AccStage2_ = 0, s1AccCancel_ = 0, s2AccCancel_ = 0;
    QByteArray programmed_;
    qint16 currentStage_ = 0, sum4Priority_ = 0, ignoreIfRunning_ = 0;
    QDateTime priorityTime_;
    qint16 position_ = 0;
};
