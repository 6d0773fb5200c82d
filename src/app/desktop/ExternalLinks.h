#pragma once

#include <QUrl>

namespace tavrel {

// Whether an address may leave the client for the default browser: only http, https, mailto and tel
// addresses, and only well-formed ones.
bool isOpenableExternally(const QUrl& url);

} // namespace tavrel
