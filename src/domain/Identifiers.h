#pragma once

#include <QString>
#include <QUuid>

namespace tavrel {

// A fresh record id: a random UUID in its 36-character text form.
inline QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace tavrel
