#pragma once

// Decoder cases for tst_HostedDecoding: a row, the decoder it goes through, and what comes out
// (the record described field by field, or "refused: " and the sentence).

#include <QList>
#include <QString>

namespace tavrel::testing {

struct DecodingCase {
    const char* name;
    QString decoder;
    QString row;
    QString expected;
};

QList<DecodingCase> decodingCases();
QString decodingOutcome(const QString& decoder, const QString& json);

} // namespace tavrel::testing
