#pragma once
// The message seam's real dialogs: message boxes and file choosers.

#include "core/ui/message_seam.h"

namespace starvane {

class WidgetPrompter : public Prompter {
public:
    Answer Ask(QWidget *parent, MessageKind kind, const QString &title, const QString &text,
               MessageButtons buttons) override;
    QString OpenFile(QWidget *parent, const QString &filter) override;
    QString SaveFile(QWidget *parent, const QString &filter) override;
    QString ChooseFolder(QWidget *parent, const QString &title, const QString &start) override;
};

} // namespace starvane
