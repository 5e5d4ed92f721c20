/*
 * Holds the one prompter the process asks through, and the console's answers for a run with nobody
 * to ask.
 */
#include "core/ui/message_seam.h"

#include "core/text.h"

#include <cstdio>

namespace starvane {

namespace {

std::unique_ptr<Prompter> &Current()
{
    // Made on first use, so a message that comes before InstallPrompter still finds a prompter.
    static std::unique_ptr<Prompter> prompter = std::make_unique<ConsolePrompter>();
    return prompter;
}

} // namespace

Prompter &Prompt()
{
    return *Current();
}

void InstallPrompter(std::unique_ptr<Prompter> prompter)
{
    // Destroys the former prompter: a reference kept from Prompt() is no longer valid after this.
    Current() = std::move(prompter);
}

Answer ConsolePrompter::Ask(QWidget *, MessageKind, const QString &title, const QString &text,
                            MessageButtons buttons)
{
    QString flat = text;
    flat.replace(QString::fromLatin1(kCrLf), QStringLiteral(" | "));
    std::fprintf(stderr, "%s %s: %s\n", qPrintable(NowText()), qPrintable(title), qPrintable(flat));
    std::fflush(stderr);
    switch (buttons) {
    case MessageButtons::Ok: return Answer::Ok;
    case MessageButtons::YesNo:
    case MessageButtons::YesNoDefaultNo: return Answer::No;
    default: return Answer::Cancel;
    }
}

} // namespace starvane
