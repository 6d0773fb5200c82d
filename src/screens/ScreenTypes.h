#pragma once

namespace tavrel {

// Makes the screens' view models known to QML under "TavrelChat.Screens".
void registerScreenTypes();

} // namespace tavrel
