#pragma once
// Answers every question of the forms from a script and remembers what was asked.

#include "core/ui/message_seam.h"

#include <QList>
#include <QString>
#include <vector>

namespace starvane::test {

struct Asked {
    MessageKind Kind;
    QString Title;
    QString Text;
};

class ScriptedPrompter : public Prompter {
public:
    Answer Ask(QWidget *, MessageKind kind, const QString &title, const QString &text, MessageButtons) override
    {
        Questions.push_back({kind, title, text});
        return Answers.isEmpty() ? Answer::Ok : Answers.takeFirst();
    }
    QString OpenFile(QWidget *, const QString &) override { return FileToOpen; }
    QString SaveFile(QWidget *, const QString &) override { return FileToSave; }
    QString ChooseFolder(QWidget *, const QString &) override { return Folder; }

    std::vector<Asked> Questions;
    QList<Answer> Answers;
    QString FileToOpen;
    QString FileToSave;
    QString Folder;
};

} // namespace starvane::test
