/*
 * Turns any exception the action throws into friendlyError's message, and returns nothing on
 * success.
 */
#include "FailureOf.h"

#include "FriendlyError.h"

namespace tavrel {

std::optional<QString> failureOf(const std::function<void()>& action) {
    try {
        action();
        return std::nullopt;
    } catch (...) {
        return friendlyError(std::current_exception());
    }
}

} // namespace tavrel
