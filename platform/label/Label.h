#pragma once
// A label whose text changes drive behaviour: setting a new text raises
// Change at once (synchronously, before SetCaption returns); setting the
// same text again raises nothing; blanking a non-empty label raises one.
#include <QByteArray>
#include <QObject>

class Label : public QObject {
    Q_OBJECT
public:
    explicit Label(QObject* parent = nullptr) : QObject(parent) {}
    const QByteArray& Caption() const { return caption_; }
    void SetCaption(const QByteArray& text)
    {
        if (text == caption_)
            return;
        caption_ = text;
        emit Change();
    }

signals:
    void Change();

private:
    QByteArray caption_;
};
