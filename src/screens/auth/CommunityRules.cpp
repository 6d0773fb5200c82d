/*
 * Supplies the platform's community rules as one shared, ordered list, together with the intro and
 * closing paragraphs shown around it. AuthScreenModel and RulesPageModel both read the list and
 * number the entries from 1 by their position. Moving an entry therefore changes its number on
 * both screens.
 */
#include "CommunityRules.h"

namespace tavrel {

const QList<CommunityRule>& communityRules() {
    // The list is a function-local static, built once on first use under the language's
    // thread-safe initialisation and then handed out by reference. Callers must not keep anything
    // but that reference, which stays valid for the rest of the program. The ten entries are in
    // display order: "Be 13 or older" is always rule 1 and "Follow the moderator" rule 10.
    static const QList<CommunityRule> rules{
        {QStringLiteral("Be 13 or older"),
         QStringLiteral(
             "You may use TavrelChat only if you are at least 13 years old. You confirm your age when "
             "you sign up. Accounts that break this are closed.")},
        {QStringLiteral("Treat people with respect"),
         QStringLiteral("You can disagree. You cannot insult, pile on, threaten, stalk, or bully anyone.")},
        {QStringLiteral("No hate"),
         QStringLiteral("Do not attack someone for who they are. That includes race, ethnicity, caste, "
                        "nationality, religion, gender, gender identity, sexual orientation, disability, or "
                        "serious illness.")},
        {QStringLiteral("No sexual content involving anyone under 18"),
         QStringLiteral(
             "Do not ask a minor for sexual content, share it, or talk about a minor in a sexual way. "
             "Keep public channels free of pornography and explicit sexual content.")},
        {QStringLiteral("Protect private information"),
         QStringLiteral("Do not share another person's private information without their permission. That "
                        "includes phone numbers, addresses, schools, workplaces, and private messages.")},
        {QStringLiteral("No spam, scams, or malware"),
         QStringLiteral("Do not flood channels, send phishing links, or try to trick someone out of money, "
                        "account access, or passwords.")},
        {QStringLiteral("Nothing illegal"),
         QStringLiteral("Do not use TavrelChat to plan or commit a crime, or to share illegal material.")},
        {QStringLiteral("Do not evade a block or a ban"),
         QStringLiteral(
             "If someone blocks you, leave them alone. If you are banned, do not make a new account to "
             "get back in.")},
        {QStringLiteral("Report honestly"),
         QStringLiteral(
             "Report real harm. Do not file joke reports, or reports just because you disagree with "
             "someone.")},
        {QStringLiteral("Follow the moderator"),
         QStringLiteral(
             "TavrelChat has one moderator for now. Follow their decisions. Reports go into a queue. "
             "They are not read the moment you send them.")},
    };
    // A reference to the one static list is returned, so no copy is made per call.
    return rules;
}

// Only the rules page and the sign-up form read this, and both show it above the numbered list.
QString communityRulesIntro() {
    return QStringLiteral(
        "These rules apply everywhere on TavrelChat, in every server. A server owner may add "
        "extra rules for their own server. Extra rules can be stricter. They cannot cancel "
        "these.");
}

// Only the rules page shows this closing text, after the last rule; the sign-up form shows no
// closing.
QString communityRulesClosing() {
    return QStringLiteral(
        "If you break the rules, a message can be removed, you can be banned from a server, or "
        "you can be banned from TavrelChat entirely.");
}

} // namespace tavrel
