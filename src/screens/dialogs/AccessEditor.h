#pragma once

// The channel access rules of one server as the roles dialog edits them before saving: which rows
// (everyone, and each role) may view and send in a channel or in every channel of a category.
//
// While a target has no rule at all, everyone may view and send there, so every row shows both
// boxes ticked. Once it has rules, a row without a rule shows neither. Changing a box first turns
// what the rows show into rules, then applies the change; "Send" implies "View".

#include "Records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavrel {

struct AccessTarget {
    enum class Kind { Channel, Category };
    Kind kind = Kind::Channel;
    QString id;

    // "channel:<id>" or "category:<id>"; nothing for any other text.
    static std::optional<AccessTarget> fromKey(const QString& key);
    QString key() const;
    bool matches(const AccessRule& rule) const;
    bool operator==(const AccessTarget&) const = default;
};

class AccessEditor {
public:
    // A row: a role's id, or nothing for everyone.
    using Row = std::optional<QString>;

    struct Ticks {
        bool view = false;
        bool send = false;
        bool operator==(const Ticks&) const = default;
    };

    static QString localId(const Row& row);

    // A rule whose role id is empty is taken as the everyone rule.
    void setRules(QList<AccessRule> rules);
    const QList<AccessRule>& rules() const { return m_rules; }

    bool hasRules(const AccessTarget& target) const;
    Ticks ticks(const AccessTarget& target, const Row& row) const;

    // The roles of the server, for the rules a first change gives every row.
    void setView(const AccessTarget& target, const Row& row, bool on, const QStringList& roleIds);
    void setSend(const AccessTarget& target, const Row& row, bool on, const QStringList& roleIds);
    // Drops every rule of the target.
    void clear(const AccessTarget& target);
    // Drops every rule that names the role.
    void dropRole(const QString& roleId);

    // Every rule held for the server, as saveAccess takes them.
    QList<AccessRuleInput> inputs() const;

private:
    AccessRule* ruleFor(const AccessTarget& target, const Row& row);
    const AccessRule* ruleFor(const AccessTarget& target, const Row& row) const;
    AccessRule& prepare(const AccessTarget& target, const Row& row, const QStringList& roleIds);
    void add(const AccessTarget& target, const Row& row, bool view, bool send);

    QList<AccessRule> m_rules;
};

} // namespace tavrel
