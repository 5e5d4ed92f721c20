#pragma once
// Answers every question of the forms from a script and remembers what was asked.

#include "core/ui/message_seam.h"

#include <QDir>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

namespace starvane::test {

struct Asked {
    MessageKind Kind;
    QString Title;
    QString Text;
    MessageButtons Buttons = MessageButtons::Ok;
};

class ScriptedPrompter : public Prompter {
public:
    Answer Ask(QWidget *, MessageKind kind, const QString &title, const QString &text, MessageButtons buttons) override
    {
        Questions.push_back({kind, title, text, buttons});
        return Answers.isEmpty() ? Answer::Ok : Answers.takeFirst();
    }
    QString OpenFile(QWidget *, const QString &) override { return FileToOpen; }
    QString SaveFile(QWidget *, const QString &) override { return FileToSave; }
    QString ChooseFolder(QWidget *, const QString &title, const QString &) override
    {
        FolderTitles << title;
        return Folder;
    }

    std::vector<Asked> Questions;
    QList<Answer> Answers;
    QString FileToOpen;
    QString FileToSave;
    QString Folder;
    QStringList FolderTitles;
};

// A form test's surroundings: the scripted prompter installed and the given folder current
// (the programs read their settings file from there), both undone at the end.
class ScriptedSession {
public:
    explicit ScriptedSession(const QString &folder) : Previous(QDir::currentPath())
    {
        QDir::setCurrent(folder);
        auto prompter = std::make_unique<ScriptedPrompter>();
        Prompts = prompter.get();
        InstallPrompter(std::move(prompter));
    }
    ~ScriptedSession()
    {
        InstallPrompter(std::make_unique<ConsolePrompter>());
        QDir::setCurrent(Previous);
    }
    ScriptedSession(const ScriptedSession &) = delete;
    ScriptedSession &operator=(const ScriptedSession &) = delete;

    ScriptedPrompter *Prompts = nullptr;

private:
    QString Previous;
};

} // namespace starvane::test
