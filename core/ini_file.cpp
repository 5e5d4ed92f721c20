#include "core/ini_file.h"

#include "core/text.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#ifdef Q_OS_WIN
#include <windows.h>
#include <sddl.h>
#endif

namespace starvane {

namespace {

// Only A-Z change, whatever the locale; bytes of 128 and above pass as they are, so "É" and "é" in
// UTF-8 remain different names.
char LowerAZByte(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Letter case of A-Z aside, compared byte by byte: called for every key of every section, so
// it makes no copies.
bool SameName(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && std::equal(a.cbegin(), a.cend(), b.cbegin(), [](char x, char y) { return LowerAZByte(x) == LowerAZByte(y); });
}

// FNV-1a over the name in lower case.
size_t NameHash(QByteArrayView name)
{
    // Must fold case just as SameName does: if "Main" and "MAIN" hashed apart, FindSection would
    // look in the wrong list and miss the section.
    quint64 hash = 14695981039346656037ULL;
    for (const char c : name)
        hash = (hash ^ quint8(LowerAZByte(c))) * 1099511628211ULL;
    return size_t(hash);
}

constexpr qsizetype kCompactBytes = 64 * 1024;

#ifdef Q_OS_WIN
// An access list of the file's own, not inherited from its folder, that lets in the user who
// writes it and nobody else (Qt's permissions only set the read-only flag on Windows).
PSECURITY_DESCRIPTOR OwnerOnlyDescriptor()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    QByteArray buffer(256, Qt::Uninitialized);
    DWORD size = 0;
    const bool gotUser = GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &size);
    CloseHandle(token);
    LPWSTR sid = nullptr;
    if (!gotUser || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &sid))
        return nullptr;
    const QString sddl = QStringLiteral("D:P(A;;FA;;;") + QString::fromWCharArray(sid) + u')';
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<LPCWSTR>(sddl.utf16()), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return descriptor;
}

// The file is born with its owner-only access list in a temporary file beside it, then
// replaces the old one: a file given its list after it was written would hold the password
// under its folder's list for a moment at every save.
bool SaveOwnerOnly(const QString &path, const QByteArray &data)
{
    PSECURITY_DESCRIPTOR descriptor = OwnerOnlyDescriptor();
    if (descriptor == nullptr)
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    const QString temporary = path + QStringLiteral(".saving-%1").arg(GetCurrentProcessId());
    const auto *temporaryName = reinterpret_cast<LPCWSTR>(temporary.utf16());
    HANDLE file = CreateFileW(temporaryName, GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool whole = WriteFile(file, data.constData(), DWORD(data.size()), &written, nullptr) && written == DWORD(data.size())
                       && FlushFileBuffers(file);
    CloseHandle(file);
    if (whole && MoveFileExW(temporaryName, reinterpret_cast<LPCWSTR>(path.utf16()), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(temporaryName);
    return false;
}
#endif

// Bytes below 33 off both ends, as TrimLow does for text, without a copy of the line.
QByteArrayView TrimName(QByteArrayView name)
{
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && static_cast<unsigned char>(name[begin]) < 33)
        ++begin;
    while (end > begin && static_cast<unsigned char>(name[end - 1]) < 33)
        --end;
    // A name made of blanks alone ends with begin == end and gives an empty view.
    return name.sliced(begin, end - begin);
}

} // namespace

bool IniFile::Load(const QString &path)
{
    Sections.clear();
    Index.clear();
    Store.clear();
    Unused = 0;
    ByteOrderMark = false;
    Head.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Store = file.readAll();
    ByteOrderMark = TakeByteOrderMark(Store);
    constexpr qsizetype kHeadBytes = 16;
    Head = Store.left(kHeadBytes);
    const QByteArrayView data(Store);
    // Turns a view into an offset from the start of Store. This holds only while Store is left
    // unchanged, as it is throughout the loop.
    const auto spanOf = [&](QByteArrayView part) { return Span{part.data() - data.data(), part.size()}; };
    Section *current = nullptr;
    for (const QByteArrayView line : SplitLineBytes(data)) {
        const QByteArrayView trimmed = TrimName(line);
        if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
            const QByteArrayView name = trimmed.sliced(1, trimmed.size() - 2);
            current = const_cast<Section *>(FindSection(name));
            // A section that appears twice is merged: the later lines join the first one, found in
            // any letter case. The name between the brackets is not trimmed, so "[ a ]" is called
            // " a ".
            if (current == nullptr) {
                // The position is taken before emplace_back, when size() is still the index the
                // new section will get.
                Index[NameHash(name)].append(Sections.size());
                current = &Sections.emplace_back(Section{spanOf(name), {}});
            }
            continue;
        }
        // Only the first "=" splits: "a=b=c" is key "a" with value "b=c". Lines without "=", with
        // nothing before it, or ahead of the first section are skipped.
        const qsizetype eq = line.indexOf('=');
        if (current == nullptr || eq <= 0)
            continue;
        // Values are kept byte for byte: a scrambled password may begin or end with a blank.
        const QByteArrayView key = TrimName(line.first(eq));
        // The first of duplicate keys wins; later ones are not recorded.
        if (!key.isEmpty() && FindEntry(*current, key) == nullptr)
            current->Entries.push_back({spanOf(key), spanOf(line.sliced(eq + 1))});
    }
    return true;
}

QByteArray IniFile::Contents() const
{
    QByteArray out = ByteOrderMark ? QByteArray(kUtf8ByteOrderMark) : QByteArray();
    // Four extra bytes per section cover the brackets and one line end; this is only a first
    // estimate, and the array grows if more is needed.
    out.reserve(Store.size() + 4 * qsizetype(Sections.size()));
    bool first = true;
    for (const Section &section : Sections) {
        // A blank line goes between sections, not before the first or after the last.
        if (!first)
            out += kCrLf;
        first = false;
        out += '[';
        out += View(section.Name);
        out += ']';
        out += kCrLf;
        for (const Entry &entry : section.Entries) {
            out += View(entry.Key);
            out += '=';
            out += View(entry.Value);
            out += kCrLf;
        }
    }
    return out;
}

bool IniFile::Save(const QString &path, bool ownerOnly) const
{
    // Written through a temporary file and a rename, so a full disk never leaves half a file.
#ifdef Q_OS_WIN
    if (ownerOnly)
        return SaveOwnerOnly(path, Contents());
#endif
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (ownerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The commit alone takes a failed flush (a full disk) for success: the old file would be
    // replaced by an empty one.
    if (!WriteFlushed(file, Contents())) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

// Appends a copy and returns where it lies. Appending may move the whole buffer, which would break
// views and pointers into Store but not spans, as they hold offsets.
IniFile::Span IniFile::Keep(QByteArrayView bytes)
{
    const Span span{Store.size(), bytes.size()};
    Store.append(bytes);
    return span;
}

// Only counts the bytes as dead; they stay in Store until Compact. The caller must drop or replace
// the span, or the same bytes would be counted twice.
void IniFile::Forget(Span span)
{
    Unused += span.Size;
}

// Rewritten values leave their old bytes behind: a long-lived file that is written often
// would otherwise grow without end.
void IniFile::Compact()
{
    // Both limits must be met: with 200000 bytes in Store, 70000 unused pass the first (65536) but
    // not the second (100000), so nothing is copied. Each compaction thus drops at least half of
    // the buffer.
    if (Unused < kCompactBytes || Unused < Store.size() / 2)
        return;
    QByteArray old;
    old.swap(Store);
    Unused = 0;
    // Reads from old while Keep appends to the new Store; the swap keeps the source bytes in place
    // during the copying. A live span left out here would point at the wrong bytes afterwards.
    const auto move = [&](Span &span) {
        const QByteArrayView bytes(old.constData() + span.Offset, span.Size);
        span = Keep(bytes);
    };
    for (Section &section : Sections) {
        move(section.Name);
        for (Entry &entry : section.Entries) {
            move(entry.Key);
            move(entry.Value);
        }
    }
}

void IniFile::Reindex()
{
    Index.clear();
    for (size_t i = 0; i < Sections.size(); ++i)
        Index[NameHash(View(Sections[i].Name))].append(i);
}

const IniFile::Section *IniFile::FindSection(QByteArrayView section) const
{
    const auto it = Index.constFind(NameHash(section));
    if (it == Index.cend())
        return nullptr;
    // Different names can share a hash, so each candidate's name is compared as well.
    for (const size_t i : *it) {
        if (SameName(View(Sections[i].Name), section))
            return &Sections[i];
    }
    return nullptr;
}

const IniFile::Section *IniFile::FindSection(const QString &section) const
{
    // The temporary array lives until the call returns, and the result points into Sections, not
    // into it.
    return FindSection(QByteArrayView(ToBytes(section)));
}

const IniFile::Entry *IniFile::FindEntry(const Section &section, QByteArrayView key) const
{
    const auto it = std::find_if(section.Entries.begin(), section.Entries.end(), [&](const Entry &e) { return SameName(View(e.Key), key); });
    return it == section.Entries.end() ? nullptr : &*it;
}

QStringList IniFile::SectionNames() const
{
    QStringList names;
    for (const Section &section : Sections)
        names << FromBytes(View(section.Name));
    return names;
}

IniFile::Section &IniFile::SectionFor(QByteArrayView section)
{
    if (const Section *found = FindSection(section))
        return const_cast<Section &>(*found);
    // As in Load, the index is recorded before the section is added.
    Index[NameHash(section)].append(Sections.size());
    const Span name = Keep(section);
    return Sections.emplace_back(Section{name, {}});
}

IniFile::Section &IniFile::SectionFor(const QString &section)
{
    return SectionFor(QByteArrayView(ToBytes(section)));
}

bool IniFile::SectionExists(const QString &section) const
{
    return FindSection(section) != nullptr;
}

QStringList IniFile::KeyNames(const QString &section) const
{
    QStringList names;
    if (const Section *found = FindSection(section)) {
        for (const Entry &entry : found->Entries)
            names << FromBytes(View(entry.Key));
    }
    return names;
}

bool IniFile::KeyExists(const QString &section, const QString &key) const
{
    const Section *found = FindSection(section);
    return found != nullptr && FindEntry(*found, ToBytes(key)) != nullptr;
}

QByteArray IniFile::ReadRaw(const QString &section, const QString &key,
                            const QByteArray &fallback) const
{
    const Section *found = FindSection(section);
    const Entry *entry = found == nullptr ? nullptr : FindEntry(*found, ToBytes(key));
    // The value is copied out, so the result stays valid when Store later grows or is compacted.
    return entry == nullptr ? fallback : View(entry->Value).toByteArray();
}

// The result runs parallel to keys: one slot each, empty where the key or the whole section is
// absent. A key present with an empty value gives an empty string instead, so the two cases can be
// told apart.
std::vector<std::optional<QString>> IniFile::ReadSection(const QString &section, const QList<QByteArrayView> &keys) const
{
    std::vector<std::optional<QString>> values(size_t(keys.size()));
    const Section *found = FindSection(section);
    if (found == nullptr)
        return values;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (const Entry *entry = FindEntry(*found, keys[i]))
            values[size_t(i)] = FromBytes(View(entry->Value));
    }
    return values;
}

QString IniFile::ReadString(const QString &section, const QString &key,
                            const QString &fallback) const
{
    const Section *found = FindSection(section);
    const Entry *entry = found == nullptr ? nullptr : FindEntry(*found, ToBytes(key));
    return entry == nullptr ? fallback : FromBytes(View(entry->Value));
}

int IniFile::ReadInteger(const QString &section, const QString &key, int fallback) const
{
    int value = fallback;
    // Text that ParseInt refuses gives the fallback, whatever it may have left in value.
    if (!ParseInt(ReadString(section, key, {}), value))
        return fallback;
    return value;
}

bool IniFile::ReadBool(const QString &section, const QString &key, bool fallback) const
{
    if (!KeyExists(section, key))
        return fallback;
    // Only the first byte counts: "1" and "10" are true, "0", "true" and an empty value are false.
    // The fallback serves a missing key only.
    return ReadRaw(section, key, {}).startsWith('1');
}

void IniFile::EraseSection(const QString &section)
{
    const QByteArray name = ToBytes(section);
    std::erase_if(Sections, [&](const Section &s) {
        if (!SameName(View(s.Name), name))
            return false;
        Forget(s.Name);
        for (const Entry &entry : s.Entries) {
            Forget(entry.Key);
            Forget(entry.Value);
        }
        return true;
    });
    // Erasing shifts the later sections down, so the positions in Index no longer fit and are
    // rebuilt before the next lookup.
    Reindex();
    Compact();
}

void IniFile::WriteRaw(const QString &section, const QString &key, const QByteArray &value)
{
    Write(SectionFor(section), ToBytes(key), value);
    Compact();
}

void IniFile::WriteSection(const QString &section, const QList<std::pair<QByteArrayView, QString>> &values)
{
    Section &target = SectionFor(section);
    for (const auto &[key, value] : values)
        Write(target, key, ToBytes(value));
    // Once after all the writes rather than after each, so a large section is compacted at most
    // once. The same call in WriteRaw serves single values.
    Compact();
}

// An empty value removes the key, a new key goes to the end of the section, and a changed value
// keeps its place and the spelling of its key. An equal value is left alone, so repeated writes of
// the same settings do not grow Store. Callers run Compact afterwards.
void IniFile::Write(Section &target, QByteArrayView key, const QByteArray &value)
{
    auto *found = const_cast<Entry *>(FindEntry(target, key));
    // FindEntry gives a pointer, but erase needs an iterator; the distance from data() converts
    // one to the other.
    const auto it = found == nullptr ? target.Entries.end() : target.Entries.begin() + (found - target.Entries.data());
    if (value.isEmpty()) {
        if (it != target.Entries.end()) {
            Forget(it->Key);
            Forget(it->Value);
            target.Entries.erase(it);
        }
    } else if (it == target.Entries.end()) {
        const Span keySpan = Keep(key);
        target.Entries.push_back({keySpan, Keep(value)});
    } else if (View(it->Value) != QByteArrayView(value)) {
        Forget(it->Value);
        it->Value = Keep(value);
    }
}

void IniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    WriteRaw(section, key, ToBytes(value));
}

void IniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteRaw(section, key, QByteArray::number(value));
}

void IniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    // Written as "0", not as an empty value, which would delete the key and make ReadBool return
    // its fallback.
    WriteRaw(section, key, value ? "1" : "0");
}

} // namespace starvane
