// fake_notification_service: serves org.freedesktop.Notifications on the session bus of
// $DBUS_SESSION_BUS_ADDRESS and prints each notification it receives as one line,
// "notify: SUMMARY | BODY", until it is ended. For tests of the real program.
#include "tests/platform/qt/fake_notification_service.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  brisklet::test::FakeNotificationService service;
  service.onReceived = [](const brisklet::test::FakeNotificationService::Received& r) {
    std::printf("notify: %s | %s\n", r.summary.toUtf8().constData(), r.body.toUtf8().constData());
    std::fflush(stdout);
  };
  if (!service.Serve(QDBusConnection::sessionBus())) {
    std::fprintf(stderr, "fake_notification_service: cannot serve the name\n");
    return 1;
  }
  std::puts("serving");
  std::fflush(stdout);
  return app.exec();
}
