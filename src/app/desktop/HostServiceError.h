#pragma once

#include "Error.h"

namespace tavrel {

// A failure of a desktop host service (notification, update, relaunch). The text is for the log,
// never shown to the user: the callers show their own sentences.
class HostServiceError : public Error {
public:
    using Error::Error;
};

} // namespace tavrel
