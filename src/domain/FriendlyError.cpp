/*
 * Maps a failure to the sentence a person sees. Each entry point reduces its input to a code and a
 * message and hands them to friendlyErrorFrom. That function tries message fragments and codes in
 * a fixed order, then falls back to the message itself, then to a generic sentence.
 */
#include "FriendlyError.h"

#include "BackendError.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>
#include <QVariantMap>

namespace tavrel {

namespace {

bool has(const QString& text, QLatin1String fragment) {
    return text.contains(fragment, Qt::CaseInsensitive);
}

// JSON numbers arrive as doubles. A whole value is printed through qint64, so it carries no
// fraction or exponent and can match codes such as "23505".
QString codeText(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return {};
    if (value.typeId() == QMetaType::Double) {
        const double d = value.toDouble();
        if (d == static_cast<double>(static_cast<qint64>(d)))
            return QString::number(static_cast<qint64>(d));
    }
    return value.toString();
}

} // namespace

// Order matters: login and sign-up messages are checked before any code, so a matching message
// wins whatever code comes with it.
QString friendlyErrorFrom(const QString& code, const QString& message) {
    if (has(message, QLatin1String("invalid login credentials")))
        return QStringLiteral("That email and password don't match.");
    if (has(message, QLatin1String("already registered")) ||
        has(message, QLatin1String("already been registered")) ||
        has(message, QLatin1String("user already exists")))
        return QStringLiteral("An account with that email already exists. Log in instead.");
    if (has(message, QLatin1String("email not confirmed")))
        return QStringLiteral(
            "Confirm your email first, then log in. The README explains how to turn confirmation off.");
    // Within this code, the first of channel, invite and block found in the message picks the
    // sentence.
    if (code == QLatin1String("23505")) {
        if (has(message, QLatin1String("channel")))
            return QStringLiteral("A channel with that name already exists.");
        if (has(message, QLatin1String("invite")))
            return QStringLiteral("That invite code collided. Try again.");
        if (has(message, QLatin1String("block")))
            return QStringLiteral("That person is already blocked.");
        return QStringLiteral("That is already saved.");
    }
    if (code == QLatin1String("23514"))
        return QStringLiteral("Check the length of what you typed and try again.");
    if (code == QLatin1String("42501") || has(message, QLatin1String("permission denied")) ||
        has(message, QLatin1String("row-level security")))
        return QStringLiteral("You don't have permission to do that.");
    // "network" alone already matches "networkerror", so any message containing that word ends
    // here unless an earlier case took it.
    if (has(message, QLatin1String("failed to fetch")) || has(message, QLatin1String("networkerror")) ||
        has(message, QLatin1String("network")))
        return QStringLiteral(
            "The app couldn't reach Supabase. Check the URL in your .env file and your internet connection.");
    // Unrecognised messages are shown as they are; only an empty message gets the generic
    // sentence.
    if (!message.isEmpty())
        return message;
    return QStringLiteral("Something went wrong. Try again.");
}

QString friendlyError(const std::exception& error) {
    // A BackendError brings its code. An absent code becomes an empty string, which matches no
    // code case.
    if (const auto* backend = dynamic_cast<const BackendError*>(&error))
        return friendlyErrorFrom(backend->code().value_or(QString()), backend->message());
    if (const auto* other = dynamic_cast<const Error*>(&error))
        return friendlyErrorFrom({}, other->message());
    // what() is read as UTF-8.
    return friendlyErrorFrom({}, QString::fromUtf8(error.what()));
}

QString friendlyError(std::exception_ptr error) {
    // A null pointer gets the generic sentence, and so does a thrown value that is not a
    // std::exception.
    if (!error)
        return friendlyErrorFrom({}, {});
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return friendlyError(e);
    } catch (...) {
        return friendlyErrorFrom({}, {});
    }
}

QString friendlyErrorOfValue(const QVariant& value) {
    QVariantMap record;
    // Only a map, a JSON object, or a JSON value holding an object is read; strings, lists and
    // anything else get the generic sentence.
    if (value.typeId() == QMetaType::QVariantMap)
        record = value.toMap();
    else if (value.typeId() == QMetaType::QJsonObject)
        record = value.toJsonObject().toVariantMap();
    else if (value.typeId() == QMetaType::QJsonValue && value.toJsonValue().isObject())
        record = value.toJsonValue().toObject().toVariantMap();
    else
        return friendlyErrorFrom({}, {});

    const QString code =
        record.contains(QStringLiteral("code")) ? codeText(record.value(QStringLiteral("code"))) : QString();
    const QVariant message = record.value(QStringLiteral("message"));
    // A message that is not a string, such as a number, is dropped rather than converted.
    const QString messageText = message.typeId() == QMetaType::QString ? message.toString() : QString();
    return friendlyErrorFrom(code, messageText);
}

} // namespace tavrel
