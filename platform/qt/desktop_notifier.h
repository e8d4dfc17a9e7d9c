#pragma once
// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), spoken to directly over Qt D-Bus.
// Internal to the Qt backend; user-interface thread only.
#include <QObject>
#include <QString>
#include <map>

namespace brisklet::platform {

class DesktopNotifier : public QObject {
  Q_OBJECT

 public:
  explicit DesktopNotifier(QObject* parent = nullptr);

  // Sends one notification; `folder` (a local folder, empty for none) is offered as the
  // action "打开文件夹" and opened when the user takes it. Without a session bus or a
  // notification service the call goes nowhere and nothing is reported.
  void Send(const QString& title, const QString& text, const QString& folder);

 private slots:
  void OnActionInvoked(uint id, const QString& action);
  void OnClosed(uint id, uint reason);

 private:
  bool listening_ = false;
  std::map<uint, QString> folders_;  // notification id → folder of its action
};

}  // namespace brisklet::platform
