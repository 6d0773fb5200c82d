/*
 * Shows desktop notifications through one notification-area icon, owned by a hidden message-only
 * window, and sets balloon text on that icon. The first show adds the icon and switches it to
 * version-4 behaviour. Later calls modify the same icon. The destructor removes the icon before it
 * destroys the window.
 */
#include "WindowsNotifications.h"

#include "HostServiceError.h"

#include <qt_windows.h>
#include <shellapi.h>

#include <cwchar>

namespace tavrel {

namespace {

constexpr UINT iconId = 1;

template <size_t N> void copyText(wchar_t (&target)[N], const QString& text) {
    // Cutting the text to N-1 characters and truncating in wcsncpy_s keep the fixed array
    // terminated.
    const std::wstring wide = text.left(static_cast<qsizetype>(N) - 1).toStdWString();
    wcsncpy_s(target, N, wide.c_str(), _TRUNCATE);
}

HICON programIcon() {
    // The icon group of the version resource; the stock icon when the program has none.
    if (HICON icon = LoadIconW(GetModuleHandleW(nullptr), L"IDI_ICON1"))
        return icon;
    return LoadIconW(nullptr, IDI_APPLICATION);
}

} // namespace

WindowsNotifications::WindowsNotifications() {
    // HWND_MESSAGE gives a window that is never shown; if creation fails, available is false and
    // show throws.
    m_window = CreateWindowExW(0, L"STATIC", L"TavrelChat notifications", 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
}

WindowsNotifications::~WindowsNotifications() {
    if (m_iconAdded) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = static_cast<HWND>(m_window);
        data.uID = iconId;
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (m_window)
        DestroyWindow(static_cast<HWND>(m_window));
}

bool WindowsNotifications::available() const {
    return m_window != nullptr;
}

void WindowsNotifications::show(const QString& title, const QString& body) {
    if (!m_window)
        throw HostServiceError(QStringLiteral("no window for notifications"));
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = static_cast<HWND>(m_window);
    data.uID = iconId;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
    data.hIcon = programIcon();
    copyText(data.szTip, QStringLiteral("TavrelChat"));
    copyText(data.szInfoTitle, title);
    copyText(data.szInfo, body);
    data.dwInfoFlags = NIIF_INFO;
    // The icon with id iconId is added once; every later show replaces its text with NIM_MODIFY.
    if (!m_iconAdded) {
        if (!Shell_NotifyIconW(NIM_ADD, &data))
            throw HostServiceError(QStringLiteral("Windows refused the notification icon"));
        m_iconAdded = true;
        data.uVersion = NOTIFYICON_VERSION_4;
        // The version is set only after a successful add, because it applies to an icon that
        // exists.
        Shell_NotifyIconW(NIM_SETVERSION, &data);
        return;
    }
    if (!Shell_NotifyIconW(NIM_MODIFY, &data))
        throw HostServiceError(QStringLiteral("Windows refused the notification"));
}

} // namespace tavrel
