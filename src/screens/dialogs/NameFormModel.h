#pragma once

// A dialog with one name field that starts from fresh values at each opening: empty, or the
// stored name of the record it edits.

#include "DialogModel.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>

namespace tavrel {

class NameFormModel : public tavrel::DialogModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)

public:
    using DialogModel::DialogModel;

    QString name() const { return m_name; }
    void setName(const QString& name);

signals:
    void nameChanged();

protected:
    // Empties the form for a new opening.
    void restart();

    // Fills in the name of the record with that id from the listing, unless typing has begun or the
    // dialog was opened again before the answer came.
    template <typename Record> QCoro::Task<void> fillName(QCoro::Task<QList<Record>> listing, QString id) {
        QPointer<NameFormModel> self(this);
        const int generation = m_generation;
        auto outcome = co_await attempt(std::move(listing));
        if (!self || generation != m_generation || !m_name.isEmpty())
            co_return;
        if (!outcome) {
            fail(outcome.failure);
            co_return;
        }
        for (const Record& record : *outcome.value) {
            if (record.id == id)
                setName(record.name);
        }
    }

private:
    QString m_name;
    int m_generation = 0;
};

} // namespace tavrel
