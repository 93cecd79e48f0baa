#include "platform/profile/PrivateProfile.h"

#include "platform/durability/FolderLock.h"
#include "platform/runtime/FailureEpisodes.h"
#include "platform/runtime/Paths.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/Replacements.h"
#include "platform/runtime/RuntimeError.h"

#include <QFile>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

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

enum class Kind : quint32 { Comment, Section, BadSection, Key, Malformed };

// A line that is not blank, as offsets into the file's bytes rather than
// copies of its names: a parsed file is kept for the reads that follow, and
// a file of many short lines must not cost many times its size. Its end is
// looked up when needed, which is once per key found.
struct Line {
    quint32 start;       // first byte of the line
    quint32 mark : 29;   // the "=" of a key, the "]" of a section
    Kind kind : 3;
};
static_assert(sizeof(Line) == 8);
static_assert(MaxFileSize < (qint64(1) << 29));

// End of the line's text, before its line break.
qsizetype endOf(const QByteArray& bytes, const Line& line)
{
    const qsizetype lineFeed = bytes.indexOf('\n', line.start);
    const qsizetype end = lineFeed < 0 ? bytes.size() : lineFeed;
    return end > line.start && bytes[end - 1] == '\r' ? end - 1 : end;
}

// First byte of the next line.
qsizetype nextOf(const QByteArray& bytes, const Line& line)
{
    const qsizetype lineFeed = bytes.indexOf('\n', line.start);
    return lineFeed < 0 ? bytes.size() : lineFeed + 1;
}

QByteArrayView nameOf(const QByteArray& bytes, const Line& line)
{
    const QByteArrayView text = QByteArrayView(bytes).sliced(line.start, line.mark - line.start);
    if (line.kind == Kind::Key)
        return trimBlanks(text);
    return trimBlanks(trimBlanks(text).sliced(1)); // after the "["
}

// The line's kind and mark; false for a blank line.
bool classify(QByteArrayView text, Line& line)
{
    const QByteArrayView trimmed = trimBlanks(text);
    if (trimmed.isEmpty())
        return false;
    if (trimmed.front() == ';') {
        line.kind = Kind::Comment;
    } else if (trimmed.front() == '[') {
        const qsizetype close = trimmed.lastIndexOf(']');
        line.kind = close < 0 ? Kind::BadSection : Kind::Section;
        line.mark = quint32(line.start + (trimmed.data() - text.data()) + std::max<qsizetype>(close, 0));
    } else {
        const qsizetype equals = text.indexOf('=');
        const bool named = equals >= 0 && !trimBlanks(text.first(equals)).isEmpty();
        line.kind = named ? Kind::Key : Kind::Malformed;
        line.mark = quint32(line.start + std::max<qsizetype>(equals, 0));
    }
    return true;
}

// What the lines of a file are parsed for: a read needs only the sections
// and keys, a write also the comments and malformed lines that a section's
// new key goes after.
enum class Keep { ForReading, ForWriting };

// Hands each line that is not blank to `take`, with its number (from 1).
template <typename Take>
void forEachLine(const QByteArray& bytes, Take&& take)
{
    int number = 0;
    for (qsizetype pos = 0; pos < bytes.size();) {
        ++number;
        const qsizetype lineFeed = bytes.indexOf('\n', pos);
        const qsizetype next = lineFeed < 0 ? bytes.size() : lineFeed + 1;
        qsizetype end = lineFeed < 0 ? bytes.size() : lineFeed;
        if (end > pos && bytes[end - 1] == '\r')
            --end;
        Line line{quint32(pos), 0, Kind::Comment};
        if (classify(QByteArrayView(bytes).sliced(pos, end - pos), line))
            take(line, number);
        pos = next;
    }
}

// The lines kept, counted first so that the list holds no room to spare;
// the numbers of the malformed ones go to `malformed` when given.
QList<Line> parse(const QByteArray& bytes, Keep keep, QList<int>* malformed = nullptr)
{
    const auto kept = [keep](const Line& line) {
        return keep == Keep::ForWriting || (line.kind != Kind::Comment && line.kind != Kind::Malformed);
    };
    qsizetype count = 0;
    forEachLine(bytes, [&](const Line& line, int) { count += kept(line); });
    QList<Line> lines;
    lines.reserve(count);
    forEachLine(bytes, [&](const Line& line, int number) {
        if (malformed && (line.kind == Kind::Malformed || line.kind == Kind::BadSection))
            malformed->append(number);
        if (kept(line))
            lines.append(line);
    });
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
        place.last = i;
        if (line.kind == Kind::Key && sameName(nameOf(bytes, line), key)) {
            place.key = i;
            break;
        }
    }
    return place;
}

// A settings, request or control file is a few kilobytes; a larger one is
// refused whole rather than read, held and searched at every key, and no
// more of it is read than the bound.
// What is read of a file being rewritten: the bytes its rewrites in flight
// will leave, and those whose turn has not come (the program's own reads)
// or not (the read of a rewrite, at its turn).
enum class Coming { Foreseen, Written };

QByteArray readIfPresent(const QString& file, const char* outcome = "not read", Coming coming = Coming::Foreseen)
{
    const rt::Replacements& replacements = rt::InFlightReplacements();
    if (std::optional<QByteArray> bytes = coming == Coming::Foreseen ? replacements.Bytes(file) : replacements.Written(file))
        return *std::move(bytes);
    // A dangling link counts as present: the read names it as what it is.
    QFile in(file);
    if (!in.exists())
        return {};
    rt::OpenToRead(in, file, outcome);
    const QByteArray tooLarge = "File larger than " + QByteArray::number(MaxFileSize) + " bytes; not read";
    const qint64 size = in.size();
    if (size > MaxFileSize)
        rt::Raise(rt::ErrBadRecord, tooLarge);
    // Room for what the size says; a file that grew meanwhile is read on,
    // to one byte past the bound.
    QByteArray bytes = in.read(size + 1);
    if (bytes.size() > size)
        bytes += in.read(MaxFileSize + 1 - bytes.size());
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
};
constexpr std::size_t KeptFiles = 4;
std::deque<ParsedFile> parsedFiles;
int parses = 0;

// The malformed lines go to `malformed` when the bytes are parsed anew.
const ParsedFile& parsedFile(const QString& path, QByteArray bytes, QList<int>* malformed)
{
    if (bytes.size() > MaxFileSize)
        rt::Raise(rt::ErrBadRecord, "File larger than " + QByteArray::number(MaxFileSize) + " bytes; not read");
    for (auto it = parsedFiles.begin(); it != parsedFiles.end(); ++it) {
        if (it->path == path && it->bytes == bytes) {
            std::rotate(parsedFiles.begin(), it, it + 1);
            return parsedFiles.front();
        }
    }
    ++parses;
    QList<Line> lines = parse(bytes, Keep::ForReading, malformed);
    parsedFiles.push_front({path, std::move(bytes), std::move(lines)});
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
    const qsizetype next = nextOf(bytes, line);
    const QByteArray end = next == bytes.size() ? endOfLastLine(bytes, lineBreak) : QByteArray();
    bytes.insert(next, end + entry + lineBreak);
}

// Puts one key into the file's bytes, as a write of that key alone would.
void putKey(QByteArray& bytes, const QByteArray& sectionName, const QByteArray& keyName, const QByteArray& value)
{
    const QList<Line> lines = parse(bytes, Keep::ForWriting);
    const QByteArray lineBreak = lineBreakOf(bytes);
    const Place place = find(bytes, lines, sectionName, keyName);
    if (place.key >= 0) {
        const Line& line = lines[place.key];
        const QByteArray name = nameOf(bytes, line).toByteArray();
        bytes.replace(line.start, endOf(bytes, line) - line.start, name + '=' + value);
    } else if (place.section >= 0) {
        insertKeyAfter(bytes, lines[place.last], keyName + '=' + value, lineBreak);
    } else {
        bytes += endOfLastLine(bytes, lineBreak);
        bytes += '[' + sectionName + ']' + lineBreak + keyName + '=' + value + lineBreak;
    }
}

// Takes one key's line out of the file's bytes; false when the section
// has no such key.
bool dropKey(QByteArray& bytes, const QByteArray& sectionName, const QByteArray& keyName)
{
    const QList<Line> lines = parse(bytes, Keep::ForWriting);
    const Place place = find(bytes, lines, sectionName, keyName);
    if (place.key < 0)
        return false;
    const Line& line = lines[place.key];
    bytes.remove(line.start, nextOf(bytes, line) - line.start);
    return true;
}

// Changes the file's bytes; false when nothing changed.
using Change = std::function<bool(QByteArray& bytes)>;

// Rewrites put off to their turn fail together on a full disk (dozens of
// keys of one status file at a start): said once an episode of the file.
rt::FailureEpisodes& failedAtTurn()
{
    static rt::FailureEpisodes episodes;
    return episodes;
}

// A rewrite of the file is made: the end of an episode of failed ones.
void rewritten(const QString& file)
{
    if (const qint64 failed = failedAtTurn().Done(file))
        rt::InFlightReplacements().Report(rt::PathBytes(file) + " is rewritten again, after "
                                          + QByteArray::number(failed) + " of its rewrites failed at their turn");
}

// Other processes rewrite the same file (the status file every program and
// the host write): from the read to the new file's place it is this one's
// turn (rt::FolderLock). A rewrite whose turn comes later reads and changes
// the file then; until then the program reads the file as the change will
// leave it, and a failure then is said where the replacements' are. A
// process that passed over the turn, or never asks for it (the host), may
// still replace the file meanwhile: the replacement makes the change again
// on what it put there (rt::Replacements::Change).
//
// A reply stands on the rewrite whenever its turn comes: one put off waits
// for what is written at the turn (rt::LaterWrites), and one that changes
// nothing because its bytes are in flight already waits for them.
void rewrite(const QString& file, const Change& change)
{
    // Set once the rewrite is put off to its turn.
    const auto later = std::make_shared<std::optional<rt::LaterWrites>>();
    const auto apply = [file, change, later](const rt::FolderLock::Hold& turn) {
        rt::Replacements& replacements = rt::InFlightReplacements();
        bool made = false;
        const auto step = [&] {
            QByteArray bytes = readIfPresent(file, "not written", Coming::Written);
            const QByteArray read = bytes;
            const bool awaited = rt::StakeCollector::Current() != nullptr;
            if (change(bytes) || (awaited && replacements.Written(file)))
                replacements.Replace(file, bytes, std::nullopt, std::nullopt, [turn] {},
                                     rt::Replacements::Change{read, [change](QByteArray& b) { change(b); },
                                                              [turn] {
                                                                  if (turn)
                                                                      turn->TakeTurn();
                                                              }});
            made = true;
        };
        if (!*later) {
            step();
            return rewritten(file);
        }
        std::optional<rt::StakeCollector> written; // what the reply that put it off stands on
        if ((*later)->Awaited())
            written.emplace();
        try {
            step();
            rewritten(file);
        } catch (const rt::RuntimeError& e) {
            // A FIFO or a folder at the name met the caller's read when the
            // rewrite was put off, and was said there, once while it stays.
            const bool saidByTheCaller = !rt::NotRegularFile(file, "not written").isEmpty();
            if (!saidByTheCaller && failedAtTurn().Failed(file, e.description()))
                replacements.Report(rt::PathBytes(file) + " was not rewritten at its turn: " + e.description()
                                    + "; its rewrites that fail after this are counted, and a line says when one "
                                      "is made");
        }
        replacements.Unforesee(file);
        if (made)
            (*later)->Made(written ? written->Take() : rt::Stake());
        else
            (*later)->Failed();
        rt::Durability().PartsChanged();
    };
    if (rt::FolderLock::WhenTurn(file, apply))
        return;
    later->emplace();
    QByteArray foreseen = readIfPresent(file, "not written");
    change(foreseen);
    rt::InFlightReplacements().Foresee(file, foreseen);
}

} // namespace

int Parses() { return parses; }

QByteArray GetPrivateProfileString(const QByteArray& section, const QByteArray& key, const QByteArray& defaultValue,
                                   int bufferSize, const QString& file, QList<int>* malformedLines)
{
    return GetProfileStringOf(readIfPresent(file), section, key, defaultValue, bufferSize, file, malformedLines);
}

QByteArray GetProfileStringOf(const QByteArray& bytes, const QByteArray& section, const QByteArray& key,
                              const QByteArray& defaultValue, int bufferSize, const QString& file,
                              QList<int>* malformedLines)
{
    const ParsedFile& parsed = parsedFile(file, bytes, malformedLines);
    const Place place = find(parsed.bytes, parsed.lines, trimBlanks(section), trimBlanks(key));
    QByteArray value = trimTrailingBlanks(defaultValue);
    if (place.key >= 0) {
        const Line& line = parsed.lines[place.key];
        const qsizetype valueStart = line.mark + 1;
        const QByteArrayView stored = QByteArrayView(parsed.bytes).sliced(valueStart, endOf(parsed.bytes, line) - valueStart);
        value = unquote(trimBlanks(stored).toByteArray());
    }
    return bufferSize > 0 ? value.left(bufferSize - 1) : QByteArray();
}

void WritePrivateProfileString(const QByteArray& section, const QByteArray& key, const QByteArray& value,
                               const QString& file)
{
    WritePrivateProfileKeys(section, {{key, value}}, file);
}

void WritePrivateProfileKeys(const QByteArray& section, const ProfileKeys& keys, const QString& file,
                             const QList<QByteArray>& removed)
{
    const QByteArray sectionName = trimBlanks(section).toByteArray();
    ProfileKeys entries;
    for (const auto& [key, value] : keys) {
        entries.append({trimBlanks(key).toByteArray(), value});
        checkLayout(sectionName, entries.back().first, value);
    }
    if (entries.isEmpty() && removed.isEmpty())
        return;
    QList<QByteArray> dropped;
    for (const QByteArray& key : removed)
        dropped.append(trimBlanks(key).toByteArray());
    rewrite(file, [=](QByteArray& bytes) {
        for (const auto& [keyName, value] : entries)
            putKey(bytes, sectionName, keyName, value);
        bool anyDropped = false;
        for (const QByteArray& key : dropped)
            anyDropped = dropKey(bytes, sectionName, key) || anyDropped;
        return !entries.isEmpty() || anyDropped;
    });
}

void RemovePrivateProfileSection(const QByteArray& section, const QString& file)
{
    const QByteArray sectionName = trimBlanks(section).toByteArray();
    rewrite(file, [=](QByteArray& bytes) {
        const QList<Line> lines = parse(bytes, Keep::ForWriting);
        const Place place = find(bytes, lines, sectionName, {});
        if (place.section < 0)
            return false;
        const qsizetype start = lines[place.section].start;
        bytes.remove(start, nextOf(bytes, lines[place.last]) - start);
        return true;
    });
}

} // namespace profile
