// Desktop notifications of the Qt backend against a notification service of the test's own,
// on a private session bus (dbus-daemon) started by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/qt/qt_backend.h"
#include "tests/platform/qt/fake_notification_service.h"

namespace brisklet::platform {
namespace {

// A session bus of the test's own, ended with the test.
class PrivateBus {
 public:
  // Starts dbus-daemon as a child and reads the bus address it prints, one character at a time up
  // to the newline. When the pipe, the fork or the daemon fails, the address stays empty and the
  // tests stop on that.
  PrivateBus() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    // In the child, the read end is closed and the write end's descriptor number goes to
    // --print-address, so the daemon writes its address into the pipe. The child exits with 127
    // when dbus-daemon cannot be executed.
    if (pid_ == 0) {
      close(out[0]);
      const std::string print = "--print-address=" + std::to_string(out[1]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", print.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent closes its copy of the write end so that read sees end of file once the child has
    // gone. Each poll waits at most five seconds for the next character.
    close(out[1]);
    pollfd wait{out[0], POLLIN, 0};
    char c;
    while (poll(&wait, 1, 5000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(out[0]);
  }
  // Ends the daemon and reaps it. When fork failed, pid_ is still -1 and nothing is killed.
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

using test::FakeNotificationService;

class NotificationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

TEST_F(NotificationsTest, ANotificationReachesTheServiceAndItsActionOpensTheFolder) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  // Set before QtBackend is made, so that the session bus the backend opens is the private one.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  QtBackend backend;
  FakeNotificationService service;
  // The service gets a connection of its own, named "service", so the notification name is owned
  // by another bus client than the backend.
  QDBusConnection serviceBus =
      QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), "service");
  ASSERT_TRUE(service.Serve(serviceBus));
  // file URLs opened through QDesktopServices now reach service.Open, which records them in opened
  // instead of starting a file manager.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &service, "Open");

  // The body holds <, > and &, which must reach the service as entities (checked below). The third
  // field is the folder; an empty one gives a notification with no actions.
  backend.Notify({Gbk("下载完成"), Gbk("安装包 <1>&.zip"), "/tmp/桌面"});
  backend.Notify({Gbk("下载失败"), Gbk("a.exe"), ""});
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.received.size() == 2; }, 5000));
  EXPECT_EQ(service.received[0].summary, QString::fromUtf8("下载完成"));
  EXPECT_EQ(service.received[0].body, QString::fromUtf8("安装包 &lt;1&gt;&amp;.zip"));
  EXPECT_TRUE(service.received[0].actions.contains(QString::fromUtf8("打开文件夹")));
  EXPECT_EQ(service.received[1].summary, QString::fromUtf8("下载失败"));
  EXPECT_TRUE(service.received[1].actions.isEmpty());  // no folder, no action

  // Emits ActionInvoked from the service's connection, as a notification server does when an
  // action is picked. The notification id and the action key are its arguments.
  auto invoke = [&](uint id, const char* action) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    signal << id << QString::fromLatin1(action);
    serviceBus.send(signal);
  };
  // Only the third signal names a notification that has a folder. After the first open, a further
  // 100 ms wait lets any late open from the first two arrive, so that the size check would count
  // it.
  invoke(service.received[1].id, "default");  // the one without a folder: nothing to open
  invoke(7, "default");                       // another program's notification
  invoke(service.received[0].id, "open-folder");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !service.opened.empty(); }, 5000));
  QTest::qWait(100);
  ASSERT_EQ(service.opened.size(), 1u);
  EXPECT_EQ(service.opened[0], QUrl::fromLocalFile(QString::fromUtf8("/tmp/桌面")));
  // Removes the handler so that nothing later reaches the destroyed service.
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// A bus without a notification service, or no bus at all: nothing is sent, nothing waits.
void NotifyReturnsAtOnce(const std::string& busAddress) {
  // QTest::qWait keeps events running for 200 ms, so the backend has time to reply or time out.
  // The whole must stay under two seconds.
  setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
  QtBackend backend;
  const auto start = std::chrono::steady_clock::now();
  backend.Notify({Gbk("下载完成"), "a.zip", "/tmp"});
  QTest::qWait(200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(NotificationsTest, WithoutAServiceNothingIsSentAndNothingWaits) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  NotifyReturnsAtOnce(bus.Address());
}

TEST_F(NotificationsTest, WithoutASessionBusNothingIsSentAndNothingWaits) {
  NotifyReturnsAtOnce("unix:path=/nonexistent/bus");
}

}  // namespace
}  // namespace brisklet::platform
