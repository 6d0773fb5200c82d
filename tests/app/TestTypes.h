#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

// Table columns of the app tests.
Q_DECLARE_METATYPE(std::optional<QString>)
