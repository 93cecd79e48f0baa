#include "platform/profile/PrivateProfile.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QFileInfo>
#include <algorithm>
#include <deque>

namespace profile {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

QByteArrayView trimBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

QByteArray trimTrailingBlanks(QByteArray text)
{
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// Windows drops one pair of matching quotes around a value it reads.
QByteArray unquote(const QByteArray& value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && QLatin1StringView(a).compare(QLatin1StringView(b), Qt::CaseInsensitive) == 0;
}

enum class Kind { Blank, Comment, Section, BadSection, Key, Malformed };

// Offsets into the file's bytes rather than copies of the names: a parsed
// file is kept for the reads that follow, and a file of many short lines
// should not cost many times its size.
struct Line {
    qsizetype start = 0;      // first byte of the line
    qsizetype end = 0;        // end of its text, before the line break
    qsizetype next = 0;       // first byte of the next line
    qsizetype valueStart = 0; // just after the "=" of a key line
    qsizetype nameStart = 0;  // section or key name, trimmed
    qsizetype nameSize = 0;
    Kind kind = Kind::Blank;
};

QByteArrayView nameOf(const QByteArray& bytes, const Line& line)
{
    return QByteArrayView(bytes).sliced(line.nameStart, line.nameSize);
}

void setName(const QByteArray& bytes, Line& line, QByteArrayView name)
{
    line.nameStart = name.isEmpty() ? line.start : name.data() - bytes.constData();
    line.nameSize = name.size();
}

void classify(const QByteArray& bytes, Line& line)
{
    const QByteArrayView text(bytes.constData() + line.start, line.end - line.start);
    const QByteArrayView trimmed = trimBlanks(text);
    if (trimmed.isEmpty())
        return;
    if (trimmed.front() == ';') {
        line.kind = Kind::Comment;
    } else if (trimmed.front() == '[') {
        const qsizetype close = trimmed.lastIndexOf(']');
        line.kind = close < 0 ? Kind::BadSection : Kind::Section;
        if (close > 0)
            setName(bytes, line, trimBlanks(trimmed.sliced(1, close - 1)));
    } else {
        const qsizetype equals = text.indexOf('=');
        if (equals >= 0)
            setName(bytes, line, trimBlanks(text.first(equals)));
        line.kind = line.nameSize == 0 ? Kind::Malformed : Kind::Key;
        line.valueStart = line.start + equals + 1;
    }
}

QList<Line> parse(const QByteArray& bytes)
{
    QList<Line> lines;
    for (qsizetype pos = 0; pos < bytes.size();) {
        Line line;
        line.start = pos;
        const qsizetype lineFeed = bytes.indexOf('\n', pos);
        line.end = lineFeed < 0 ? bytes.size() : lineFeed;
        line.next = lineFeed < 0 ? bytes.size() : lineFeed + 1;
        if (line.end > line.start && bytes[line.end - 1] == '\r')
            --line.end;
        classify(bytes, line);
        lines.append(line);
        pos = line.next;
    }
    return lines;
}

// Where a key is, or where it would go. Only the first section of a name
// counts, and in it only the first key of a name, as with Windows.
struct Place {
    int section = -1; // line of the section header
    int key = -1;     // line of the key
    int last = -1;    // last line of the section that is not blank
};

Place find(const QByteArray& bytes, const QList<Line>& lines, QByteArrayView section, QByteArrayView key)
{
    Place place;
    for (int i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (place.section < 0) {
            if (line.kind == Kind::Section && sameName(nameOf(bytes, line), section))
                place.section = place.last = i;
            continue;
        }
        if (line.kind == Kind::Section || line.kind == Kind::BadSection)
            break;
        if (line.kind != Kind::Blank)
            place.last = i;
        if (line.kind == Kind::Key && sameName(nameOf(bytes, line), key)) {
            place.key = i;
            break;
        }
    }
    return place;
}

// A settings, request or control file is a few kilobytes; a larger one is
// refused whole rather than read, held and searched at every key.
QByteArray readIfPresent(const QString& file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return {};
    const QByteArray tooLarge = "File larger than " + QByteArray::number(MaxFileSize) + " bytes; not read";
    if (info.size() > MaxFileSize)
        rt::Raise(rt::ErrBadRecord, tooLarge);
    QByteArray bytes = rt::ReadWholeFile(file);
    if (bytes.size() > MaxFileSize)
        rt::Raise(rt::ErrBadRecord, tooLarge);
    return bytes;
}

// The files read last, parsed. A batch of keys read one by one from one
// file (a request, a control file, a program's settings) parses it once;
// the bytes are read and compared at every key, so a file changed in
// between, however quickly, is never answered from its old text.
struct ParsedFile {
    QString path;
    QByteArray bytes;
    QList<Line> lines;
    QList<int> malformed; // numbers from 1
};
constexpr std::size_t KeptFiles = 4;
std::deque<ParsedFile> parsedFiles;
int parses = 0;

const ParsedFile& parsedFile(const QString& path, bool& fresh)
{
    QByteArray bytes = readIfPresent(path);
    fresh = false;
    for (auto it = parsedFiles.begin(); it != parsedFiles.end(); ++it) {
        if (it->path == path && it->bytes == bytes) {
            std::rotate(parsedFiles.begin(), it, it + 1);
            return parsedFiles.front();
        }
    }
    ++parses;
    fresh = true;
    ParsedFile parsed{path, std::move(bytes), {}, {}};
    parsed.lines = parse(parsed.bytes);
    for (int i = 0; i < parsed.lines.size(); ++i) {
        if (parsed.lines[i].kind == Kind::Malformed || parsed.lines[i].kind == Kind::BadSection)
            parsed.malformed.append(i + 1);
    }
    parsedFiles.push_front(std::move(parsed));
    if (parsedFiles.size() > KeptFiles)
        parsedFiles.pop_back();
    return parsedFiles.front();
}

// New lines follow the file's own line breaks; a new file gets CR LF.
QByteArray lineBreakOf(const QByteArray& bytes)
{
    return bytes.contains('\n') && !bytes.contains("\r\n") ? QByteArray("\n") : QByteArray("\r\n");
}

bool breaksLayout(const QByteArray& text) { return text.contains('\r') || text.contains('\n') || text.contains('\0'); }

void checkLayout(const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    const bool badKey = key.isEmpty() || key.contains('=') || key.front() == '[' || key.front() == ';';
    if (breaksLayout(section) || breaksLayout(key) || breaksLayout(value) || badKey)
        rt::Raise(rt::ErrInvalidCall);
}

// What ends the file's last line before more lines follow it. A file cut
// just after the CR of a CR LF only needs its LF: another line break there
// would turn that CR into part of the line's text.
QByteArray endOfLastLine(const QByteArray& bytes, const QByteArray& lineBreak)
{
    if (bytes.isEmpty() || bytes.endsWith('\n'))
        return {};
    return bytes.endsWith('\r') ? QByteArray("\n") : lineBreak;
}

void insertKeyAfter(QByteArray& bytes, const Line& line, const QByteArray& entry, const QByteArray& lineBreak)
{
    const QByteArray end = line.next == bytes.size() ? endOfLastLine(bytes, lineBreak) : QByteArray();
    bytes.insert(line.next, end + entry + lineBreak);
}

// Puts one key into the file's bytes, as a write of that key alone would.
void putKey(QByteArray& bytes, const QByteArray& sectionName, const QByteArray& keyName, const QByteArray& value)
{
    const QList<Line> lines = parse(bytes);
    const QByteArray lineBreak = lineBreakOf(bytes);
    const Place place = find(bytes, lines, sectionName, keyName);
    if (place.key >= 0) {
        const Line& line = lines[place.key];
        const QByteArray name = nameOf(bytes, line).toByteArray();
        bytes.replace(line.start, line.end - line.start, name + '=' + value);
    } else if (place.section >= 0) {
        insertKeyAfter(bytes, lines[place.last], keyName + '=' + value, lineBreak);
    } else {
        bytes += endOfLastLine(bytes, lineBreak);
        bytes += '[' + sectionName + ']' + lineBreak + keyName + '=' + value + lineBreak;
    }
}

} // namespace

int Parses() { return parses; }

QByteArray GetPrivateProfileString(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
                                   int bufferSize, const QString& file, QList<int>* malformedLines)
{
    bool fresh = false;
    const ParsedFile& parsed = parsedFile(file, fresh);
    const QByteArray& bytes = parsed.bytes;
    const QList<Line>& lines = parsed.lines;
    if (malformedLines && fresh)
        malformedLines->append(parsed.malformed);
    const Place place = find(bytes, lines, trimBlanks(section), trimBlanks(key));
    QByteArray value = trimTrailingBlanks(defaultValue);
    if (place.key >= 0) {
        const Line& line = lines[place.key];
        const QByteArrayView stored = QByteArrayView(bytes).sliced(line.valueStart, line.end - line.valueStart);
        value = unquote(trimBlanks(stored).toByteArray());
    }
    return bufferSize > 0 ? value.left(bufferSize - 1) : QByteArray();
}

void WritePrivateProfileString(const QByteArray& section, const QByteArray& key, const QByteArray& value,
                               const QString& file)
{
    WritePrivateProfileKeys(section, {{key, value}}, file);
}

void WritePrivateProfileKeys(const QByteArray& section, const ProfileKeys& keys, const QString& file)
{
    const QByteArray sectionName = trimBlanks(section).toByteArray();
    ProfileKeys entries;
    for (const auto& [key, value] : keys) {
        entries.append({trimBlanks(key).toByteArray(), value});
        checkLayout(sectionName, entries.back().first, value);
    }
    if (entries.isEmpty())
        return;
    QByteArray bytes = readIfPresent(file);
    for (const auto& [keyName, value] : entries)
        putKey(bytes, sectionName, keyName, value);
    rt::WriteFileAtomically(file, bytes);
}

} // namespace profile
