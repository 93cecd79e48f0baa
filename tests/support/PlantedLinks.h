#pragma once
// Symbolic links planted at the names a network manager's next transfer
// files will have, as another account that can write in Temp could plant
// them: half lead nowhere, half to a file outside the program folder.
// What the program did with them is read back afterwards.
#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PlantedLinks {
public:
    // `temp` is the program's Temp folder, `extension` its transfer files'
    // ("KVN", "PXO").
    PlantedLinks(const QString& temp, const QString& extension);

    // The highest counter among the names handed to the host (its NTX
    // lines) and the transfer files in Temp.
    qint64 lastCounter(const QByteArrayList& hostLines) const;
    // Links at the `count` names after that counter; a name the program
    // takes meanwhile is passed over.
    void plant(const QByteArrayList& hostLines, int count);

    const QStringList& links() const { return links_; }
    QString target(int index) const;
    // The planted links that are links no more.
    QStringList removed() const;
    // The removed links that the error file does not name, with where they
    // led, in the line the program writes for each.
    QStringList removedWithoutALine(const QByteArray& errorFile) const;
    // What the links led to is as it was: the outside file unchanged and
    // nothing made where the dangling ones lead.
    bool outsideUntouched() const;

private:
    QString temp_;
    QString extension_;
    QTemporaryDir outside_;
    QStringList links_;
};
