// Panel events on their whole road: the module simulator reports what a
// panel of each type would, the real Brennor translates it, and the host
// simulator prints the records of the transfer files it was handed. One
// Brennor run takes the whole table, so each case also shows that nothing
// of the cases before it is left over or lost.
#include "FaultFixture.h"

namespace {

// The node playing each panel type; the host sees node + 100.
constexpr int HV = 1, CV = 2, ZI = 3, HW = 4, NO = 5, PE = 6, BY = 7, GE = 8, DN = 9, FourI = 10;
constexpr int NodeBase = 100;

struct PanelEventsE2E : FaultFixture {
    PanelEventsE2E()
    {
        folder.write("KVNMan.ini", "[SetUp]\r\nBasePort=" + QByteArray::number(port) + "\r\nZekAddress=" +
                                       QByteArray::number(NodeBase) + "\r\nHVCReset=1\r\nIsolations=1\r\n"
                                       "ZoneTexts=1\r\n");
        QByteArray nodes;
        const QList<std::pair<int, QByteArray>> panels = {{HV, "HV"}, {CV, "CV"}, {ZI, "ZI"}, {HW, "HW"},
                                                          {NO, "NO"}, {PE, "PE"}, {BY, "BY"}, {GE, "GE"},
                                                          {DN, "DN"}, {FourI, "4I"}};
        for (const auto& [node, panel] : panels)
            nodes += "[" + QByteArray::number(node) + "]\r\nUse=1\r\nType=" + panel + "\r\n";
        folder.write("Data/00000.kvn", nodes);
    }

    // A frame of the given type from the node as its panel reports it: the
    // panel code is the message's own, so one simulator plays every type.
    // Each message gets an identifier of its own.
    QByteArray message(const char* type, int node, const char* panel, const QByteArray& fields)
    {
        const QByteArray n = QByteArray::number(node);
        return QByteArray("body ") + n + " " + type + " " + QByteArray::number(nextId++) + " " + n + " SN " + panel +
            " " + fields;
    }
    // "EVT" fields 6 to 15: spare, loop, address, spare, on/off, input
    // type, device, zone low part, text, zone high part.
    QByteArray evt(int node, const char* panel, const QByteArray& fields)
    {
        return message("EVT", node, panel, fields);
    }

    // The records printed since line `from`, without "RECORD <channel> ".
    QByteArrayList recordsFrom(qsizetype from)
    {
        QByteArrayList out;
        for (const QByteArray& line : host->lines().mid(from))
            if (line.startsWith("RECORD 0 "))
                out << line.mid(9);
        return out;
    }

    int nextId = 5000;
};

// An input record as the host prints it; `input` is node-zone-input/type
// with the host's node number.
QByteArray event(int kind, const QByteArray& input, int active, int state, const QByteArray& text1,
                 const QByteArray& text2 = "", const QByteArray& text3 = "")
{
    return "EVENT kind=" + QByteArray::number(kind) + " input=" + input + " active=" + QByteArray::number(active) +
        " state=" + QByteArray::number(state) + " text1=\"" + text1 + "\" text2=\"" + text2 + "\" text3=\"" + text3 +
        "\" slots=25";
}
// The record that clears a held event at its panel's reset.
QByteArray cleared(const QByteArray& input) { return event(1, input, 0, 0, ""); }

struct Case {
    const char* name;
    QByteArrayList script;
    QByteArrayList records;   // in order
    QByteArray errorLine;     // new in Brennor's error file; "" for none
    QByteArray ringEntry = ""; // an entry the host is shown; "" for none
};

TEST_F(PanelEventsE2E, EachPanelTypesEventsReachTheHostByItsRules)
{
    const QByteArray good = "0 1 20 0 1 0 0 0 \"AFTER BAD\" 0";
    const QByteArray goodRecord = event(1, "105-1-20/0", 1, -1, "AFTER BAD");
    // A point reset of kind 1 restores input types 1 to 14 of its point.
    QByteArrayList pointReset;
    for (int type = 1; type <= 14; ++type)
        pointReset << event(1, "103-2-17/" + QByteArray::number(type), 0, 0, "RESET BY MODULE");
    const QList<Case> cases = {
        {"HV fire", {evt(HV, "HV", "0 2 17 0 1 0 6 0 \"  SMOKE IN HALL  \" 0")},
         {event(1, "101-2-17/0", 1, -1, "SMOKE IN HALL", "Optical Detector")}, ""},
        {"HV fire restored", {evt(HV, "HV", "0 2 17 0 0 0 6 0 SMOKE 0")},
         {event(1, "101-2-17/0", 0, 0, "SMOKE", "Optical Detector")}, ""},
        {"HV text split into its zone text",
         {evt(HV, "HV", "0 1 3 0 1 0 0 255 \"FIRST FLOOR EAST    LOBBY NORTH SDE\" 100")},
         {event(1, "101-1-3/0", 1, -1, "FIRST FLOOR EAST", "", "LOBBY NORTH SDE")}, ""},
        {"NO fault on mode 3 is active without bit 31", {evt(NO, "NO", "0 1 9 0 3 2 8 0 \"CALL POINT FAULT\" 0")},
         {event(1, "105-1-9/2", 0, -1, "CALL POINT FAULT", "Manual Call Point")}, ""},
        {"NO forced fire with its attribute", {evt(NO, "NO", "0 1 10 0 2 0 0 0 FIRE 0")},
         {event(1, "105-1-10/0", 1, -1, "FIRE"), "ATTRIBUTE input=105-1-10/0 active=1 attribute=13 value=1"}, ""},
        {"NO isolation on a loop also fills the isolation list", {evt(NO, "NO", "0 2 9 0 1 4 5 0 ISOLATED 0")},
         {event(1, "105-2-9/4", 1, -1, "ISOLATED", "Zone Monitor"),
          event(2, "105-2-9/4", 1, -1, "ISOLATED", "Zone Monitor")}, ""},
        {"NO isolation restored", {evt(NO, "NO", "0 2 9 0 0 4 5 0 ENABLED 0")},
         {event(1, "105-2-9/4", 0, 0, "ENABLED", "Zone Monitor"),
          event(2, "105-2-9/4", 0, 0, "ENABLED", "Zone Monitor")}, ""},
        {"NO panel status text", {evt(NO, "NO", "0 0 4 0 1 15 0 0 XX 0")},
         {event(1, "105-0-4/15", 1, -1, "Panel in Fire")}, ""},
        {"CV text cut to 26", {evt(CV, "CV", "0 1 4 0 1 0 0 0 ABCDEFGHIJKLMNOPQRSTUVWXYZ1234 0")},
         {event(1, "102-1-4/0", 1, -1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ")}, ""},
        {"CV module restart", {evt(CV, "CV", "0 0 253 0 1 15 0 0 \"KVN v2.3\" 0")},
         {event(1, "102-0-253/15", 1, -1, "KVN Module Startup", "KVN v2.3")}, ""},
        {"ZI device table", {evt(ZI, "ZI", "0 1 5 0 1 0 40 0 FIRE 0")},
         {event(1, "103-1-5/0", 1, -1, "FIRE", "Ionization")}, ""},
        {"HW panel status text", {evt(HW, "HW", "0 0 4 0 1 15 0 0 XX 0")},
         {event(1, "104-0-4/15", 1, -1, "Panel in Fire")}, ""},
        {"BY device text of its own", {evt(BY, "BY", "0 1 9 0 1 0 \"$Boiler room\" 0 FIRE 0")},
         {event(1, "107-1-9/0", 1, -1, "FIRE", "Boiler room")}, ""},
        {"GE loop disablement", {evt(GE, "GE", "0 0 5 0 1 4 221 0 \"LOOP OFF\" 0")},
         {event(1, "108-0-5/4", 1, -1, "LOOP OFF", "Card/Loop Disablement Loop No 16")}, ""},
        {"DN device", {evt(DN, "DN", "0 1 5 0 1 0 213 0 ALARM 0")},
         {event(1, "109-1-5/0", 1, -1, "ALARM", "4~20mA")}, ""},
        {"DN engineer gone", {evt(DN, "DN", "0 0 252 0 0 15 0 0 ENG 0")},
         {event(1, "109-0-252/15", 0, 0, "Engineer No Longer Present")}, ""},
        {"4I has no device table", {evt(FourI, "4I", "0 1 5 0 1 0 201 0 INPUT 0")},
         {event(1, "110-1-5/0", 1, -1, "INPUT")}, ""},

        // Held for the panel's global reset, then cleared before its record;
        // a second reset finds nothing left to clear.
        {"PE events cleared by the panel's reset",
         {evt(PE, "PE", "0 1 9 0 1 0 0 0 \"FIRE A\" 0"), evt(PE, "PE", "0 2 3 0 1 2 0 0 \"FAULT B\" 0"),
          evt(PE, "PE", "0 0 100 0 1 15 0 0 RESET 0")},
         {event(1, "106-1-9/0", 1, -1, "FIRE A"), event(1, "106-2-3/2", 1, -1, "FAULT B"), cleared("106-1-9/0"),
          cleared("106-2-3/2"), event(1, "106-0-100/15", 1, -1, "RESET")}, ""},
        {"a reset with nothing held", {evt(PE, "PE", "0 0 100 0 1 15 0 0 RESET 0")},
         {event(1, "106-0-100/15", 1, -1, "RESET")}, ""},
        {"PE maintainer status", {evt(PE, "PE", "0 0 200 0 1 15 0 0 \"SERVICE DUE\" 0")},
         {event(1, "106-0-200/15", 1, -1, "SERVICE DUE", "", "Contact Your Fire Alarm Maintainer")}, ""},

        {"zone text then an event in that zone",
         {message("ZTX", NO, "NO", "0 \"\" \"\" \"\" \"\" \"\" \"\" 1 Lobby 4"),
          evt(NO, "NO", "0 1 11 0 1 0 0 4 FIRE 1")},
         {event(1, "105-1-11/0", 1, -1, "FIRE", "", "260 - Lobby")}, ""},
        {"HW zone text takes the low part alone",
         {message("ZTX", HW, "HW", "0 \"\" \"\" \"\" \"\" \"\" \"\" 0 Stairs 5"),
          evt(HW, "HW", "0 1 12 0 1 0 0 5 FIRE 1")},
         {event(1, "104-1-12/0", 1, -1, "FIRE", "", "005 - Stairs")}, ""},
        {"analogue value to the ring", {message("ANA", HV, "HV", "0 1 25 0 \"\" \"\" 223 1 12")}, {}, "",
         "ENTRY 0 VQ7:DEVANALOG|101|1|25|0|12|1|Multimode Heat Sensor(MMH)||||"},
        {"point reset clears a range", {message("SPX", ZI, "HV", "0 2 17 0 0 0 \"\" 1 \"  RESET BY MODULE \"")},
         pointReset, ""},

        // A field that is missing or does not fit costs only its own value;
        // an event is lost only when its input number cannot be built.
        {"missing field", {evt(NO, "NO", "0 1 9 0 1 0 0 0 KEPT"), evt(NO, "NO", good)},
         {event(1, "105-1-9/0", 1, -1, "KEPT"), goodRecord}, "EVT from node 5 has 14 fields, no field 15"},
        {"address beyond 16 bits", {evt(NO, "NO", "0 1 70000 0 1 0 0 0 LOST 0"), evt(NO, "NO", good)},
         {goodRecord}, "Error 6 (Overflow: field 8 \"70000\" of EVT from node 5)"},
        {"address beyond an input", {evt(NO, "NO", "0 1 300 0 1 0 0 0 LOST 0"), evt(NO, "NO", good)},
         {goodRecord}, "Error 6 (Overflow"},
        {"zone beyond 16 bits", {evt(NO, "NO", "0 1 9 0 1 0 0 0 KEPT 200"), evt(NO, "NO", good)},
         {event(1, "105-1-9/0", 1, -1, "KEPT"), goodRecord}, "zone of EVT from node 5 = 51200"},
        {"unknown panel code takes no panel rules", {evt(NO, "XX", "0 1 9 0 1 0 0 0 KEPT 0"), evt(NO, "NO", good)},
         {event(1, "105-1-9/0", 1, -1, "KEPT"), goodRecord}, ""},
        // Every active NO event above was held, each good event after a bad
        // one included; none of those that could not be numbered was.
        {"NO reset clears all NO held and nothing else",
         {evt(NO, "NO", "0 0 100 0 1 15 0 0 RESET 0")},
         {cleared("105-1-9/2"), cleared("105-1-10/0"), cleared("105-0-4/15"), cleared("105-1-11/0"),
          cleared("105-1-9/0"), cleared("105-1-20/0"), cleared("105-1-20/0"), cleared("105-1-20/0"),
          cleared("105-1-9/0"), cleared("105-1-20/0"), cleared("105-1-20/0"),
          event(1, "105-0-100/15", 1, -1, "RESET")}, ""},
    };
    startBrennorWithHost();
    const qsizetype started = host->indexOf(StartedLine);
    auto modules = startModules("1..10");
    // Each node's first frame brings it online, which the host is told.
    modules->say("poll all");
    const auto online = [&] {
        qsizetype count = 0;
        for (const QByteArray& record : recordsFrom(started))
            count += record.contains("text2=\"Online\"") ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(PumpUntil([&] { return online() == 10; }, 30000)) << host->lines().join('\n').constData();
    PumpFor(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype from = host->lines().size();
        const QByteArray errorsBefore = errorFile();
        for (const QByteArray& line : c.script)
            modules->say(line);
        const auto done = [&] {
            return recordsFrom(from).size() >= c.records.size() &&
                (c.ringEntry.isEmpty() || host->indexOf(c.ringEntry, from) >= 0) &&
                (c.errorLine.isEmpty() || errorFile().mid(errorsBefore.size()).contains(c.errorLine));
        };
        ASSERT_TRUE(PumpUntil(done, 30000)) << host->lines().mid(from).join('\n').constData() << "\n"
                                           << errorFile().mid(errorsBefore.size()).constData();
        EXPECT_EQ(recordsFrom(from), c.records) << host->lines().mid(from).join('\n').constData();
        if (c.errorLine.isEmpty()) {
            EXPECT_EQ(errorFile().mid(errorsBefore.size()), "");
        }
    }
    // Nothing came late, and Brennor still serves.
    const qsizetype end = host->lines().size();
    PumpFor(300);
    EXPECT_EQ(recordsFrom(end), QByteArrayList{});
    EXPECT_EQ(brennor->process().state(), QProcess::Running);
    EXPECT_EQ(modules->indexOf("ERROR"), -1) << modules->lines().join('\n').constData();
}

} // namespace
