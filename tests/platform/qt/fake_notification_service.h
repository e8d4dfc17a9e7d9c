#pragma once
// A notification service of the tests' own: serves org.freedesktop.Notifications on a bus,
// keeps what it receives, and stands in for the desktop's file manager (Open, as a URL
// handler). Used by the notification tests and by the fake_notification_service program.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <vector>

namespace brisklet::test {

class FakeNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Received {
    QString summary, body;
    QStringList actions;
    uint id;
  };
  std::vector<Received> received;
  std::vector<QUrl> opened;
  std::function<void(const Received&)> onReceived;

  // Serves the name on `bus`; false when it cannot.
  bool Serve(QDBusConnection bus) {
    return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                              QDBusConnection::ExportAllSlots) &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }

 public slots:
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap&, int) {
    received.push_back({summary, body, actions, uint(100 + received.size())});
    if (onReceived) onReceived(received.back());
    return received.back().id;
  }
  QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
  void Open(const QUrl& url) { opened.push_back(url); }
};

}  // namespace brisklet::test
