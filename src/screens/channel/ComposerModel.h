#pragma once

// The composer of a channel: the typed text, the one chosen file with its spoiler box, the counter,
// the error line and the mention suggestions. Sending itself belongs to the channel view model,
// which takes a Draft from here.

#include "Records.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QTemporaryDir;

namespace tavrel {

class ComposerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the channel view model.")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int maxLength READ maxLength CONSTANT)
    Q_PROPERTY(QString counterText READ counterText NOTIFY textChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY channelChanged)
    Q_PROPERTY(QString hint READ hint CONSTANT)
    Q_PROPERTY(QString fileLabel READ fileLabel NOTIFY fileChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters NOTIFY channelChanged)
    Q_PROPERTY(bool hasFile READ hasFile NOTIFY fileChanged)
    Q_PROPERTY(QUrl fileUrl READ fileUrl NOTIFY fileChanged)
    Q_PROPERTY(bool spoilerShown READ spoilerShown NOTIFY fileChanged)
    Q_PROPERTY(bool spoiler READ spoiler WRITE setSpoiler NOTIFY fileChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorChanged)
    Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY suggestionsChanged)

public:
    static constexpr int maxTextLength = 2000;
    static constexpr int counterFrom = 1600;

    // A chosen file: where it lies, what it is and how large it was when chosen.
    struct ChosenFile {
        QString path;
        QString name;
        QString mimeType;
        qint64 size = 0;
        bool isImage() const { return mimeType.startsWith(QLatin1String("image/")); }
    };

    // What a send takes from the composer.
    struct Draft {
        QString text; // as typed
        std::optional<ChosenFile> file;
        bool spoiler = false;
    };

    explicit ComposerModel(QObject* parent = nullptr);
    ~ComposerModel() override;

    // The channel's name and kind ("text" or "media").
    void setChannel(const QString& name, const QString& kind);
    void setPeople(QList<ServerRole> roles, QList<Member> members, const QString& selfId);

    QString text() const { return m_text; }
    void setText(const QString& text);
    int maxLength() const { return maxTextLength; }
    QString counterText() const;
    QString placeholder() const { return QStringLiteral("Message #") + m_channelName; }
    QString hint() const { return QStringLiteral("Enter to send. Shift+Enter for a new line."); }
    QString fileLabel() const;
    QStringList nameFilters() const;
    bool hasFile() const { return m_file.has_value(); }
    QUrl fileUrl() const;
    bool spoilerShown() const { return m_file && m_file->isImage(); }
    bool spoiler() const { return m_spoiler; }
    void setSpoiler(bool spoiler);
    QString errorText() const { return m_error; }
    void setErrorText(const QString& text);
    QVariantList suggestions() const { return m_suggestions; }

    const std::optional<ChosenFile>& file() const { return m_file; }
    Draft draft() const { return {m_text, m_file, m_spoiler && spoilerShown()}; }
    // After a send started: text, file and spoiler box are cleared.
    void clear();

    // Chooses a local file (from the chooser or a drop); replaces any earlier choice and unticks the
    // spoiler box. A file this channel cannot take is refused in the error line. False when refused.
    Q_INVOKABLE bool chooseFile(const QUrl& url);
    Q_INVOKABLE void clearFile();
    // Attaches the clipboard's image, if it holds one; false otherwise (the text is then pasted).
    Q_INVOKABLE bool pasteImage();
    // The text with the trailing "@query" replaced by the suggestion's name and one space.
    Q_INVOKABLE QString textWithSuggestion(int index) const;

    // What follows a trailing "@" as typed (possibly nothing); none when the text does not end in one.
    static std::optional<QString> mentionQuery(const QString& text);

signals:
    void textChanged();
    void channelChanged();
    void fileChanged();
    void errorChanged();
    void suggestionsChanged();

private:
    bool accept(ChosenFile file);
    void updateSuggestions();

    QString m_channelName;
    QString m_kind = QStringLiteral("text");
    QString m_selfId;
    QList<ServerRole> m_roles;
    QList<Member> m_members;
    QString m_text;
    std::optional<ChosenFile> m_file;
    bool m_spoiler = false;
    QString m_error;
    QVariantList m_suggestions;
    // Pasted images are kept here until the composer goes.
    std::unique_ptr<QTemporaryDir> m_pasted;
};

} // namespace tavrel
