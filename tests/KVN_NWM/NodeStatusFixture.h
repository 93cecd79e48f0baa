#pragma once
// A registry of 16 nodes, an empty host link and no window open; the host
// records written so far are read back from the transfer files the way the
// host reads them.
#include "KVNFixture.h"

#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/ModuleAnswers.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/windows/frmKVNNodes.h"
#include "KVN_NWM/windows/frmKVNProperties.h"
#include "KVN_NWM/windows/frmKVNSetOption.h"
#include "common/HostLink.h"
#include "platform/halvex/HostFiles.h"
#include "platform/sound/Sound.h"
#include "support/Pump.h"
#include "support/RecordingSound.h"

#include <QApplication>
#include <QDir>
#include <algorithm>

struct NodeStatusFixture : KVNFixture {
    static constexpr qint32 Nodes = 16;

    NodeStatusFixture()
    {
        EnsureApplication();
        reset();
        KVN().SetNodesArraySize(Nodes);
        Settings().MaxNodes = Nodes;
        Settings().OfflineTimeout = 60;
    }
    ~NodeStatusFixture() override
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmKVNNodes*>(window) || qobject_cast<frmKVNProperties*>(window)
                || qobject_cast<frmKVNSetOption*>(window))
                delete window;
        }
        reset();
    }
    static void reset()
    {
        KVN() = clsKVN{};
        HostLink() = HostLinkState{};
        // As the program starts: a transfer file whose sync failed is let go
        // and a new one named; names counted from 1.
        ResetHostLinkState();
        HostLink().TransferFileCounter = 0;
        WindowFlags() = KVNWindowFlags{};
        ModuleAnswers() = ModuleAnswerHandlers{};
    }

    // Every event record of every transfer file, oldest file first.
    QList<halvex::EventRecord> hostRecords() const
    {
        QList<halvex::EventRecord> records;
        for (const QString& file : transferFiles()) {
            for (const halvex::TransferRecord& r : halvex::ReadTransferFile(file)) {
                if (const auto* event = std::get_if<halvex::EventRecord>(&r))
                    records << *event;
            }
        }
        return records;
    }
    QList<halvex::LogRecord> hostLogLines() const
    {
        QList<halvex::LogRecord> lines;
        for (const QString& file : transferFiles()) {
            for (const halvex::TransferRecord& r : halvex::ReadTransferFile(file)) {
                if (const auto* log = std::get_if<halvex::LogRecord>(&r))
                    lines << *log;
            }
        }
        return lines;
    }
    QStringList transferFiles() const
    {
        const QDir temp(folder.file("Temp"));
        QStringList names = temp.entryList({"*.KVN"}, QDir::Files);
        std::sort(names.begin(), names.end(),
                  [](const QString& a, const QString& b) { return a.section('.', 0, 0).toInt() < b.section('.', 0, 0).toInt(); });
        for (QString& name : names)
            name = temp.filePath(name);
        return names;
    }

    RecordingSound quiet;
};
