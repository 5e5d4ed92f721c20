#pragma once
// What the node's and the watcher's settings dialogs share: each box under the key of the
// settings file it edits, its value taken by the same table the start check reads the file
// with, and OK refused, naming the field and focusing it, while a value cannot be taken.

#include <QList>
#include <QString>
#include <functional>

class QCheckBox;
class QDialog;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace starvane {

class TOru_Settings;
struct SettingProblem;

// A path box takes typing and pasting (a network path such as \\server\share); its chooser
// opens from the button beside it.
QPushButton *BrowseButton(const char *name, QWidget *parent);
QWidget *WithBrowse(QLineEdit *edit, QPushButton *browse);
// The folder chosen, in edit's box; the box as it was when none is.
void ChooseFolderInto(QWidget *owner, QLineEdit *edit);

// A box of at most limit characters, and a check box, named for the tests and the faces.
QLineEdit *FieldEdit(const char *name, int limit, QWidget *parent);
QCheckBox *FieldCheck(const char *name, const char *caption, QWidget *parent);

// How a box's text is kept: without blanks around it; a port box left empty as 0, off.
QString TrimmedText(const QString &typed);
QString PortOrOff(const QString &typed);

// A window laid out by its layouts: at least least and what its contents need, first and
// at its smallest; it may grow.
void FitContents(QWidget *window, int leastWidth, int leastHeight);

class SettingsFields {
public:
    // How the box's text is kept under its key (the text itself when none).
    using Stored = std::function<QString(const QString &typed)>;

    // label is the caption the dialog shows beside the box.
    void Add(const char *key, QLineEdit *edit, const QString &label, Stored stored = {});
    void Add(const char *key, QCheckBox *box);
    // A row of form whose box edits key, under its label; shown is the box with what goes
    // beside it (a Browse button), the box alone when none.
    void AddRow(QFormLayout *form, const char *key, const char *label, QLineEdit *edit, QWidget *shown = nullptr,
                Stored stored = {});
    // Every box's value taken into settings, then tidied.
    void TakeInto(TOru_Settings &settings) const;
    // True when changed can be saved; otherwise its first problem is said in the dialog,
    // naming the field, and the field has the focus.
    bool Accepts(QDialog *dialog, const TOru_Settings &changed) const;

private:
    struct Field {
        const char *Key;
        QLineEdit *Edit = nullptr;
        QCheckBox *Box = nullptr;
        QString Label;
        Stored Keep;
    };
    const Field *FieldOf(const SettingProblem &problem) const;
    QList<Field> Fields;
};

} // namespace starvane
