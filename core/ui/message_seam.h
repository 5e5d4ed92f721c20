#pragma once
// Every message box, file chooser and folder chooser of the forms goes through here, so that
// tests can answer them and headless runs never wait on a window.

#include <QString>
#include <memory>

class QWidget;

namespace starvane {

enum class MessageKind { Information, Error, Confirmation };
// YesNoDefaultNo: a question whose Yes destroys something; Enter answers No.
enum class MessageButtons { Ok, YesNo, YesCancel, YesNoCancel, YesNoDefaultNo };
enum class Answer { Ok, Yes, No, Cancel };

class Prompter {
public:
    virtual ~Prompter() = default;
    virtual Answer Ask(QWidget *parent, MessageKind kind, const QString &title,
                       const QString &text, MessageButtons buttons) = 0;
    // Empty when the user chose nothing.
    virtual QString OpenFile(QWidget *parent, const QString &filter) = 0;
    virtual QString SaveFile(QWidget *parent, const QString &filter) = 0;
    virtual QString ChooseFolder(QWidget *parent, const QString &title, const QString &start) = 0;
};

// Headless: every message goes to standard error and takes the answer that changes nothing.
class ConsolePrompter : public Prompter {
public:
    Answer Ask(QWidget *parent, MessageKind kind, const QString &title, const QString &text,
               MessageButtons buttons) override;
    QString OpenFile(QWidget *, const QString &) override { return {}; }
    QString SaveFile(QWidget *, const QString &) override { return {}; }
    QString ChooseFolder(QWidget *, const QString &, const QString &) override { return {}; }
};

// The prompter in use: a ConsolePrompter until another is installed (a window program's
// application installs the WidgetPrompter of core/ui/widget_prompter.h).
Prompter &Prompt();
void InstallPrompter(std::unique_ptr<Prompter> prompter);

} // namespace starvane
