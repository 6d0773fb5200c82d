#pragma once

#include <QList>
#include <QString>

namespace tavrel {

// The platform-wide rules every new account accepts, in order. The sign-up form and the rules page
// show the same list.
struct CommunityRule {
    QString title;
    QString body;
};

const QList<CommunityRule>& communityRules();
QString communityRulesIntro();
QString communityRulesClosing();

} // namespace tavrel
