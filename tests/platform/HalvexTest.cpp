/*
 * Tests a library that packs node, zone, input and type into one input number, keeps its setup
 * values, writes local times in asctime form, and appends event, log and attribute records as
 * escaped one-line texts to transfer files the host reads back. Each write goes to whatever file
 * the transfer name leads to at that moment. Once another process has appended to a file, the
 * library stops writing to it and asks a renewal callback for the next name, or fails. Command
 * files written by the host are counted and read record by record into the caller's fixed-size
 * buffers, with each malformed line named by file and line. Failures surface as runtime errors
 * whose number and description the tests check.
 */
#include "platform/halvex/Halvex.h"
#include "platform/halvex/HostFiles.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/runtime/RuntimeError.h"
#include "support/OpenFiles.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace halvex;

namespace {

// The failure a step raised; number 0 when it raised none.
template <typename Step>
rt::RuntimeError FailureOf(Step step)
{
    // Only RuntimeError is caught; any other exception escapes and fails the test.
    try {
        step();
    } catch (const rt::RuntimeError& e) {
        return e;
    }
    return rt::RuntimeError(0, "");
}

// Sets the active bit on an unsigned copy and converts back. With the bit at 31, as the tests
// below expect, 525903 becomes −2146957745.
qint32 Active(qint32 inputNumber) { return qint32(quint32(inputNumber) | ActiveBit); }

QByteArray AllBytes()
{
    QByteArray bytes;
    // Bytes 0 to 255 in order, each once, so a round trip covers NUL, the separators and every
    // high byte.
    for (int b = 0; b < 256; ++b)
        bytes += char(b);
    return bytes;
}

QByteArray Zeros(int n)
{
    // n zeros joined by single spaces: Zeros(3) is "0 0 0", the slot list of a record.
    QList<QByteArray> parts(n, "0");
    return parts.join(' ');
}

} // namespace

// --- input numbers ---------------------------------------------------------

struct PartsCase {
    qint32 node, zone, input, type;
    qint32 number;
};

// gtest prints parameters through PrintTo, so a failure shows the case as node-zone-input/type.
void PrintTo(const PartsCase& c, std::ostream* os)
{
    *os << c.node << '-' << c.zone << '-' << c.input << '/' << c.type;
}

class InputNumberTest : public ::testing::TestWithParam<PartsCase> {};

TEST_P(InputNumberTest, RoundTripsWithAndWithoutTheActiveBit)
{
    const PartsCase& c = GetParam();
    // The expected numbers fit type in bits 0–3, input in 4–11, zone in 12–18 and node in 19–30.
    // For example, 1-0-100/15 gives 524288 + 1600 + 15 = 525903.
    const qint32 n = MakeInputNumber(c.node, c.zone, c.input, c.type);
    EXPECT_EQ(n, c.number);
    // Each getter ignores the active bit, so the parts read the same from the plain number and the
    // active one.
    for (const qint32 v : {n, Active(n)}) {
        EXPECT_EQ(GetNode(v), c.node);
        EXPECT_EQ(GetZone(v), c.zone);
        EXPECT_EQ(GetInput(v), c.input);
        EXPECT_EQ(GetInputType(v), c.type);
    }
    EXPECT_GE(n, 0) << "bit 31 belongs to the callers";
}

// The cases cover all zeros, mixed values, each part alone at its maximum, and every part at its
// maximum, which fills all 31 low bits to 2147483647.
INSTANTIATE_TEST_SUITE_P(Layout, InputNumberTest,
                         ::testing::Values(PartsCase{0, 0, 0, 0, 0},
                                           PartsCase{1, 0, 100, 15, 525903},
                                           PartsCase{33, 2, 17, 4, 17309972},
                                           PartsCase{4094, 0, 248, 15, 2146439055},
                                           PartsCase{2047 + 255, 127, 128, 0, 1207433216},
                                           PartsCase{0, MaxZone, 0, 0, 520192},
                                           PartsCase{0, 0, MaxInput, 0, 4080},
                                           PartsCase{0, 0, 0, MaxInputType, 15},
                                           PartsCase{MaxNode, MaxZone, MaxInput, MaxInputType, 2147483647}));

TEST(InputNumber, EveryNumberTakesApartIntoPartsThatRebuildIt)
{
    // Bit 31 belongs to no part, so rebuilding gives the value with that bit cleared. For example,
    // 0xFFFFFFFF rebuilds to 0x7FFFFFFF.
    for (const quint32 raw : {0u, 1u, 0x12345678u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
        const qint32 n = qint32(raw);
        EXPECT_EQ(MakeInputNumber(GetNode(n), GetZone(n), GetInput(n), GetInputType(n)), qint32(raw & ~ActiveBit))
            << std::hex << raw;
    }
}

TEST(InputNumber, APartThatDoesNotFitFailsWithOverflow)
{
    // Each case has one part negative or one past its maximum, or every part at -32768. The number
    // field is unused here.
    const PartsCase tooBig[] = {
        {-1, 0, 0, 0, 0}, {MaxNode + 1, 0, 0, 0, 0}, {32767, 0, 0, 0, 0}, {0, -1, 0, 0, 0},
        {0, MaxZone + 1, 0, 0, 0}, {0, 0, -1, 0, 0}, {0, 0, MaxInput + 1, 0, 0}, {0, 0, 0, -1, 0},
        {0, 0, 0, MaxInputType + 1, 0}, {-32768, -32768, -32768, -32768, 0},
    };
    for (const PartsCase& c : tooBig) {
        const auto e = FailureOf([&] { MakeInputNumber(c.node, c.zone, c.input, c.type); });
        EXPECT_EQ(e.number(), rt::ErrOverflow) << c.node << '-' << c.zone << '-' << c.input << '/' << c.type;
        EXPECT_EQ(e.description(), "Overflow");
    }
}

// --- library state and time text --------------------------------------------

TEST(NwmSetup, KeepsWhatStartUpAndTheLinkHandOver)
{
    // The folder is kept as given, trailing backslash included, and the later calls fill nodeBase
    // and channel.
    InitialiseNWM("/opt/zek1\\");
    SetupNWM(100);
    SetNWMDDEchannel(3);
    EXPECT_EQ(CurrentSetup().programFolder, "/opt/zek1\\");
    EXPECT_EQ(CurrentSetup().nodeBase, 100);
    EXPECT_EQ(CurrentSetup().channel, 3);
}

TEST(GetTimeString, LaysTheLocalTimeOutAsAsctimeDoes)
{
    const struct {
        QDateTime when;
        const char* text;
    } cases[] = {
        {QDateTime(QDate(2026, 12, 14), QTime(10, 20, 30)), "Mon Dec 14 10:20:30 2026"},
        {QDateTime(QDate(2027, 1, 5), QTime(0, 0, 0)), "Tue Jan  5 00:00:00 2027"},
        {QDateTime(QDate(2000, 2, 29), QTime(23, 59, 59)), "Tue Feb 29 23:59:59 2000"},
    };
    for (const auto& c : cases) {
        // The 24 blanks match the asctime layout without its line end. The day of month is padded
        // with a space, so 5 January reads "Jan  5".
        QByteArray buffer(24, ' ');
        // The times are built in local time, so the text must match the local wall-clock time
        // given here.
        EXPECT_EQ(GetTimeString(qint32(c.when.toSecsSinceEpoch()), buffer), 24);
        EXPECT_EQ(buffer, c.text);
    }
    QByteArray shortBuffer("x");
    // A buffer shorter than the text is grown to the full 24 characters rather than cut.
    GetTimeString(1, shortBuffer);
    EXPECT_EQ(shortBuffer.size(), 24);
}

// --- transfer files ----------------------------------------------------------

class TransferFileTest : public ::testing::Test {
protected:
    // folder comes first because transfer and transferPath are built from its path, and members
    // are initialised in declaration order.
    TempProgramFolder folder;
    // As the callers name it: program folder, backslash, relative part.
    QByteArray transfer = (folder.path() + "\\Temp\\1234.KVN").toLatin1();
    // transferPath names the same file with forward slashes, for reading it back directly.
    QString transferPath = folder.file("Temp/1234.KVN");
};

TEST_F(TransferFileTest, AppendsCreateTheFileAndKeepCallOrder)
{
    const QList<qint32> data33 = [] {
        QList<qint32> d;
        // The values i·1000 − 7 are all distinct, so a slot read back in the wrong place shows.
        for (int i = 0; i < DatSlots; ++i)
            d.append(i * 1000 - 7);
        return d;
    }();
    const qint32 zeros25[25] = {};
    const qint32 number = MakeInputNumber(1, 2, 3, 4);

    EXPECT_FALSE(QFileInfo::exists(transferPath));
    // The first write creates the file. The active number, the -1 and the three texts come back in
    // the EventRecord below.
    WriteNWMData(transfer, 1, Active(number), zeros25, 25, "Fire", "Smoke detector", "Zone 2", -1);
    EXPECT_GT(QFileInfo(transferPath).size(), 0);
    LogMessageToZEK1(9, 0, "KVN: started", transfer, 3);
    NwmForceEvmAttribute(transfer, Active(number), 13, 1);
    // The same call with DatSlots values writes the longer event record, with a zero number and
    // empty texts.
    WriteNWMData(transfer, 9, 0, data33.constData(), DatSlots, "", "", "", 0);
    WriteNWMData(transfer, 2, number, zeros25, 25, "a", "b", "c", 0);

    const QList<TransferRecord> expected = {
        EventRecord{1, Active(number), -1, "Fire", "Smoke detector", "Zone 2", QList<qint32>(25, 0)},
        LogRecord{9, 0, 3, "KVN: started"},
        AttributeRecord{Active(number), 13, 1},
        EventRecord{9, 0, 0, "", "", "", data33},
        EventRecord{2, number, 0, "a", "b", "c", QList<qint32>(25, 0)},
    };
    // Records of all three kinds come back in the order of the calls, each with the fields it was
    // written with.
    EXPECT_EQ(ReadTransferFile(transferPath), expected);
}

TEST_F(TransferFileTest, RecordsAreReadableLinesAsDocumented)
{
    const qint32 zeros25[25] = {};
    WriteNWMData(transfer, 1, Active(525903), zeros25, 25, "ENTRANCE", "Smoke \xC7 detector", "Zone 1|2", -1);
    LogMessageToZEK1(9, 0, "KVN: C:\\Temp", transfer, 3);
    NwmForceEvmAttribute(transfer, Active(525903), 13, 1);

    // Each byte outside plain printable text, and '|' and '\' themselves, is written as \x with
    // two hex digits, so no text can split a field: '|' as \x7C, '\' as \x5C. The active number
    // appears as 525903 − 2^31.
    EXPECT_EQ(folder.read("Temp/1234.KVN"),
              "EVENT|1|-2146957745|-1|ENTRANCE|Smoke \\xC7 detector|Zone 1\\x7C2|" + Zeros(25) +
                  "\r\n"
                  "LOG|9|0|3|KVN: C:\\x5CTemp\r\n"
                  "ATTRIBUTE|-2146957745|13|1\r\n");
}

TEST_F(TransferFileTest, EveryByteSurvivesEachText)
{
    const QByteArray all = AllBytes();
    // These look like an escape, a separator and a line end. Since backslash is itself escaped,
    // "\x41" in the text must not come back as "A".
    const QByteArray lookalikes = "\\x41|\\\\|\r\n\\";
    const qint32 zeros25[25] = {};
    WriteNWMData(transfer, 1, 0, zeros25, 25, all, lookalikes, QByteArray(3, '\0'), 0);
    LogMessageToZEK1(10, 0, all, transfer, 7);

    const QList<TransferRecord> records = ReadTransferFile(transferPath);
    ASSERT_EQ(records.size(), 2);
    const auto& event = std::get<EventRecord>(records[0]);
    EXPECT_EQ(event.text1, all);
    EXPECT_EQ(event.text2, lookalikes);
    EXPECT_EQ(event.text3, QByteArray(3, '\0'));
    EXPECT_EQ(std::get<LogRecord>(records[1]).text, all);

    // One line per record, nothing but printable characters on it.
    const QByteArray contents = folder.read("Temp/1234.KVN");
    // Exactly two line ends: one per record, none from the texts.
    EXPECT_EQ(contents.count("\r\n"), 2);
    QByteArray printed = contents;
    for (const char c : printed.replace("\r\n", ""))
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << int(uchar(c));
}

TEST_F(TransferFileTest, FindsAnExistingFileWhateverTheCaseOfItsName)
{
    // The file exists in lower case, so writing under TEMP\77.KVN must append to it instead of
    // creating a second file.
    folder.write("Temp/77.kvn", "");
    LogMessageToZEK1(9, 0, "one", (folder.path() + "\\TEMP\\77.KVN").toLatin1(), 3);
    EXPECT_EQ(QDir(folder.file("Temp")).entryList(QDir::Files), QStringList{"77.kvn"});
    EXPECT_EQ(ReadTransferFile(folder.file("Temp/77.kvn")).size(), 1);
}

TEST_F(TransferFileTest, RefusesWhatItCannotWriteWhole)
{
    const qint32 data[34] = {};
    // An event record has 25 or 33 slots: a reader takes any other count
    // for a record cut short.
    for (const int count : {34, 32, 26, 24, 0, -1})
        EXPECT_EQ(FailureOf([&] { WriteNWMData(transfer, 1, 0, data, count, "", "", "", 0); }).number(),
                  rt::ErrInvalidCall)
            << count;
    // A null slot pointer with a valid count fails the same way, and none of these calls creates
    // the file.
    EXPECT_EQ(FailureOf([&] { WriteNWMData(transfer, 1, 0, nullptr, 25, "", "", "", 0); }).number(),
              rt::ErrInvalidCall);
    EXPECT_FALSE(QFileInfo::exists(transferPath));

    // An empty file name and a folder that does not exist fail with different numbers.
    EXPECT_EQ(FailureOf([&] { LogMessageToZEK1(9, 0, "x", "", 3); }).number(), rt::ErrBadFileName);
    const QByteArray noFolder = (folder.path() + "\\Missing\\1.KVN").toLatin1();
    EXPECT_EQ(FailureOf([&] { NwmForceEvmAttribute(noFolder, 1, 13, 1); }).number(), rt::ErrPathNotFound);
}

// How the host, or a person, can take the current file between two records.
struct TakenCase {
    // take is a plain function pointer, so each case is a lambda without captures that acts on the
    // path alone.
    const char* name;
    void (*take)(const QString& path);
};

void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

class TransferFileTakenTest : public TransferFileTest, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(TransferFileTakenTest, TheNextRecordGoesToTheFileTheNameNowLeadsTo)
{
    LogMessageToZEK1(9, 0, "first", transfer, 3);
    // Between two records the file is deleted, renamed, swapped for an empty file, or loses its
    // whole folder.
    GetParam().take(transferPath);
    LogMessageToZEK1(9, 0, "second", transfer, 3);
    const QList<TransferRecord> records = ReadTransferFile(transferPath);
    ASSERT_FALSE(records.isEmpty());
    // "second" must come last and "first" be absent: the record went to the file the name leads to
    // now, not to one still open on the old file.
    EXPECT_EQ(records.back(), TransferRecord(LogRecord{9, 0, 3, "second"}));
    EXPECT_FALSE(records.contains(TransferRecord(LogRecord{9, 0, 3, "first"})));
    // Only the renaming cases leave a .taken file, and it must hold "first" alone.
    if (QFileInfo::exists(transferPath + ".taken")) // nothing lands in the file taken
        EXPECT_EQ(ReadTransferFile(transferPath + ".taken"), QList<TransferRecord>({LogRecord{9, 0, 3, "first"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Host, TransferFileTakenTest,
    ::testing::Values(TakenCase{"Deleted", [](const QString& path) { QFile::remove(path); }},
                      TakenCase{"MovedAway", [](const QString& path) { QFile::rename(path, path + ".taken"); }},
                      TakenCase{"Replaced",
                                [](const QString& path) {
                                    // The name now leads to a new, empty file, not the one written
                                    // before.
                                    QFile::rename(path, path + ".taken");
                                    QFile file(path);
                                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                                }},
                      TakenCase{"FolderReplaced",
                                [](const QString& path) {
                                    const QString folder = QFileInfo(path).absolutePath();
                                    // Deletes the folder with everything in it and makes an empty
                                    // one at the same path.
                                    QDir(folder).removeRecursively();
                                    QDir().mkpath(folder);
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// A file handed over is closed once what was written on it is synced (the
// turn's own continuation does it).
TEST_F(TransferFileTest, StaysOpenWhileCurrentAndIsClosedOnceHandedOverAndSynced)
{
    LogMessageToZEK1(9, 0, "one", transfer, 3);
    LogMessageToZEK1(9, 0, "two", transfer, 3);
    // Two writes in a row leave the file open between them.
    EXPECT_TRUE(HeldOpen(transferPath));
    ReleaseTransferFile(transfer);
    rt::Durability().Sync();
    // HeldOpen is checked only after Sync, so the file is expected closed once both the release
    // and the sync have run.
    EXPECT_FALSE(HeldOpen(transferPath));
    EXPECT_EQ(ReadTransferFile(transferPath).size(), 2);
}

// Another process appends to the file collecting records, without a line
// end: the next record would share a line with those bytes, and the host
// would take neither. The file takes no more records, under any name a
// caller still holds; they go where the program's renewal says.
struct GrownFileTest : TransferFileTest {
    // The bytes carry no line end, as another process might write them, so the file ends mid-line.
    void appendForeign(const QByteArray& bytes)
    {
        QFile file(transferPath);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    }
    // A renewal set in a test captures that test's locals by reference. Clearing it keeps later
    // tests from calling a callback whose captures are gone.
    ~GrownFileTest() override { SetTransferFileRenewal(nullptr); }
    QByteArray next = (folder.path() + "\\Temp\\1235.KVN").toLatin1();
};

TEST_F(GrownFileTest, RecordsGoOnInTheFileTheRenewalNames)
{
    QByteArrayList renewed;
    QList<bool> grew;
    // The callback gets the name it closed and whether it found the file grown, and returns the
    // name that records go on under.
    SetTransferFileRenewal([&](const QByteArray& closed, bool grown) {
        renewed << closed;
        grew << grown;
        return next;
    });
    LogMessageToZEK1(9, 0, "first", transfer, 3);
    appendForeign("foreign");
    LogMessageToZEK1(9, 0, "second", transfer, 3);
    // The old name is used again. The renewal is asked once more and names the same next file,
    // this time with grown false.
    LogMessageToZEK1(9, 0, "third", transfer, 3); // a caller still holding the old name
    // The old file keeps its own record and the foreign bytes, still without a line end.
    EXPECT_EQ(folder.read("Temp/1234.KVN"), "LOG|9|0|3|first\r\nforeign");
    EXPECT_EQ(folder.read("Temp/1235.KVN"), "LOG|9|0|3|second\r\nLOG|9|0|3|third\r\n");
    EXPECT_EQ(renewed, QByteArrayList({transfer, transfer}));
    EXPECT_EQ(grew, (QList<bool>{true, false})); // only the first found it grown
}

TEST_F(GrownFileTest, WithoutARenewalTheRecordFailsAndNothingIsAppended)
{
    LogMessageToZEK1(9, 0, "first", transfer, 3);
    appendForeign("foreign");
    const auto e = FailureOf([&] { LogMessageToZEK1(9, 0, "second", transfer, 3); });
    // Without a renewal the write fails with the permission-denied number, and its description
    // names the foreign bytes.
    EXPECT_EQ(e.number(), rt::ErrPermissionDenied);
    EXPECT_TRUE(e.description().contains("grew by bytes another process wrote")) << e.description().constData();
    EXPECT_EQ(folder.read("Temp/1234.KVN"), "LOG|9|0|3|first\r\nforeign");
}

TEST_F(GrownFileTest, ReleaseSaysWhetherTheFileGrewOtherwise)
{
    LogMessageToZEK1(9, 0, "first", transfer, 3);
    // false: nothing but the library's own record reached the file.
    EXPECT_FALSE(ReleaseTransferFile(transfer));
    // The second record goes straight to 1235.KVN. After a foreign append there, releasing that
    // name reports true.
    LogMessageToZEK1(9, 0, "second", next, 3);
    QFile file(folder.file("Temp/1235.KVN"));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("foreign");
    file.close();
    EXPECT_TRUE(ReleaseTransferFile(next));
}

struct BadTransferCase {
    const char* line;
    const char* what;
};

TEST_F(TransferFileTest, HostReaderNamesTheLineOfAMalformedRecord)
{
    const BadTransferCase cases[] = {
        {"LOG|9|0|x|text", "operator is not a number: \"x\""},
        {"LOG|9|0|3", "LOG record needs 5 fields, found 4"},
        {"EVENT|1|0|0|a|b|c|0 0 zero", "slot 2 is not a number: \"zero\""},
        {"EVENT|1|0|0|a|b|c|0 0 0", "EVENT record needs 25 or 33 slots, found 3"},
        {"EVENT|1|0|0|a|b|c|", "EVENT record needs 25 or 33 slots, found 0"},
        {"ATTRIBUTE|1|13|40000", "value is out of range: 40000"},
        {"NOTE|1", "unknown record type \"NOTE\""},
    };
    for (const BadTransferCase& c : cases) {
        folder.write("Temp/1234.KVN", QByteArray("LOG|9|0|3|fine\r\n") + c.line + "\r\n");
        const auto e = FailureOf([&] { ReadTransferFile(transferPath); });
        EXPECT_EQ(e.number(), rt::ErrBadRecord) << c.line;
        EXPECT_EQ(e.description(), "Invalid file format: " + transferPath.toLatin1() + ", line 2: " + c.what);
    }
    // Whole but for its line end (a CR alone is none): cut short all the same.
    for (const QByteArray end : {QByteArray(""), QByteArray("\r")}) {
        // The fields of the last line are complete, yet without CRLF it still counts as cut short.
        folder.write("Temp/1234.KVN", "LOG|9|0|3|fine\r\nLOG|9|0|3|fine" + end);
        EXPECT_EQ(FailureOf([&] { ReadTransferFile(transferPath); }).description(),
                  "Invalid file format: " + transferPath.toLatin1() + ", line 2: record cut short: no line end");
    }
    // A missing file fails with the not-found number, not with a format error.
    EXPECT_EQ(FailureOf([&] { ReadTransferFile(folder.file("Temp/none.KVN")); }).number(), rt::ErrFileNotFound);
}

// --- command files -----------------------------------------------------------

class CommandFileTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    QByteArray command = (folder.path() + "\\Temp\\Cmd.mtx").toLatin1();
    QString commandPath = folder.file("Temp/Cmd.mtx");

    // Each text buffer starts at its fixed size, filled with blanks. GetNWMData pads shorter texts
    // with blanks to the buffer's length.
    struct Read {
        qint32 result = 0;
        DatArray dat{};
        QByteArray text64 = QByteArray(64, ' ');
        QByteArray text40a = QByteArray(40, ' ');
        QByteArray text40b = QByteArray(40, ' ');
    };
    Read read(qint32 index)
    {
        Read r;
        // Records are numbered from 1.
        r.result = GetNWMData(command, index, r.dat, r.text64, r.text40a, r.text40b);
        return r;
    }
};

TEST_F(CommandFileTest, HostRecordsComeBackSlotForSlotWithPaddedTexts)
{
    CommandRecord first;
    // Slots alternate sign and step by 65537, so slot 3 holds -196611. Slots 0 and 32 hold the
    // qint32 extremes.
    for (int i = 0; i < DatSlots; ++i)
        first.dat[i] = (i % 2 ? -1 : 1) * i * 65537;
    first.dat[0] = std::numeric_limits<qint32>::min();
    first.dat[32] = std::numeric_limits<qint32>::max();
    first.text64 = "Reset";
    CommandRecord second;
    second.dat[8] = 11;
    second.dat[20] = 702;
    second.text40b = QByteArray(40, 'x');
    WriteCommandFile(commandPath, {first, second});

    EXPECT_EQ(GetNWMNumber(command), 2);
    const Read r1 = read(1);
    EXPECT_NE(r1.result, 0);
    EXPECT_EQ(r1.dat, first.dat);
    // "Reset" comes back followed by 59 blanks, filling the 64-byte buffer.
    EXPECT_EQ(r1.text64, "Reset" + QByteArray(59, ' '));
    EXPECT_EQ(r1.text40a, QByteArray(40, ' '));
    const Read r2 = read(2);
    EXPECT_EQ(r2.dat, second.dat);
    EXPECT_EQ(r2.text40b, QByteArray(40, 'x'));
}

TEST_F(CommandFileTest, EveryByteSurvivesTheTexts)
{
    const QByteArray all = AllBytes();
    QList<CommandRecord> records;
    for (int k = 0; k < 4; ++k) {
        CommandRecord r;
        // Across four records the 64-byte texts cover all 256 bytes once. text40b counts down from
        // the top: bytes 216 to 255 for k = 0, 96 to 135 for k = 3.
        r.text64 = all.mid(64 * k, 64);
        r.text40a = all.mid(40 * k, 40);
        r.text40b = all.mid(255 - 40 * k - 39, 40);
        records.append(r);
    }
    WriteCommandFile(commandPath, records);
    for (int k = 0; k < 4; ++k) {
        const Read r = read(k + 1);
        EXPECT_EQ(r.text64, records[k].text64) << k;
        EXPECT_EQ(r.text40a, records[k].text40a) << k;
        EXPECT_EQ(r.text40b, records[k].text40b) << k;
    }
}

TEST_F(CommandFileTest, CountsRecordLinesOnly)
{
    // A minimal record: the COMMAND tag, 33 zero slots and three empty texts, five fields in all.
    const QByteArray record = "COMMAND|" + Zeros(33) + "|||";
    const struct {
        QByteArray contents;
        qint32 count;
    } cases[] = {
        {"", 0},
        {"\r\n\r\n\n", 0},
        {record, 1},
        {record + "\n\n" + record + "\r\n\r\n" + record + "\n", 3},
    };
    // Blank lines count for nothing, lines may end in LF or CRLF, and a last record counts even
    // without a line end.
    for (const auto& c : cases) {
        folder.write("Temp/Cmd.mtx", c.contents);
        EXPECT_EQ(GetNWMNumber(command), c.count) << c.contents.constData();
    }
    // The third record of the last case reads even after the bare LFs, and a successful read
    // returns 1.
    EXPECT_EQ(read(3).result, 1);
}

TEST_F(CommandFileTest, NamesAreFoundWhateverTheirCase)
{
    WriteCommandFile(commandPath, {CommandRecord{}});
    const QByteArray otherCase = (folder.path() + "\\TEMP\\CMD.MTX").toLatin1();
    EXPECT_EQ(GetNWMNumber(otherCase), 1);
}

TEST_F(CommandFileTest, AMissingFileIsNotFound)
{
    // Both counting and reading a missing file fail with the not-found number.
    EXPECT_EQ(FailureOf([&] { GetNWMNumber(command); }).number(), rt::ErrFileNotFound);
    EXPECT_EQ(FailureOf([&] { read(1); }).number(), rt::ErrFileNotFound);
}

TEST_F(CommandFileTest, AnIndexOutsideTheFileIsRejected)
{
    WriteCommandFile(commandPath, {CommandRecord{}, CommandRecord{}, CommandRecord{}});
    // Records count from 1, so 0, -1 and 4 lie outside a file of three. The description names both
    // the index and the count.
    for (const qint32 index : {0, -1, 4}) {
        const auto e = FailureOf([&] { read(index); });
        EXPECT_EQ(e.number(), rt::ErrBadRecord) << index;
        EXPECT_EQ(e.description(), "Invalid file format: " + commandPath.toLatin1() + ": no record " +
                                       QByteArray::number(index) + ", the file has 3");
    }
}

TEST_F(CommandFileTest, HostWriterRefusesTextsLongerThanTheirBuffers)
{
    CommandRecord r;
    r.text40a = QByteArray(41, 'a');
    // text40a is the second text. One byte over its 40 fails the whole write, and no file is
    // created.
    const auto e = FailureOf([&] { WriteCommandFile(commandPath, {r}); });
    EXPECT_EQ(e.number(), rt::ErrInvalidCall);
    EXPECT_EQ(e.description(), "command text 2 longer than 40 characters");
    EXPECT_FALSE(QFileInfo::exists(commandPath));
}

struct BadCommandCase {
    QByteArray line;
    QByteArray what;
};

// Only the first 60 bytes of a line are printed, enough to tell the cases apart.
void PrintTo(const BadCommandCase& c, std::ostream* os) { *os << c.line.left(60).toStdString(); }

class MalformedCommandRecordTest : public CommandFileTest, public ::testing::WithParamInterface<BadCommandCase> {};

// A bad record between two good ones: it is counted, rejected with its file
// and line named, leaves the caller's record untouched, and the good ones
// around it still read.
TEST_P(MalformedCommandRecordTest, IsRejectedAloneWithItsLineNamed)
{
    // 8 zeros, then 15, then 24 zeros make 33 slots with slot 8 set to 15, which the reads of
    // records 1 and 3 check.
    const QByteArray good = "COMMAND|" + Zeros(8) + " 15 " + Zeros(24) + "|Reset||\r\n";
    folder.write("Temp/Cmd.mtx", good + GetParam().line + "\r\n" + good);

    // The bad line still counts as a record, so the file has 3.
    EXPECT_EQ(GetNWMNumber(command), 3);
    EXPECT_EQ(read(1).dat[8], 15);
    EXPECT_EQ(read(3).dat[8], 15);

    Read untouched;
    // The caller's slots hold 42 beforehand. A failed read must leave them and the blank texts as
    // they were, so the record is checked completely before any of it reaches the caller.
    untouched.dat.fill(42);
    const auto e = FailureOf([&] {
        GetNWMData(command, 2, untouched.dat, untouched.text64, untouched.text40a, untouched.text40b);
    });
    EXPECT_EQ(e.number(), rt::ErrBadRecord);
    EXPECT_EQ(e.description(), "Invalid file format: " + commandPath.toLatin1() + ", line 2: " + GetParam().what);
    DatArray fortyTwos;
    fortyTwos.fill(42);
    EXPECT_EQ(untouched.dat, fortyTwos);
    EXPECT_EQ(untouched.text64, QByteArray(64, ' '));
}

// The cases cover field and slot counts, numbers that are malformed or out of range ("+5" and
// 2147483648 included), escapes that are not \x with two hex digits, raw bytes that needed
// escaping, texts too long once decoded, and a wrong or lower-case tag. Text positions count from
// 1. A long line is shown as its first 40 bytes escaped, then "...".
INSTANTIATE_TEST_SUITE_P(
    Records, MalformedCommandRecordTest,
    ::testing::Values(
        BadCommandCase{"COMMAND|" + Zeros(33) + "|a|b", "COMMAND record needs 5 fields, found 4"},
        BadCommandCase{"COMMAND|" + Zeros(33) + "|a|b|c|d", "COMMAND record needs 5 fields, found 6"},
        BadCommandCase{"COMMAND|" + Zeros(32) + "|||", "COMMAND record needs 33 slots, found 32"},
        BadCommandCase{"COMMAND|" + Zeros(34) + "|||", "more than 33 slots"},
        BadCommandCase{"COMMAND|0 0 0 0 0 12x " + Zeros(27) + "|||", "slot 5 is not a number: \"12x\""},
        BadCommandCase{"COMMAND|+5 " + Zeros(32) + "|||", "slot 0 is not a number: \"+5\""},
        BadCommandCase{"COMMAND|" + Zeros(32) + " 2147483648|||", "slot 32 is out of range: 2147483648"},
        BadCommandCase{"COMMAND|" + Zeros(33) + "|\\x4||", "bad escape in text 1 at character 1: \"\\x4\""},
        BadCommandCase{"COMMAND|" + Zeros(33) + "||ab\\xZZ|", "bad escape in text 2 at character 3: \"\\xZZ\""},
        BadCommandCase{"COMMAND|" + Zeros(33) + "|\\q41||", "bad escape in text 1 at character 1: \"\\q41\""},
        BadCommandCase{"COMMAND|" + Zeros(33) + "|||end\\", "bad escape in text 3 at character 4: \"\\\""},
        BadCommandCase{"COMMAND|" + Zeros(33) + "|a\x01||", "unescaped byte 0x01 in text 1"},
        BadCommandCase{"COMMAND|" + Zeros(33) + "||\xC7|", "unescaped byte 0xC7 in text 2"},
        BadCommandCase{"COMMAND|" + Zeros(33) + "|||a\tb", "unescaped byte 0x09 in text 3"},
        BadCommandCase{"COMMAND|" + Zeros(33) + "|" + QByteArray(65, 'a') + "||",
                       "text 1 is 65 characters long, at most 64"},
        BadCommandCase{"COMMAND|" + Zeros(33) + "||" + QByteArray("\\x41").repeated(41) + "|",
                       "text 2 is 41 characters long, at most 40"},
        BadCommandCase{"EVENT|1|0|0|a|b|c|", "expected a COMMAND record, found \"EVENT\""},
        BadCommandCase{"command|" + Zeros(33) + "|||", "expected a COMMAND record, found \"command\""},
        BadCommandCase{"   ", "expected a COMMAND record, found \"   \""},
        BadCommandCase{QByteArray(100, '\xFF'),
                       "expected a COMMAND record, found \"" + QByteArray("\\xFF").repeated(40) + "...\""}));
