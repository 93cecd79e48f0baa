// libFuzzer target for INI files: whatever a settings file holds, reading a
// key never crashes, and writing a key changes only the line of that key
// (or adds its section and key), leaving every other line byte for byte as
// it was, and the value written reads back.
//
// Input: section, key and value, each ended by a backslash and any other
// byte (a doubled backslash stands for one), then the file's bytes.
#include "platform/profile/PrivateProfile.h"
#include "platform/runtime/RuntimeError.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace {

constexpr int BigBuffer = 1 << 16;

const QString& IniPath()
{
    static QTemporaryDir dir;
    static const QString path = dir.path() + "/Settings.ini";
    return path;
}

QByteArray Bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

void WriteFile(const QByteArray& bytes)
{
    QFile file(IniPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        __builtin_trap();
    file.write(bytes);
}

QByteArray ReadFile()
{
    QFile file(IniPath());
    if (!file.open(QIODevice::ReadOnly))
        __builtin_trap();
    return file.readAll();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

QByteArray Trimmed(QByteArray text)
{
    while (!text.isEmpty() && IsBlank(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && IsBlank(text.back()))
        text.chop(1);
    return text;
}

// The value as a reader sees it: trimmed, one pair of matching quotes dropped.
QByteArray AsRead(const QByteArray& value)
{
    const QByteArray text = Trimmed(value);
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.mid(1, text.size() - 2);
    return text;
}

bool BreaksLine(const QByteArray& text) { return text.contains('\r') || text.contains('\n') || text.contains('\0'); }

bool Refused(const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    const QByteArray name = Trimmed(key);
    return BreaksLine(section) || BreaksLine(key) || BreaksLine(value) || name.isEmpty() || name.contains('=') ||
        name.front() == '[' || name.front() == ';';
}

bool SameName(const QByteArray& a, const QByteArray& b)
{
    return QString::fromLatin1(a).compare(QString::fromLatin1(b), Qt::CaseInsensitive) == 0;
}

// The file's lines as a reader sees them: split at LF, one CR before it dropped.
QList<QByteArray> Lines(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    for (qsizetype pos = 0; pos < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', pos);
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        if (end < 0)
            end = bytes.size();
        if (end > pos && bytes[end - 1] == '\r')
            --end;
        lines.append(bytes.mid(pos, end - pos));
        pos = next;
    }
    return lines;
}

// Every line outside the written ones is unchanged: after the common head
// and tail, the old file holds at most the key's old line and the new file
// only the key line, after its new section header when there was none.
void CheckOnlyTheKeyChanged(const QByteArray& before, const QByteArray& after, const QByteArray& section,
                            const QByteArray& key, const QByteArray& value, bool keyExisted)
{
    const QList<QByteArray> old = Lines(before), now = Lines(after);
    qsizetype head = 0;
    while (head < old.size() && head < now.size() && old[head] == now[head])
        ++head;
    qsizetype tail = 0;
    while (tail < old.size() - head && tail < now.size() - head &&
           old[old.size() - 1 - tail] == now[now.size() - 1 - tail])
        ++tail;
    const QList<QByteArray> removed = old.mid(head, old.size() - head - tail);
    const QList<QByteArray> added = now.mid(head, now.size() - head - tail);

    if (keyExisted && removed.isEmpty() && added.isEmpty())
        return; // the key line already held exactly this
    if (removed.size() > (keyExisted ? 1 : 0) || added.isEmpty() || added.size() > (keyExisted ? 1 : 2))
        __builtin_trap();
    const QByteArray& keyLine = added.back();
    const qsizetype equals = keyLine.indexOf('=');
    if (equals < 0 || !SameName(Trimmed(keyLine.left(equals)), Trimmed(key)) || keyLine.mid(equals + 1) != value)
        __builtin_trap();
    if (added.size() == 2 && added.front() != '[' + Trimmed(section) + ']')
        __builtin_trap();
}

bool KeyExists(const QByteArray& section, const QByteArray& key)
{
    // No stored value can read as both of two different defaults.
    return profile::GetPrivateProfileString(section, key, "\x01", BigBuffer, IniPath()) != "\x01" ||
        profile::GetPrivateProfileString(section, key, "\x02", BigBuffer, IniPath()) != "\x02";
}

void CheckRead(const QByteArray& section, const QByteArray& key, const QByteArray& value, qsizetype lineCount)
{
    QList<int> malformed;
    const QByteArray read = profile::GetPrivateProfileString(section, key, value, BigBuffer, IniPath(), &malformed);
    for (const int line : malformed) {
        if (line < 1 || line > lineCount)
            __builtin_trap();
    }
    for (const int size : {0, 1, 2, 8}) {
        const QByteArray cut = profile::GetPrivateProfileString(section, key, value, size, IniPath());
        if (cut != read.left(size > 0 ? size - 1 : 0))
            __builtin_trap();
    }
}

void CheckWrite(const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    const QByteArray before = ReadFile();
    const bool keyExisted = KeyExists(section, key);
    try {
        profile::WritePrivateProfileString(section, key, value, IniPath());
    } catch (const rt::RuntimeError& e) {
        if (!Refused(section, key, value) || e.number() != rt::ErrInvalidCall || ReadFile() != before)
            __builtin_trap();
        return;
    }
    if (Refused(section, key, value))
        __builtin_trap();
    const QByteArray after = ReadFile();
    CheckOnlyTheKeyChanged(before, after, section, key, value, keyExisted);
    if (profile::GetPrivateProfileString(section, key, "\x01", BigBuffer, IniPath()) != AsRead(value))
        __builtin_trap();

    // Writing the same value again changes nothing.
    profile::WritePrivateProfileString(section, key, value, IniPath());
    if (ReadFile() != after)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const QByteArray section = Bytes(input.ConsumeRandomLengthString(64));
    const QByteArray key = Bytes(input.ConsumeRandomLengthString(64));
    const QByteArray value = Bytes(input.ConsumeRandomLengthString(256));
    const QByteArray file = Bytes(input.ConsumeRemainingBytesAsString());

    WriteFile(file);
    CheckRead(section, key, value, Lines(file).size());
    CheckWrite(section, key, value);
    return 0;
}
