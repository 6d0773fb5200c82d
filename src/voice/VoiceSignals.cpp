/*
 * Builds and checks the JSON payloads of voice signalling. The builders wrap an SDP or an ICE
 * candidate in an object tagged by "kind". readVoiceSignal dispatches on that tag to
 * readDescription or readCandidate. Each reader checks JSON types, lengths against voiceLimits and
 * the expected leading text before it returns a typed value. Any failed check returns at once with
 * no signal and a sentence for the log, so only the first problem is reported.
 */
#include "VoiceSignals.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace tavrel {

namespace {

// "kind" and the description's "type" carry the same text, and readDescription insists on that
// match when reading it back.
VoiceSignal descriptionSignal(const QString& type, const QString& sdp) {
    return QJsonObject{{QStringLiteral("kind"), type},
                       {QStringLiteral("description"),
                        QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("sdp"), sdp}}}};
}

SignalReading refused(const QString& problem) {
    return SignalReading{std::nullopt, problem};
}

// An optional text member: absent or null gives none; anything but a short text is a problem.
bool readToken(const QJsonObject& object, const QString& key, std::optional<QString>* out, QString* problem) {
    const QJsonValue value = object.value(key);
    // Absent and JSON null both leave *out as it was, which is nullopt for a fresh IceCandidate.
    if (value.isUndefined() || value.isNull())
        return true;
    // A number or another non-string is refused rather than converted to text.
    if (!value.isString() || value.toString().size() > voiceLimits::maxTokenLength) {
        *problem = QStringLiteral("%1 is not a short text").arg(key);
        return false;
    }
    *out = value.toString();
    return true;
}

SignalReading readDescription(const QString& kind, const QJsonObject& payload) {
    const QJsonValue description = payload.value(QStringLiteral("description"));
    if (!description.isObject())
        return refused(QStringLiteral("a %1 without a description").arg(kind));
    const QJsonObject object = description.toObject();
    // A missing or non-string type reads as empty text, which never equals kind, so it is refused
    // here too.
    if (object.value(QStringLiteral("type")).toString() != kind)
        return refused(QStringLiteral("a %1 whose description has another type").arg(kind));
    const QJsonValue sdp = object.value(QStringLiteral("sdp"));
    if (!sdp.isString() || sdp.toString().isEmpty())
        return refused(QStringLiteral("a %1 without a session description").arg(kind));
    const QString text = sdp.toString();
    // The size is checked before the prefix, so an oversized text is refused without being
    // scanned; "v=0" is the version line a session description starts with.
    if (text.size() > voiceLimits::maxSdpLength)
        return refused(QStringLiteral("a %1 of %2 characters").arg(kind).arg(text.size()));
    if (!text.startsWith(QLatin1String("v=0")))
        return refused(QStringLiteral("a %1 that is not a session description").arg(kind));
    return SignalReading{SessionDescription{kind, text}, {}};
}

SignalReading readCandidate(const QJsonObject& payload) {
    const QJsonValue value = payload.value(QStringLiteral("candidate"));
    if (!value.isObject())
        return refused(QStringLiteral("an ice payload without a candidate"));
    const QJsonObject object = value.toObject();
    const QJsonValue line = object.value(QStringLiteral("candidate"));
    if (!line.isString())
        return refused(QStringLiteral("a candidate without its line"));
    IceCandidate candidate;
    candidate.candidate = line.toString();
    // The size check comes before the empty test, but an empty line is always within the limit.
    if (candidate.candidate.size() > voiceLimits::maxCandidateLength)
        return refused(QStringLiteral("a candidate line of %1 characters").arg(candidate.candidate.size()));
    // An empty line is the end of gathering; it returns before the media-line checks, so it needs
    // neither sdpMid nor sdpMLineIndex.
    if (candidate.candidate.isEmpty())
        return SignalReading{EndOfCandidates{}, {}};
    // A line holding CR or LF would become more than one SDP line, so it is refused along with
    // anything lacking the "candidate:" prefix.
    if (!candidate.candidate.startsWith(QLatin1String("candidate:")) ||
        candidate.candidate.contains(QLatin1Char('\n')) || candidate.candidate.contains(QLatin1Char('\r')))
        return refused(QStringLiteral("a candidate line that is not one"));

    QString problem;
    if (!readToken(object, QStringLiteral("sdpMid"), &candidate.sdpMid, &problem) ||
        !readToken(object, QStringLiteral("usernameFragment"), &candidate.usernameFragment, &problem))
        return refused(problem);
    const QJsonValue index = object.value(QStringLiteral("sdpMLineIndex"));
    if (!index.isUndefined() && !index.isNull()) {
        // QJsonValue keeps every number as a double, so 2.0 is accepted as index 2, while 2.5, -1
        // or 64 are refused; a string fails the isDouble test.
        const double number = index.toDouble(-1);
        if (!index.isDouble() || number != std::floor(number) || number < 0 ||
            number > voiceLimits::maxMLineIndex)
            return refused(QStringLiteral("a candidate with an impossible media line index"));
        candidate.sdpMLineIndex = int(number);
    }
    // A candidate must name its media line by sdpMid, by index or by both; with neither it cannot
    // be placed.
    if (!candidate.sdpMLineIndex && !candidate.sdpMid)
        return refused(QStringLiteral("a candidate that names no media line"));
    return SignalReading{candidate, {}};
}

} // namespace

VoiceSignal offerSignal(const QString& sdp) {
    return descriptionSignal(QStringLiteral("offer"), sdp);
}

VoiceSignal answerSignal(const QString& sdp) {
    return descriptionSignal(QStringLiteral("answer"), sdp);
}

VoiceSignal iceSignal(const IceCandidate& candidate) {
    QJsonObject object{{QStringLiteral("candidate"), candidate.candidate}};
    // Missing optionals are written as JSON null rather than left out; readToken and the index
    // check take null as absent, so reading it back gives an equal IceCandidate.
    object.insert(QStringLiteral("sdpMid"), candidate.sdpMid ? QJsonValue(*candidate.sdpMid) : QJsonValue());
    object.insert(QStringLiteral("sdpMLineIndex"),
                  candidate.sdpMLineIndex ? QJsonValue(*candidate.sdpMLineIndex) : QJsonValue());
    object.insert(QStringLiteral("usernameFragment"),
                  candidate.usernameFragment ? QJsonValue(*candidate.usernameFragment) : QJsonValue());
    return QJsonObject{{QStringLiteral("kind"), QStringLiteral("ice")},
                       {QStringLiteral("candidate"), object}};
}

SignalReading readVoiceSignal(const VoiceSignal& payload) {
    const QJsonValue kind = payload.value(QStringLiteral("kind"));
    if (!kind.isString())
        return refused(QStringLiteral("a payload without a kind"));
    const QString text = kind.toString();
    // Kinds are compared case-sensitively, so "Offer" counts as an unknown kind.
    if (text == QLatin1String("offer") || text == QLatin1String("answer"))
        return readDescription(text, payload);
    if (text == QLatin1String("ice"))
        return readCandidate(payload);
    return refused(QStringLiteral("a payload of an unknown kind"));
}

} // namespace tavrel
