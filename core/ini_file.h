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
    // True exactly when the value's first character is "1".
    bool ReadBool(const QString &section, const QString &key, bool fallback) const;

    // Removes the section and all its keys.
    void EraseSection(const QString &section);

    void WriteRaw(const QString &section, const QString &key, const QByteArray &value);
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);

private:
    struct Entry {
        QByteArray Key;
        QByteArray Value;
    };
    struct Section {
        QByteArray Name;
        std::vector<Entry> Entries;
    };
    const Section *FindSection(const QString &section) const;
    Section &SectionFor(const QString &section);

    std::vector<Section> Sections;
    bool ByteOrderMark = false;
    QByteArray Head;
    // Each section's place by its name in lower case: a queue of thousands of sections is
    // read in one pass, not one search of them all per section.
    QHash<QByteArray, size_t> Index;
};

} // namespace starvane
