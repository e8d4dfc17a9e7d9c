#include "platform/qt/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace brisklet::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kOpenFolder = QStringLiteral("open-folder");

}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::Send(const QString& title, const QString& text, const QString& folder) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Asked only when a bus exists; a service that is neither running nor startable means no
  // call at all (an unanswered call would only wait for its time-out).
  QDBusConnectionInterface* names = bus.interface();
  if (!names) return;
  const QDBusReply<bool> running = names->isServiceRegistered(kService);
  const QDBusReply<QStringList> startable = names->activatableServiceNames();
  if (!(running.isValid() && running.value()) &&
      !(startable.isValid() && startable.value().contains(kService)))
    return;
  if (!listening_) {
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(OnClosed(uint, uint)));
    listening_ = true;
  }
  QStringList actions;
  // "default" is the click on the notification itself; both open the folder.
  if (!folder.isEmpty())
    actions << QStringLiteral("default") << QString::fromUtf8("打开文件夹") << kOpenFolder
            << QString::fromUtf8("打开文件夹");
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("brisklet"));
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // app name, replaces id, icon, summary, body, actions, hints, time-out (-1: the server's)
  call << QStringLiteral("Brisklet") << uint(0) << QStringLiteral("folder-download") << title
       << text.toHtmlEscaped() << actions << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, folder](QDBusPendingCallWatcher* w) {
            const QDBusPendingReply<uint> reply = *w;
            if (!reply.isError() && !folder.isEmpty()) folders_[reply.value()] = folder;
            w->deleteLater();
          });
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& action) {
  auto it = folders_.find(id);
  if (it == folders_.end()) return;  // another program's notification
  if (action == QStringLiteral("default") || action == kOpenFolder)
    QDesktopServices::openUrl(QUrl::fromLocalFile(it->second));
}

void DesktopNotifier::OnClosed(uint id, uint) { folders_.erase(id); }

}  // namespace brisklet::platform
