#pragma once
// The announcement and the version check against the maker's server.
//
// FetchAnnouncement shows the announcement of "/AI.txt" in the tray menu; CheckVersion
// compares the file's version with the program's own: another version offers the update and
// ends the program, a file without a version twice in a row (ten seconds apart) ends it with
// the connection message. Start-up runs FetchAnnouncement on a thread of its own
// (StartAnnouncement) and then CheckVersion on the user-interface thread; every refresh tick runs
// both again, each on a thread of its own (RefreshTick).
//
// Threads: the announcement text and the menu captions change only on the user-interface
// thread, text and caption in one step, so two fetches finishing together cannot leave a
// caption that disagrees with the text. At most one CheckVersion runs at a time (a tick while
// one runs starts none), and the connection message is shown at most once per process.
//
// An empty maker origin means "not configured": nothing is fetched, no caption changes and
// no version check runs, so there is never a connection message.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/core/app_state.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/ui_backend.h"

namespace brisklet::services {

struct MakerSettings {
  std::string makerOrigin;     // "https://host[:port]" or "http://127.0.0.1:port"; empty: none
  std::string supportPage;     // full address; empty: nothing opened
  std::string mirrorPage;      // full address; empty: nothing opened
  std::string supportContact;  // GBK, shown in the connection message
  // The maker is this program's own built-in server: its version is ours, so CheckVersion
  // only shows the announcement and never ends the program (a local user stalling the
  // loopback listener cannot make the check fail into the connection message).
  bool ownServer = false;
};

// The two information lines of the tray menu this writes: their positions in `menu`.
struct MenuLines {
  platform::Menu& menu;
  std::size_t announcement;  // "公告通知"
  std::size_t version;       // "版本判断"
};

class MakerChecks {
 public:
  struct Hooks {
    std::function<void()> stopRefreshTimer;  // the update path stops further checks
    std::function<void()> exitProgram;       // ExitProgram: does not return in the program
    int retryWaitMs = 10000;                 // the wait before the second fetch
  };

  // On the user-interface thread: its message queue receives the caption changes.
  MakerChecks(app::AppState& state, MenuLines lines, platform::UiBackend& ui,
              MakerSettings settings, Hooks hooks);
  ~MakerChecks();
  MakerChecks(const MakerChecks&) = delete;
  MakerChecks& operator=(const MakerChecks&) = delete;

  void FetchAnnouncement();
  // Returns at once when another check is running.
  void CheckVersion();
  // Starts FetchAnnouncement on a thread of its own and returns: the start-up's fetch, counted
  // with the ticks' threads, so the checks wait for it when they go.
  void StartAnnouncement();
  // Starts FetchAnnouncement and (unless one is running) CheckVersion on threads of their own.
  void RefreshTick();

  // The texts of the two messages.
  std::string ConnectionMessage() const;
  static std::string UpdatePrompt(const std::string& announcement);

 private:
  std::string FetchFile() const;
  void CheckVersionOnce();
  // Runs on the user-interface thread: at once when called there, else posted to it (and
  // dropped if this object has ended by then).
  void OnUiThread(std::function<void()> step);
  void ShowAnnouncement(std::string announcement);
  void StartThread(void (MakerChecks::*routine)());

  app::AppState& state_;
  const MenuLines lines_;
  platform::UiBackend& ui_;
  const MakerSettings settings_;
  const Hooks hooks_;
  const std::thread::id uiThread_;
  const std::shared_ptr<platform::MessageQueue> uiQueue_;
  // False once this object ends: steps still queued for the user-interface thread then do
  // nothing (both are only touched on that thread).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::atomic<bool> checking_{false};
  std::atomic<bool> connectionShown_{false};
  // Threads started by ticks; the object waits for them when it ends (tests end it, the
  // program never does: it ends through ExitProgram).
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace brisklet::services
