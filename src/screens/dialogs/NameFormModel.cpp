/*
 * Stores the name field; restart bumps the generation so that a pending prefill from an earlier
 * opening is discarded.
 */
#include "NameFormModel.h"

namespace tavrel {

void NameFormModel::setName(const QString& name) {
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
}

void NameFormModel::restart() {
    ++m_generation;
    setName({});
    setErrorText({});
    setFieldHint({});
}

} // namespace tavrel
