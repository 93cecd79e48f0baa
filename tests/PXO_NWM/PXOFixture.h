/*
 * Resets the shared global state before and after each test, so nothing one test leaves behind
 * reaches the next; that state is the settings, host link, node table, command queue hook and
 * undelivered list. Each test also gets its own temporary program folder. The constructor picks
 * the program and host dispatch profile the tests expect, and the destructor puts back an empty
 * program profile and the other host profile. Helpers read the folder's error and debug logs,
 * gather transfer records and fill node table rows.
 */
#pragma once
// A fresh program folder, a standing clock and Tandrel's globals back at
// their start values for each test; the host records written so far.
#include "PXO_NWM/PXONetManager.h"
#include "PXO_NWM/PXONodeTable.h"
#include "PXO_NWM/PXOSettings.h"
#include "PXO_NWM/PXOUndelivered.h"
#include "common/HostLink.h"
#include "common/Program.h"
#include "platform/halvex/HostFiles.h"
#include "support/FakeClock.h"
#include "support/QtPrint.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <gtest/gtest.h>

struct PXOFixture : ::testing::Test {
    PXOFixture()
    {
        reset();
        SetProgram(TandrelProgram(false));
        SetHostProfile(TandrelDispatchProfile());
    }
    ~PXOFixture() override
    {
        reset();
        SetProgram(ProgramProfile{});
        SetHostProfile(BrennorHostProfile());
    }
    static void reset()
    {
        PxoSettings() = PXOSettings{};
        // The timeout is set explicitly after the reset, so every test starts at
        // DefaultNodeTimeOut whatever a default-built PXOSettings holds.
        PxoSettings().NodeTimeOut = DefaultNodeTimeOut;
        HostLink() = HostLinkState{};
        NodeTable().Reset();
        CommandQueueAdd() = nullptr;
        Undelivered().Clear();
    }

    QByteArray errors() const { return folder.read("System/PXONWM.Err"); }
    QByteArray debugLog() const { return folder.read("System/PXO.log"); }

    // Every record written to this run's transfer files, oldest file first.
    QList<halvex::TransferRecord> records() const
    {
        QList<halvex::TransferRecord> all;
        QDir temp(folder.file("Temp"));
        // Transfer files are named by number, so they are sorted by the numeric part before the
        // dot: "9.PXO" then comes before "10.PXO", which a plain text sort would reverse.
        QStringList files = temp.entryList({"*.PXO"}, QDir::Files);
        std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
            return a.section('.', 0, 0).toLongLong() < b.section('.', 0, 0).toLongLong();
        });
        for (const QString& f : files)
            all += halvex::ReadTransferFile(temp.filePath(f));
        return all;
    }

    // Node rows: number and address, "3", "127.0.0.2".
    void addNode(int row, const QByteArray& node, const QByteArray& address, const QByteArray& location = {})
    {
        PXONodeTable& t = NodeTable();
        t.SetCell(row, PXONodeTable::Node, node);
        // value(i) gives an empty value for a missing octet, so a short address leaves the later
        // octet cells empty instead of reading past the list.
        const QByteArrayList octets = address.split('.');
        for (int i = 0; i < 4; ++i)
            t.SetCell(row, PXONodeTable::Octet1 + i, octets.value(i));
        t.SetCell(row, PXONodeTable::Location, location);
    }

    TempProgramFolder folder;
    FakeClock clock; // 14/12/2026 10:20:30
};
