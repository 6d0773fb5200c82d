#pragma once

// Whether a message mentions a person: by "@name", or by "@role" for a role the person holds.

#include "Records.h"

#include <QList>
#include <QString>

namespace tavrel {

bool mentionsName(const QString& text, const QString& name);
bool mentionsMember(const QString& text, const QString& displayName, const QList<ServerRole>& roles,
                    bool authorIsOwner);

} // namespace tavrel
