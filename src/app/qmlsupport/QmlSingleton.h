#pragma once

// Hands an object the program made to QML as a singleton. A class marked QML_SINGLETON gets a static
// create() that returns QmlSingleton<Class>::create(...); whoever builds the object (the program's
// start-up, a test) calls QmlSingleton<Class>::provide(object) before the first QML engine asks for
// it. The object stays owned by C++ and must outlive the engines that use it.

#include <QJSEngine>
#include <QPointer>
#include <QQmlEngine>
#include <QtGlobal>

#include <type_traits>

namespace tavrel {

template <typename T> class QmlSingleton {
public:
    static void provide(T& instance) { s_instance = &instance; }

    static T* create(QQmlEngine*, QJSEngine* engine) {
        // Qt 6.4 constructs a default-constructible singleton itself and never calls create().
        static_assert(!std::is_default_constructible_v<T>,
                      "a provided singleton must not be default-constructible");
        T* instance = s_instance.data();
        if (!instance) {
            qCritical("QML asked for %s, which the program did not provide", T::staticMetaObject.className());
            return nullptr;
        }
        Q_ASSERT(engine->thread() == instance->thread());
        QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
        return instance;
    }

private:
    static inline QPointer<T> s_instance;
};

} // namespace tavrel
