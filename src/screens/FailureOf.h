#pragma once

// A Q_INVOKABLE of a view model whose work can fail runs it through failureOf: QML cannot take a C++
// exception, so a failure must never leave the invokable. It comes back as the sentence to show
// (friendlyError), which the view model keeps as state (an error line the view binds to).

#include <QString>

#include <functional>
#include <optional>

namespace tavrel {

// Runs the action; nothing when it succeeded, else what to tell the person.
std::optional<QString> failureOf(const std::function<void()>& action);

} // namespace tavrel
