/*
 * Registers the auth screen and rules page view models with QML as creatable types under
 * "TavrelChat.Screens" 1.0.
 */
#include "ScreenTypes.h"

#include "auth/AuthScreenModel.h"
#include "auth/RulesPageModel.h"

#include <QtQml/qqml.h>

namespace tavrel {

void registerScreenTypes() {
    const char* uri = "TavrelChat.Screens";
    qmlRegisterType<AuthScreenModel>(uri, 1, 0, "AuthScreenModel");
    qmlRegisterType<RulesPageModel>(uri, 1, 0, "RulesPageModel");
}

} // namespace tavrel
