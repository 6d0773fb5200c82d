#pragma once

// The community rules page: the rules and a way back, to "/" for a signed-in person who is not
// banned, else to "/login".

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavrel {

class AppContext;

class RulesPageModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("AppContext.h")
    Q_PROPERTY(tavrel::AppContext* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString backLabel READ backLabel NOTIFY backChanged)
    Q_PROPERTY(QString backTarget READ backTarget NOTIFY backChanged)
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString intro READ intro CONSTANT)
    Q_PROPERTY(QString closing READ closing CONSTANT)
    Q_PROPERTY(QVariantList rules READ rules CONSTANT)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    explicit RulesPageModel(QObject* parent = nullptr);

    AppContext* app() const { return m_app; }
    void setApp(AppContext* app);

    QString backLabel() const;
    QString backTarget() const;
    QString heading() const { return QStringLiteral("Community rules"); }
    QString intro() const;
    QString closing() const;
    QVariantList rules() const;
    // Why the last request of the view failed; empty while nothing failed.
    QString errorText() const { return m_errorText; }

    void start();
    void classBegin() override {}
    void componentComplete() override;

    Q_INVOKABLE void goBack();

signals:
    void appChanged();
    void backChanged();
    void errorTextChanged();

private:
    void showFailure(const std::optional<QString>& failure);

    AppContext* m_app = nullptr;
    QString m_errorText;
    bool m_started = false;
};

} // namespace tavrel
