// Accounts and sessions, servers, invites, members and bans of the preview backend.

#include "PreviewBackend.h"

#include "Codes.h"
#include "DisplayHelpers.h"
#include "Identifiers.h"
#include "PreviewChecks.h"
#include "PreviewStore.h"
#include "Rules.h"

#include <QHash>
#include <QMimeDatabase>

#include <algorithm>

namespace tavrel::preview {

using namespace checks;

namespace {

bool sameEmail(const PreviewAccount& account, const QString& normalizedEmail) {
    return trimText(account.email).toLower() == normalizedEmail;
}

// Hex SHA-256 of the salt, a colon and the password. Salt "k3" with password "pw" hashes the text
// "k3:pw". signUp stores the result, and signIn recomputes it to compare.
QString passwordHash(const QString& salt, const QString& password) {
    return sha256Hex(salt + QLatin1Char(':') + password);
}

// Draws codes until one is not the current code of any server in the document. There is no attempt
// limit, and only servers' current codes are compared here.
QString freshServerCode(const PreviewDocument& doc) {
    while (true) {
        const QString code = newInviteCode();
        if (std::none_of(doc.servers.begin(), doc.servers.end(),
                         [&](const Server& s) { return s.inviteCode == code; }))
            return code;
    }
}

// Assigns only id, server, code and creation time. Expiry, use cap and revocation are left as
// Invite has them, which is the plain kind that regenerateInvite revokes.
Invite plainInvite(const QString& serverId, const QString& code, const QString& createdAt) {
    Invite invite;
    invite.id = newId();
    invite.serverId = serverId;
    invite.code = code;
    invite.createdAt = createdAt;
    return invite;
}

// The entry carries a copy of the profile as it was when made. updateProfile refreshes these
// copies, and listMembers uses the live account profile when one exists.
MembershipEntry membership(const QString& serverId, const Profile& profile, const QString& role,
                           const QString& joinedAt) {
    MembershipEntry m;
    m.serverId = serverId;
    m.userId = profile.id;
    m.role = role;
    m.joinedAt = joinedAt;
    m.profile = profile;
    return m;
}

// Only membership entries count here; callers that care about bans test isBanned separately.
bool isMember(const PreviewDocument& doc, const QString& serverId, const QString& userId) {
    return std::any_of(doc.members.begin(), doc.members.end(), [&](const MembershipEntry& m) {
        return m.serverId == serverId && m.userId == userId;
    });
}

} // namespace

// --- session and account ---------------------------------------------------------------------

QCoro::Task<std::optional<Profile>> PreviewBackend::getSession() {
    const auto doc = co_await m_store->read();
    // A session id whose account no longer exists is treated the same as no session at all.
    const int account = doc->sessionUserId ? findAccount(*doc, *doc->sessionUserId) : -1;
    if (account < 0)
        co_return std::nullopt;
    co_return doc->users.at(account).profile;
}

QCoro::Task<QString> PreviewBackend::accountEmail() {
    const auto doc = co_await m_store->read();
    const int account = doc->sessionUserId ? findAccount(*doc, *doc->sessionUserId) : -1;
    // Gives an empty string when nobody is signed in or the session's account is gone.
    co_return account < 0 ? QString() : doc->users.at(account).email;
}

QCoro::Task<void> PreviewBackend::signUp(SignUpRequest request) {
    // All checks and normalisation run before the store is touched, so bad input throws without
    // any change being made.
    checkSignUpConsent(request.ageConfirmed, request.rulesAccepted);
    const QString email = normalizeEmail(request.email);
    const QString password = checkPassword(request.password);
    const QString displayName = normalizeDisplayName(request.displayName);

    const Profile profile = co_await m_store->change([&](PreviewDocument& doc) {
        // The duplicate test goes through sameEmail, so addresses that differ only in case or
        // surrounding spaces count as the same account.
        if (std::any_of(doc.users.begin(), doc.users.end(),
                        [&](const PreviewAccount& a) { return sameEmail(a, email); }))
            throw BackendError(QStringLiteral("An account with that email already exists. Log in instead."));
        const QString at = now();
        PreviewAccount account;
        account.id = newId();
        account.email = email;
        // The salt comes from the invite-code generator, so a fresh one is drawn for each account.
        account.salt = newInviteCode();
        account.passwordHash = passwordHash(account.salt, password);
        account.profile.id = account.id;
        account.profile.displayName = displayName;
        account.profile.ageConfirmedAt = at;
        account.profile.isPlatformAdmin = true;
        account.profile.createdAt = at;
        doc.users.append(account);
        // A new account joins the seeded sample server as a plain member and becomes the session,
        // so signing up also signs in.
        if (!isMember(doc, seedIds::server, account.id))
            doc.members.append(membership(seedIds::server, account.profile, QStringLiteral("member"), at));
        doc.sessionUserId = account.id;
        return account.profile;
    });
    // The auth listeners hear of the new session, and the sample server's watchers hear of the new
    // member, only after the awaited change has returned.
    m_listeners->auth.notify(std::optional<Profile>(profile));
    notifyServer(seedIds::server);
}

QCoro::Task<void> PreviewBackend::signIn(QString email, QString password) {
    const QString normalized = normalizeEmail(email);
    const Profile profile = co_await m_store->change([&](PreviewDocument& doc) {
        const auto account = std::find_if(doc.users.begin(), doc.users.end(),
                                          [&](const PreviewAccount& a) { return sameEmail(a, normalized); });
        // An unknown email, an account with no stored hash and a wrong password all give the same
        // sentence, so the answer does not reveal which part failed.
        if (account == doc.users.end() || !account->passwordHash ||
            passwordHash(account->salt, password) != *account->passwordHash)
            throw BackendError(QStringLiteral("That email and password don't match."));
        // Signing in replaces any earlier session, because the document holds a single session id.
        doc.sessionUserId = account->id;
        return account->profile;
    });
    m_listeners->auth.notify(std::optional<Profile>(profile));
}

QCoro::Task<void> PreviewBackend::signOut() {
    // No account check is made, so signing out while signed out still succeeds and still tells
    // listeners of an empty profile.
    co_await m_store->change([](PreviewDocument& doc) { doc.sessionUserId.reset(); });
    m_listeners->auth.notify(std::optional<Profile>());
}

QCoro::Task<Profile> PreviewBackend::updateProfile(ProfileUpdate update) {
    const Profile profile = co_await m_store->change([&](PreviewDocument& doc) {
        // requireAccount throws when nobody is signed in. The profile is then edited in place
        // through the account's index.
        const PreviewAccount caller = requireAccount(doc);
        Profile& profile = doc.users[findAccount(doc, caller.id)].profile;
        if (update.displayName)
            profile.displayName = normalizeDisplayName(*update.displayName);
        // Clearing runs before a new blob is read. A request that both clears and supplies an
        // avatar therefore ends with the new image.
        if (update.clearAvatar.value_or(false))
            profile.avatarUrl.reset();
        if (update.avatarBlob) {
            // The type is sniffed from the bytes rather than taken from the caller. An empty blob
            // is refused before its type is looked at.
            const QMimeType type = QMimeDatabase().mimeTypeForData(*update.avatarBlob);
            if (update.avatarBlob->isEmpty() || !type.name().startsWith(QLatin1String("image/")))
                throw BackendError(QStringLiteral("Could not read that image."));
            const QString address = QStringLiteral("data:%1;base64,%2")
                                        .arg(type.name(), QString::fromLatin1(update.avatarBlob->toBase64()));
            // The limit applies to the whole data URL. A PNG of 149,982 bytes gives the
            // 22-character prefix plus 199,976 base64 characters, 199,998 in all, and passes. At
            // 149,985 bytes the total is 200,002 and the image is refused.
            if (address.size() > 200000)
                throw BackendError(QStringLiteral("That image is too large."));
            profile.avatarUrl = address;
        }
        const Profile updated = profile;

        // Every membership's copy is refreshed from its account, not only the caller's. Entries
        // whose account is gone keep the copy they had.
        for (MembershipEntry& m : doc.members) {
            const int account = findAccount(doc, m.userId);
            if (account >= 0)
                m.profile = doc.users.at(account).profile;
        }
        // Messages by this user are rewritten only where the stored author card differs from the
        // new one, so an update that changes nothing replaces no messages.
        const PublicProfile card = cardFor(updated);
        for (int i = 0; i < doc.messages().size(); ++i) {
            if (doc.messages().at(i)->authorId() != updated.id)
                continue;
            Message message = doc.messages().at(i)->message();
            if (message.author == card)
                continue;
            message.author = card;
            doc.replaceMessage(i, StoredMessage::fromMessage(message));
        }
        return updated;
    });
    m_listeners->auth.notify(std::optional<Profile>(profile));
    co_return profile;
}

// --- servers ---------------------------------------------------------------------------------

QCoro::Task<QList<Server>> PreviewBackend::listServers() {
    const auto doc = co_await m_store->read();
    // With no live session the answer is an empty list rather than an error. This also means the
    // requireAccount call below cannot throw.
    const int account = doc->sessionUserId ? findAccount(*doc, *doc->sessionUserId) : -1;
    if (account < 0)
        co_return QList<Server>();
    const PreviewAccount caller = requireAccount(*doc);
    QList<Server> servers;
    for (const MembershipEntry& m : doc->members) {
        // A ban hides a server even if a membership entry is left over. Memberships whose server
        // no longer exists are dropped.
        if (m.userId != caller.id || isBanned(*doc, m.serverId, caller.id))
            continue;
        const int server = findServer(*doc, m.serverId);
        if (server >= 0)
            servers.append(doc->servers.at(server));
    }
    // Oldest server first, comparing createdAt as text, which orders timestamps written in the
    // same ISO form. The stable sort keeps membership order for equal times.
    std::stable_sort(servers.begin(), servers.end(),
                     [](const Server& a, const Server& b) { return a.createdAt < b.createdAt; });
    co_return servers;
}

QCoro::Task<Server> PreviewBackend::createServer(QString name) {
    // The name is normalised before the change, so a bad name throws without a write.
    const QString normalized = normalizeServerName(name);
    const Server server = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const QString at = now();
        // The server's code is also recorded as a plain invite. joinServer then finds it as a
        // record, and regenerateInvite can revoke it later.
        Server server{newId(), normalized, caller.id, freshServerCode(doc), at};
        doc.servers.append(server);
        doc.invites.append(plainInvite(server.id, server.inviteCode, at));
        // The creator joins as owner, and leaveServer refuses owners.
        doc.members.append(membership(server.id, caller.profile, QStringLiteral("owner"), at));
        // Every new server starts with one channel named welcome, at position 0, holding a
        // greeting from its creator.
        Channel welcome;
        welcome.id = newId();
        welcome.serverId = server.id;
        welcome.name = QStringLiteral("welcome");
        welcome.position = 0;
        welcome.createdAt = at;
        doc.channels.append(welcome);
        Message message;
        message.id = newId();
        message.channelId = welcome.id;
        message.authorId = caller.id;
        message.content = QStringLiteral("Welcome to %1. This channel is yours.").arg(normalized);
        message.createdAt = at;
        message.author = cardFor(caller.profile);
        doc.appendMessage(StoredMessage::fromMessage(message));
        return server;
    });
    notifyServer(server.id);
    co_return server;
}

QCoro::Task<Server> PreviewBackend::joinServer(QString code) {
    const QString normalized = normalizeInviteCode(code);
    const Server server = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // An invite record with the code wins over a server whose current code it is. An empty code
        // (nothing left after normalising) matches nothing, not a record that lacks its code.
        const auto invite = std::find_if(doc.invites.begin(), doc.invites.end(), [&](const Invite& i) {
            return !normalized.isEmpty() && i.code == normalized;
        });
        const bool inviteFound = invite != doc.invites.end();
        int server = -1;
        if (inviteFound) {
            // The invite's server may since have been deleted, which leaves server at -1.
            server = findServer(doc, invite->serverId);
        } else if (!normalized.isEmpty()) {
            const auto byCode = std::find_if(doc.servers.begin(), doc.servers.end(),
                                             [&](const Server& s) { return s.inviteCode == normalized; });
            if (byCode != doc.servers.end())
                server = int(byCode - doc.servers.begin());
        }
        const bool serverFound = server >= 0;
        // The checks run in this order. A revoked invite reports revocation even when its server
        // is gone; otherwise a missing server reports no match; then expiry, use cap and ban
        // follow. A code found only as a server's current code skips the expiry and cap tests.
        if (!serverFound || (inviteFound && invite->revokedAt)) {
            if (inviteFound && invite->revokedAt)
                throw BackendError(QStringLiteral("That invite was revoked."));
            throw BackendError(QStringLiteral("That invite code does not match a server."));
        }
        // An expiry that cannot be parsed counts as passed, because isLaterThanNow answers false
        // for it.
        if (inviteFound && invite->expiresAt && !isLaterThanNow(invite->expiresAt))
            throw BackendError(QStringLiteral("That invite has expired."));
        // With maxUses 3 and useCount 3 the invite is used up. At useCount 2 one more person can
        // join.
        if (inviteFound && invite->maxUses && invite->useCount >= *invite->maxUses)
            throw BackendError(QStringLiteral("That invite has been used up."));
        const Server& joined = doc.servers.at(server);
        if (isBanned(doc, joined.id, caller.id))
            throw BackendError(QStringLiteral("You are banned from this server."));
        // Joining a server one already belongs to succeeds without counting a use or adding a
        // second entry.
        if (!isMember(doc, joined.id, caller.id)) {
            if (inviteFound)
                invite->useCount = nextAfter(invite->useCount);
            doc.members.append(membership(joined.id, caller.profile, QStringLiteral("member"), now()));
        }
        return joined;
    });
    // Watchers are told on every successful join, including a repeated one that changed nothing.
    notifyServer(server.id);
    co_return server;
}

QCoro::Task<void> PreviewBackend::leaveServer(QString serverId) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // Leaving a server that does not exist fails in requireServer. Leaving one you are not in
        // removes nothing but still notifies.
        const int server = requireServer(doc, serverId);
        if (doc.servers.at(server).ownerId == caller.id)
            throw BackendError(QStringLiteral(
                "You own this server. Delete it from Server settings if you want to close it."));
        doc.members.removeIf(
            [&](const MembershipEntry& m) { return m.serverId == serverId && m.userId == caller.id; });
    });
    notifyServer(serverId);
}

QCoro::Task<void> PreviewBackend::deleteServer(QString serverId) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireOwner(doc, serverId, caller.id);
        // Channel ids are gathered before the channels are removed, because the message filter
        // below still needs them afterwards.
        QSet<QString> channels;
        for (const Channel& c : doc.channels) {
            if (c.serverId == serverId)
                channels.insert(c.id);
        }
        doc.servers.removeIf([&](const Server& s) { return s.id == serverId; });
        doc.members.removeIf([&](const MembershipEntry& m) { return m.serverId == serverId; });
        doc.categories.removeIf([&](const ChannelCategory& c) { return c.serverId == serverId; });
        doc.channels.removeIf([&](const Channel& c) { return c.serverId == serverId; });
        doc.removeMessagesIf([&](const StoredMessage& m) { return channels.contains(m.channelId()); });
        doc.bans.removeIf([&](const BanEntry& b) { return b.serverId == serverId; });
    });
    notifyServer(serverId);
}

QCoro::Task<Server> PreviewBackend::renameServer(QString serverId, QString name) {
    const QString normalized = normalizeServerName(name);
    const Server server = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // requireOwner checks ownership and gives the server's index, so the rename edits the
        // stored record in place.
        Server& server = doc.servers[requireOwner(doc, serverId, caller.id)];
        server.name = normalized;
        return server;
    });
    notifyServer(serverId);
    co_return server;
}

// --- invites ---------------------------------------------------------------------------------

bool PreviewBackend::isLaterThanNow(const std::optional<QString>& timestamp) const {
    // With no timestamp there is nothing to compare, so the answer is false.
    if (!timestamp)
        return false;
    const std::optional<QDateTime> time = parseTimestamp(*timestamp);
    // A time that cannot be read is never later than now.
    return time && *time > m_clock.now();
}

// An invite is usable when it is not revoked, not past any expiry it has, and below any use cap it
// has. For example, maxUses 5 with useCount 5 is no longer usable.
bool PreviewBackend::usable(const Invite& invite) const {
    return !invite.revokedAt && (!invite.expiresAt || isLaterThanNow(invite.expiresAt)) &&
           (!invite.maxUses || *invite.maxUses > invite.useCount);
}

QCoro::Task<QString> PreviewBackend::regenerateInvite(QString serverId) {
    const QString code = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const int server = requireOwner(doc, serverId, caller.id);
        // The new code becomes the server's current code straight away.
        const QString code = freshServerCode(doc);
        doc.servers[server].inviteCode = code;
        const QString at = now();
        // Only plain invites of this server are revoked: those with no expiry, no cap and no
        // revocation yet, which includes the record of the previous code. Timed or capped invites
        // stay valid. Revoking before the new record is appended keeps the new one alive.
        for (Invite& invite : doc.invites) {
            if (invite.serverId == serverId && !invite.revokedAt && !invite.expiresAt && !invite.maxUses)
                invite.revokedAt = at;
        }
        doc.invites.append(plainInvite(serverId, code, at));
        return code;
    });
    notifyServer(serverId);
    co_return code;
}

QCoro::Task<QList<Invite>> PreviewBackend::listInvites(QString serverId) {
    // Only the owner may list invites. Revoked, expired and used-up invites are left out.
    const auto doc = co_await m_store->read();
    const PreviewAccount caller = requireAccount(*doc);
    requireOwner(*doc, serverId, caller.id);
    QList<Invite> invites;
    for (const Invite& invite : doc->invites) {
        if (invite.serverId == serverId && usable(invite))
            invites.append(invite);
    }
    co_return invites;
}

QCoro::Task<Invite> PreviewBackend::createInvite(QString serverId, QString expiryId,
                                                 std::optional<int> maxUses) {
    // When no minutes come back, the invite never expires.
    const std::optional<int> minutes = inviteExpiryMinutes(expiryId);
    const Invite invite = co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireOwner(doc, serverId, caller.id);
        QString code;
        // Redraws until the code matches neither an invite record nor any server's current code,
        // so joinServer cannot resolve it to a different server.
        do {
            code = newInviteCode();
        } while (std::any_of(doc.invites.begin(), doc.invites.end(),
                             [&](const Invite& i) { return i.code == code; }) ||
                 std::any_of(doc.servers.begin(), doc.servers.end(),
                             [&](const Server& s) { return s.inviteCode == code; }));
        Invite invite = plainInvite(serverId, code, now());
        // Minutes are widened to 64 bits before multiplying. With the clock at 12:00, 60 minutes
        // gives an expiry of 13:00.
        if (minutes)
            invite.expiresAt = isoTimestamp(m_clock.now().addSecs(qint64(*minutes) * 60));
        // A missing maxUses means no cap. No server notification is sent; listInvites reads the
        // new invite when asked.
        invite.maxUses = maxUses;
        doc.invites.append(invite);
        return invite;
    });
    co_return invite;
}

QCoro::Task<void> PreviewBackend::revokeInvite(QString inviteId) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        const auto invite = std::find_if(doc.invites.begin(), doc.invites.end(),
                                         [&](const Invite& i) { return i.id == inviteId; });
        // A revoked invite is still found here, and revoking it again overwrites revokedAt with
        // the current time.
        if (invite == doc.invites.end())
            throw BackendError(QStringLiteral("That invite is already gone."));
        // Ownership is checked against the invite's own server, so the caller needs no server id.
        requireOwner(doc, invite->serverId, caller.id);
        invite->revokedAt = now();
    });
}

// --- members and bans ------------------------------------------------------------------------

QCoro::Task<QList<Member>> PreviewBackend::listMembers(QString serverId) {
    const auto doc = co_await m_store->read();
    const PreviewAccount caller = requireAccount(*doc);
    // Any member may list members. The account map is built only after this check passes.
    requireMember(*doc, serverId, caller.id);
    // Accounts by id, looked up once per member: a large server would otherwise scan every account for
    // every member.
    QHash<QString, qsizetype> accountAt;
    accountAt.reserve(doc->users.size());
    for (qsizetype i = 0; i < doc->users.size(); ++i)
        accountAt.insert(doc->users.at(i).id, i);
    QList<Member> members;
    for (const MembershipEntry& m : doc->members) {
        if (m.serverId != serverId)
            continue;
        const auto account = accountAt.constFind(m.userId);
        // The live account profile wins. The copy kept in the membership is used only when the
        // account is gone.
        members.append(Member{m.serverId, m.userId, m.role, m.joinedAt,
                              account != accountAt.cend() ? doc->users.at(*account).profile : m.profile,
                              rolesHeld(*doc, serverId, m.userId)});
    }
    // The owner first, then by name; each name's collation key is made once, not at every comparison.
    QList<std::pair<QCollatorSortKey, qsizetype>> order;
    order.reserve(members.size());
    for (qsizetype i = 0; i < members.size(); ++i)
        order.append({m_collator.sortKey(members.at(i).profile.displayName), i});
    // Owners sort ahead of everyone else, and the rest sort by collation key. The constructor
    // makes that case-insensitive and numeric, so "ann 2" precedes "Ann 10", and the stable sort
    // keeps document order for equal names.
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        const bool aOwner = members.at(a.second).role == QLatin1String("owner");
        const bool bOwner = members.at(b.second).role == QLatin1String("owner");
        if (aOwner != bOwner)
            return aOwner;
        return a.first.compare(b.first) < 0;
    });
    QList<Member> sorted;
    sorted.reserve(members.size());
    // Members are moved out by index, and the members list is not read again afterwards.
    for (const auto& [key, index] : order)
        sorted.append(std::move(members[index]));
    co_return sorted;
}

QCoro::Task<QList<ServerBan>> PreviewBackend::listBans(QString serverId) {
    const auto doc = co_await m_store->read();
    const PreviewAccount caller = requireAccount(*doc);
    // Only the owner may see bans.
    requireOwner(*doc, serverId, caller.id);
    QList<ServerBan> bans;
    for (const BanEntry& ban : doc->bans) {
        if (ban.serverId == serverId)
            bans.append(ServerBan{ban.serverId, ban.userId, ban.reason, ban.createdAt,
                                  cardOf(*doc, ban.userId, QStringLiteral("Former member"))});
    }
    co_return bans;
}

QCoro::Task<void> PreviewBackend::banMember(QString serverId, QString userId, QString note) {
    // The note is checked before any write is made.
    const QString reason = checkLabelledNote(note, kBanNoteLabel);
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireOwner(doc, serverId, caller.id);
        // Owners cannot ban themselves, which also keeps the owner's own membership from being
        // removed here.
        if (userId == caller.id)
            throw BackendError(QStringLiteral("You cannot ban yourself."));
        requirePerson(doc, userId);
        // Any earlier ban of this person on this server is dropped first. Exactly one ban for the
        // pair remains, carrying the newest reason and banning account.
        doc.bans.removeIf([&](const BanEntry& b) { return b.serverId == serverId && b.userId == userId; });
        doc.bans.append(BanEntry{serverId, userId, caller.id, reason, now()});
        // The banned person's membership is removed as well, so they drop out of the member list.
        doc.members.removeIf(
            [&](const MembershipEntry& m) { return m.serverId == serverId && m.userId == userId; });
    });
    notifyServer(serverId);
}

QCoro::Task<void> PreviewBackend::unbanMember(QString serverId, QString userId) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireOwner(doc, serverId, caller.id);
        // Unbanning someone with no ban is not an error. The membership is not restored, so the
        // person has to join again.
        doc.bans.removeIf([&](const BanEntry& b) { return b.serverId == serverId && b.userId == userId; });
    });
    notifyServer(serverId);
}

} // namespace tavrel::preview
