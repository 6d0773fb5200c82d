#pragma once

#include <QString>

namespace tavrel {

// Desktop notifications on Windows: a notification-area icon of the program whose balloon Windows
// shows as a toast. Windows has no permission step for these.
class WindowsNotifications {
public:
    WindowsNotifications();
    ~WindowsNotifications();
    WindowsNotifications(const WindowsNotifications&) = delete;
    WindowsNotifications& operator=(const WindowsNotifications&) = delete;

    bool available() const;
    // Throws HostServiceError when Windows refuses.
    void show(const QString& title, const QString& body);

private:
    void* m_window = nullptr; // HWND of a message-only window that owns the icon
    bool m_iconAdded = false;
};

} // namespace tavrel
