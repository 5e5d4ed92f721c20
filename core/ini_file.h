#pragma once
// The INI files both programs share (settings, queue files). Section and key names match
// without regard to letter case; a missing key or file gives the caller's default; an
// integer that does not parse gives the default; writing an empty value removes the key;
// saving rewrites the whole file as "[name]" then "key=value" lines, CR LF, with an empty
// line between sections, keeping every other section and key.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <optional>
#include <vector>

namespace starvane {

class IniFile {
public:
    IniFile() = default;
    explicit IniFile(const QString &path) { Load(path); }

    // Reads the file; a missing or unreadable file reads as empty. Returns whether it was read.
    // A leading byte-order mark is read past, and written again by Save.
    bool Load(const QString &path);
    // Writes the whole file; with ownerOnly the file is readable by its owner alone.
    // Returns false when it could not be written.
    bool Save(const QString &path, bool ownerOnly = false) const;
    QByteArray Contents() const;
    // The first bytes of the file as read (after any byte-order mark), to name a file that
    // is not what it should be.
    QByteArray Opening() const { return Head; }

    bool SectionExists(const QString &section) const;
    // The names of the sections, in file order.
    QStringList SectionNames() const;
    bool KeyExists(const QString &section, const QString &key) const;
    // The names of a section's keys, in file order.
    QStringList KeyNames(const QString &section) const;

    QByteArray ReadRaw(const QString &section, const QString &key,
                       const QByteArray &fallback) const;
    QString ReadString(const QString &section, const QString &key, const QString &fallback) const;
    int ReadInteger(const QString &section, const QString &key, int fallback) const;
    // The values of keys in one section, in the order asked; none for a key it lacks. One
    // search for the section, for readers of many sections.
    std::vector<std::optional<QString>> ReadSection(const QString &section, const QList<QByteArrayView> &keys) const;
    // True exactly when the value's first character is "1".
    bool ReadBool(const QString &section, const QString &key, bool fallback) const;

    // Removes the section and all its keys.
    void EraseSection(const QString &section);

    void WriteRaw(const QString &section, const QString &key, const QByteArray &value);
    // Writes several keys of one section, in order, as WriteString does each.
    void WriteSection(const QString &section, const QList<std::pair<QByteArrayView, QString>> &values);
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);

private:
    // Names and values are spans of Store: the file's bytes as read, then each name and
    // value written since. A queue of thousands of sections is read without an allocation
    // per line.
    struct Span {
        qsizetype Offset = 0;
        qsizetype Size = 0;
    };
    struct Entry {
        Span Key;
        Span Value;
    };
    struct Section {
        Span Name;
        std::vector<Entry> Entries;
    };
    QByteArrayView View(Span span) const { return QByteArrayView(Store.constData() + span.Offset, span.Size); }
    Span Keep(QByteArrayView bytes);
    void Forget(Span span);
    void Compact();
    void Write(Section &target, QByteArrayView key, const QByteArray &value);
    void Reindex();
    const Section *FindSection(QByteArrayView section) const;
    const Section *FindSection(const QString &section) const;
    const Entry *FindEntry(const Section &section, QByteArrayView key) const;
    Section &SectionFor(QByteArrayView section);
    Section &SectionFor(const QString &section);

    QByteArray Store;
    // Bytes of Store no name or value uses any more; Store is rebuilt when they are most of it.
    qsizetype Unused = 0;
    std::vector<Section> Sections;
    bool ByteOrderMark = false;
    QByteArray Head;
    // Each section's place by a hash of its name in lower case: a queue of thousands of
    // sections is read in one pass, not one search of them all per section.
    QHash<size_t, QVarLengthArray<size_t, 1>> Index;
};

} // namespace starvane
