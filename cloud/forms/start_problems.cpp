/*
 * Asks the node which settings it cannot run with and, when there are some, shows them in one
 * error message before answering false.
 */
#include "cloud/forms/start_problems.h"

#include "cloud/engine/render_node.h"
#include "core/ui/message_seam.h"

namespace starvane {

bool SayStartProblems(const RenderNode &node, QWidget *parent)
{
    const QString problems = node.SettingsProblems();
    if (problems.isEmpty())
        return true;
    Prompt().Ask(parent, MessageKind::Error, QStringLiteral("We have a problem."), problems, MessageButtons::Ok);
    return false;
}

} // namespace starvane
