/*
 * Holds one server's access rules in m_rules and edits them in place. A target matches a rule
 * naming it and not the other kind, and a row is a role id or nullopt for everyone. ticks derives
 * the boxes a row shows. setView and setSend go through prepare, which first turns what is shown
 * into rules, then apply the change keeping send implying view. inputs exports every rule for
 * saving.
 */
#include "AccessEditor.h"

#include <utility>

namespace tavrel {

std::optional<AccessTarget> AccessTarget::fromKey(const QString& key) {
    const qsizetype colon = key.indexOf(QLatin1Char(':'));
    // The colon must split a non-empty kind from a non-empty id: "channel:42" gives a channel
    // "42", while ":42" and "channel:" give nothing. Splitting at the first colon, "channel:a:b"
    // gives the id "a:b".
    if (colon <= 0 || colon == key.size() - 1)
        return std::nullopt;
    const QString kind = key.left(colon);
    const QString id = key.mid(colon + 1);
    if (kind == QLatin1String("channel"))
        return AccessTarget{Kind::Channel, id};
    if (kind == QLatin1String("category"))
        return AccessTarget{Kind::Category, id};
    return std::nullopt;
}

QString AccessTarget::key() const {
    return (kind == Kind::Channel ? QStringLiteral("channel:") : QStringLiteral("category:")) + id;
}

bool AccessTarget::matches(const AccessRule& rule) const {
    // A rule naming both a channel and a category matches neither kind of target.
    if (kind == Kind::Channel)
        return rule.channelId.value_or(QString()) == id && !rule.categoryId;
    return rule.categoryId.value_or(QString()) == id && !rule.channelId;
}

QString AccessEditor::localId(const Row& row) {
    // Role "r1" gives "local-r1" and everyone gives "local-everyone"; rules for one row on
    // different targets share this id.
    return QStringLiteral("local-") + row.value_or(QStringLiteral("everyone"));
}

void AccessEditor::setRules(QList<AccessRule> rules) {
    for (AccessRule& rule : rules) {
        // Turning an empty role id into nullopt lets it compare equal to the everyone row in
        // ruleFor and dropRole.
        if (rule.roleId && rule.roleId->isEmpty())
            rule.roleId.reset();
    }
    m_rules = std::move(rules);
}

bool AccessEditor::hasRules(const AccessTarget& target) const {
    for (const AccessRule& rule : m_rules) {
        if (target.matches(rule))
            return true;
    }
    return false;
}

const AccessRule* AccessEditor::ruleFor(const AccessTarget& target, const Row& row) const {
    for (const AccessRule& rule : m_rules) {
        // Optional comparison: a nullopt row matches only a rule with no role, and a role id
        // matches only that role's rule.
        if (target.matches(rule) && rule.roleId == row)
            return &rule;
    }
    return nullptr;
}

AccessRule* AccessEditor::ruleFor(const AccessTarget& target, const Row& row) {
    return const_cast<AccessRule*>(std::as_const(*this).ruleFor(target, row));
}

AccessEditor::Ticks AccessEditor::ticks(const AccessTarget& target, const Row& row) const {
    if (!hasRules(target))
        return {true, true};
    const AccessRule* rule = ruleFor(target, row);
    if (!rule)
        return {false, false};
    // Send shows only together with view: a stored rule with view off and send on shows neither
    // box.
    return {rule->canView, rule->canView && rule->canSend};
}

void AccessEditor::add(const AccessTarget& target, const Row& row, bool view, bool send) {
    AccessRule rule;
    rule.id = localId(row);
    if (target.kind == AccessTarget::Kind::Channel)
        rule.channelId = target.id;
    else
        rule.categoryId = target.id;
    rule.roleId = row;
    rule.canView = view;
    rule.canSend = send;
    m_rules.append(std::move(rule));
}

AccessRule& AccessEditor::prepare(const AccessTarget& target, const Row& row, const QStringList& roleIds) {
    // On the first change to a target, everyone and each given role get a ticked rule, so every
    // row keeps showing what it showed before.
    if (!hasRules(target)) {
        // Until now everyone could view and send here: say so for every row, then change one.
        add(target, std::nullopt, true, true);
        for (const QString& roleId : roleIds)
            add(target, roleId, true, true);
    }
    // A row still without a rule, such as a role outside roleIds, gets one from its current ticks;
    // after seeding that is both off.
    if (!ruleFor(target, row)) {
        const Ticks shown = ticks(target, row);
        add(target, row, shown.view, shown.send);
    }
    // Never null here: the rule was either found or just added.
    return *ruleFor(target, row);
}

void AccessEditor::setView(const AccessTarget& target, const Row& row, bool on, const QStringList& roleIds) {
    AccessRule& rule = prepare(target, row, roleIds);
    rule.canView = on;
    // Clearing view also clears send, keeping send implying view.
    if (!on)
        rule.canSend = false;
}

void AccessEditor::setSend(const AccessTarget& target, const Row& row, bool on, const QStringList& roleIds) {
    AccessRule& rule = prepare(target, row, roleIds);
    rule.canSend = on;
    // Ticking send also ticks view.
    if (on)
        rule.canView = true;
}

void AccessEditor::clear(const AccessTarget& target) {
    // With no rules left, the target shows every row ticked again.
    m_rules.removeIf([&](const AccessRule& rule) { return target.matches(rule); });
}

void AccessEditor::dropRole(const QString& roleId) {
    // Everyone rules have no role id and never equal a role's id, so they are kept.
    m_rules.removeIf([&](const AccessRule& rule) { return rule.roleId == roleId; });
}

QList<AccessRuleInput> AccessEditor::inputs() const {
    QList<AccessRuleInput> inputs;
    for (const AccessRule& rule : m_rules)
        inputs.append({rule.channelId, rule.categoryId, rule.roleId, rule.canView, rule.canSend});
    return inputs;
}

} // namespace tavrel
