#pragma once

// People of the hosted backend tests: each has its own HostedBackend (its own connection and
// session) on a project of the shared stack, and an account made for the test.

#include "CredentialStore.h"
#include "FriendlyError.h"
#include "HostedBackend.h"
#include "HostedTestSupport.h"
#include "Rules.h"
#include "SharedStack.h"

#include <memory>

namespace tavrel::testing {

inline std::unique_ptr<hosted::HostedBackend> newBackend(const HostedProject& project,
                                                         std::unique_ptr<hosted::CredentialStore> store = {},
                                                         const QString& sessionName = {}) {
    return std::make_unique<hosted::HostedBackend>(clientOptions(project, sessionName), std::move(store));
}

struct Person {
    QString name;
    QString email;
    QString id;
    std::unique_ptr<hosted::HostedBackend> backend;

    hosted::HostedBackend& b() const { return *backend; }
};

// A new account, signed in on a backend of its own.
inline Person signUp(const QString& name, HostedProject& project = sharedStack().project()) {
    Person person;
    person.name = name;
    person.email =
        uniqueEmail(name.isEmpty() ? QStringLiteral("someone") : name.section(QLatin1Char(' '), 0, 0));
    person.backend = newBackend(project);
    SignUpRequest request{person.email, kPassword, name, true, true};
    runTask(person.backend->signUp(request));
    person.id = runTask(person.backend->getSession())->id;
    return person;
}

// What a person would read for the task's failure (friendlyError of it), or "<no error>".
template <typename T> QString sentenceOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const std::exception& error) {
        return friendlyError(error);
    }
    return QStringLiteral("<no error>");
}

inline const QString kNoPermission = QStringLiteral("You do not have permission to do that.");

} // namespace tavrel::testing
