#pragma once
// What makes one network manager (or tool) itself: its names, files and
// version. Each program fills this in once at start-up; the shared
// routines read it instead of carrying per-program copies.
#include "platform/durability/DurabilitySentences.h"

#include <QByteArray>
#include <functional>
#include <optional>

struct ProgramProfile {
    QByteArray title = "Brennor";               // program title, window captions
    QByteArray shortName = "KVNNWM";            // host log lines, "??[KVNNWM]"
    QByteArray errorFile = "\\System\\KVNNWM.Err";
    QByteArray errorTimeFormat = "hh:mm:ss dd/mm/yy";
    QByteArray hostLogPrefix = "KVN: ";         // LogToHost
    QByteArray transferExtension = "KVN";       // \Temp\<n>.KVN
    QByteArray subsModule = "KVNNetManagerSubs"; // module named in its error texts
    // Module named in the INI routines' error texts; empty: they report
    // their bare name ("ReadFromIniFile").
    QByteArray iniModule;
    // System sound played after an error line; 0: a plain beep.
    qint16 errorSound = 3;
    qint16 typeCode = 702;                      // \Temp\Current.Nwm DDEChannel key
    int major = 1, minor = 0, revision = 0;
    // Past this size (bytes) the error file keeps only its newer half before
    // the next line is added; 0 lets it grow.
    qint64 errorFileLimit = 0;
    // Runs after each error line with the caller's text (Brennor counts its
    // "Errors Logged" statistic, Orlaine shows the error in its event log).
    std::function<void(const QByteArray& text)> onErrorLogged;
    // Developer mode: the command-line word "QUORLT".
    bool developerMode = false;
    // A program that writes no records, only whole files (Orlaine): what a
    // failed sync of their folders means, in its words, ended by a later
    // one that succeeds (DurabilityPoint::SetFilesOnly). None: records'.
    std::optional<rt::DurabilityWords> filesOnly;
};

ProgramProfile& Program();
void SetProgram(const ProgramProfile& profile);

// "2/1/45" for error lines, "2.1.45" for plain lines: the running
// program's version, or that of the profile given.
QByteArray VersionText(char separator);
QByteArray VersionText(const ProgramProfile& profile, char separator);
