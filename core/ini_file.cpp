#include "core/ini_file.h"

#include "core/text.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>

namespace starvane {

namespace {

char LowerAZByte(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Letter case of A-Z aside, compared byte by byte: called for every key of every section, so
// it makes no copies.
bool SameName(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && std::equal(a.cbegin(), a.cend(), b.cbegin(), [](char x, char y) { return LowerAZByte(x) == LowerAZByte(y); });
}

// Bytes below 33 off both ends, as TrimLow does for text, without a copy of the line.
QByteArray TrimName(const QByteArray &name)
{
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && static_cast<unsigned char>(name[begin]) < 33)
        ++begin;
    while (end > begin && static_cast<unsigned char>(name[end - 1]) < 33)
        --end;
    return name.mid(begin, end - begin);
}

} // namespace

bool IniFile::Load(const QString &path)
{
    Sections.clear();
    Index.clear();
    ByteOrderMark = false;
    Head.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray data = file.readAll();
    ByteOrderMark = TakeByteOrderMark(data);
    constexpr qsizetype kHeadBytes = 16;
    Head = data.left(kHeadBytes);
    Section *current = nullptr;
    for (const QByteArray &line : SplitLineBytes(data)) {
        const QByteArray trimmed = TrimName(line);
        if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
            current = &SectionFor(FromBytes(trimmed.mid(1, trimmed.size() - 2)));
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (current == nullptr || eq <= 0)
            continue;
        // Values are kept byte for byte: a scrambled password may begin or end with a blank.
        const QByteArray key = TrimName(line.left(eq));
        if (!key.isEmpty() && !KeyExists(FromBytes(current->Name), FromBytes(key)))
            current->Entries.push_back({key, line.mid(eq + 1)});
    }
    return true;
}

QByteArray IniFile::Contents() const
{
    QByteArray out = ByteOrderMark ? QByteArray(kUtf8ByteOrderMark) : QByteArray();
    bool first = true;
    for (const Section &section : Sections) {
        if (!first)
            out += kCrLf;
        first = false;
        out += '[' + section.Name + ']' + kCrLf;
        for (const Entry &entry : section.Entries)
            out += entry.Key + '=' + entry.Value + kCrLf;
    }
    return out;
}

bool IniFile::Save(const QString &path, bool ownerOnly) const
{
    // Written through a temporary file and a rename, so a full disk never leaves half a file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (ownerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray data = Contents();
    if (file.write(data) != data.size())
        return false;
    return file.commit();
}

const IniFile::Section *IniFile::FindSection(const QString &section) const
{
    const auto it = Index.constFind(ToBytes(section).toLower());
    return it == Index.cend() ? nullptr : &Sections[*it];
}

QStringList IniFile::SectionNames() const
{
    QStringList names;
    for (const Section &section : Sections)
        names << FromBytes(section.Name);
    return names;
}

IniFile::Section &IniFile::SectionFor(const QString &section)
{
    if (const Section *found = FindSection(section))
        return const_cast<Section &>(*found);
    Index.insert(ToBytes(section).toLower(), Sections.size());
    Sections.push_back({ToBytes(section), {}});
    return Sections.back();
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
            names << FromBytes(entry.Key);
    }
    return names;
}

bool IniFile::KeyExists(const QString &section, const QString &key) const
{
    const Section *found = FindSection(section);
    if (found == nullptr)
        return false;
    const QByteArray name = ToBytes(key);
    return std::any_of(found->Entries.begin(), found->Entries.end(),
                       [&](const Entry &e) { return SameName(e.Key, name); });
}

QByteArray IniFile::ReadRaw(const QString &section, const QString &key,
                            const QByteArray &fallback) const
{
    const Section *found = FindSection(section);
    if (found == nullptr)
        return fallback;
    const QByteArray name = ToBytes(key);
    for (const Entry &entry : found->Entries) {
        if (SameName(entry.Key, name))
            return entry.Value;
    }
    return fallback;
}

QString IniFile::ReadString(const QString &section, const QString &key,
                            const QString &fallback) const
{
    if (!KeyExists(section, key))
        return fallback;
    return FromBytes(ReadRaw(section, key, {}));
}

int IniFile::ReadInteger(const QString &section, const QString &key, int fallback) const
{
    int value = fallback;
    if (!ParseInt(ReadString(section, key, {}), value))
        return fallback;
    return value;
}

bool IniFile::ReadBool(const QString &section, const QString &key, bool fallback) const
{
    if (!KeyExists(section, key))
        return fallback;
    return ReadRaw(section, key, {}).startsWith('1');
}

void IniFile::EraseSection(const QString &section)
{
    const QByteArray name = ToBytes(section);
    std::erase_if(Sections, [&](const Section &s) { return SameName(s.Name, name); });
    Index.clear();
    for (size_t i = 0; i < Sections.size(); ++i)
        Index.insert(Sections[i].Name.toLower(), i);
}

void IniFile::WriteRaw(const QString &section, const QString &key, const QByteArray &value)
{
    Section &target = SectionFor(section);
    const QByteArray name = ToBytes(key);
    const auto it = std::find_if(target.Entries.begin(), target.Entries.end(),
                                 [&](const Entry &e) { return SameName(e.Key, name); });
    if (value.isEmpty()) {
        if (it != target.Entries.end())
            target.Entries.erase(it);
        return;
    }
    if (it != target.Entries.end())
        it->Value = value;
    else
        target.Entries.push_back({name, value});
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
    WriteRaw(section, key, value ? "1" : "0");
}

} // namespace starvane
