#pragma once

// How the hosted service's refusals reach the person: as BackendErrors with their own words and
// code, "You do not have permission to do that." for a refusal by the row rules, or, where the
// database lacks an update, the message that names the update to run. A failure to reach the
// service at all leaves as a NetworkError, which the screens word as their network sentence.

#include "ServiceFailure.h"

#include <optional>

namespace tavrel::hosted {

enum class SchemaUpdate { Version02, Version03, Version04 };

// A refusal by the row rules, a procedure's own sentence or a broken integrity rule (SQLSTATE 42501,
// P0001, class 23).
bool isRefusal(const std::optional<ServiceFailure>& failure);
// Whether the failure names what the update brought (ignoring letter case), refusals aside.
bool matches(SchemaUpdate update, const std::optional<ServiceFailure>& failure);
// The one message of each update, without a code.
[[noreturn]] void raiseUpdateMessage(SchemaUpdate update);

// Returns when there is no failure; otherwise throws.
void raiseDatabaseError(const std::optional<ServiceFailure>& failure);
// As raiseDatabaseError, after the version 0.4 and then the version 0.3 patterns.
void raiseWithSchemaHint(const std::optional<ServiceFailure>& failure);

// Whether the failure's message contains any of the fragments (ignoring letter case).
bool mentionsAny(const std::optional<ServiceFailure>& failure, std::initializer_list<const char*> fragments);

} // namespace tavrel::hosted
