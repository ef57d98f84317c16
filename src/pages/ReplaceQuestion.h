#pragma once
// The question a page asks before a batch would replace files that are already there (local
// files on download, remote ones on upload): Replace, Skip existing or Cancel, for the one
// target named or, with "apply to all", for every one left. A hook lets tests answer instead of
// a user.

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "pages/transfer/ExistingTargets.h"

class QWidget;

namespace vandrel {

enum class ReplaceChoice { Replace, Skip, Cancel };

struct ReplaceAnswer {
  ReplaceChoice Choice = ReplaceChoice::Cancel;
  bool ApplyToAll = true;
};

// Asks about `name`; `others` existing targets come after it in the batch.
ReplaceAnswer AskReplace(QWidget* parent, const QString& name, int others);

// Answers in place of the user while set (tests); unset: the dialog.
using ReplaceQuestionHook = std::function<ReplaceAnswer(const QString& name, int others)>;
void SetReplaceQuestionHook(ReplaceQuestionHook hook);

// Asks about the existing targets in order until an answer applies to all that are left. The
// targets to leave out of the batch, or nothing when the user cancelled the batch.
std::optional<std::vector<ExistingTarget>> DecideExistingTargets(QWidget* parent,
                                                                 const std::vector<ExistingTarget>& existing);

}  // namespace vandrel
