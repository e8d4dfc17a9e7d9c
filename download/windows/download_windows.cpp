#include "download/windows/download_windows.h"

#include <atomic>
#include <mutex>

#include "download/make_job.h"
#include "download/progress_text.h"
#include "download/pump_until.h"
#include "download/thread_count.h"
#include "download/window_texts.h"
#include "platform/codepage.h"

namespace brisklet::download {
namespace {

using platform::ControlKind;
using platform::Gbk;
using platform::Window;
using platform::WindowDef;

WindowDef BaseDef(const char* name, const std::string& fileLabel) {
  WindowDef def;
  def.name = name;
  def.width = 552;
  def.height = 202;
  def.borderless = true;
  def.skinned = true;
  def.controls = {
      {Gbk("窗口EX1"), ControlKind::Frame, 4, 4, 24, 24, ""},
      {Gbk("标签EX4"), ControlKind::Label, 192, 35, 264, 24, Gbk("青梧AI下载器 - 准备就绪")},
      {Gbk("图片框EX2"), ControlKind::PictureBox, 29, 36, 135, 135, ""},
      {Gbk("标签EX1"), ControlKind::Label, 192, 59, 320, 24, fileLabel},
      {Gbk("图片框EX1"), ControlKind::PictureBox, 193, 87, 0, 18, ""},
      {Gbk("标签EX2"), ControlKind::Label, 192, 119, 160, 24, Gbk("文件大小：暂未获取")},
      {Gbk("标签EX3"), ControlKind::Label, 192, 143, 192, 24, Gbk("下载进度：暂未开始")},
      {Gbk("按钮EX1"), ControlKind::Button, 363, 120, 46, 33, Gbk("暂停")},
      {Gbk("按钮EX2"), ControlKind::Button, 419, 120, 99, 33, Gbk("开始下载")},
      {Gbk("按钮EX4"), ControlKind::SmallButton, 455, 27, 17, 17, ""},
      {Gbk("按钮EX3"), ControlKind::SmallButton, 479, 27, 17, 17, ""},
      {Gbk("按钮EX5"), ControlKind::SmallButton, 501, 27, 17, 17, ""},
  };
  return def;
}

// The job's way to its window: cut the moment the window is destroyed, from whichever thread,
// so that no event reaches a window that is gone.
struct WindowLink {
  std::mutex mutex;
  Window* window = nullptr;
};

// Runs `work` on the window's thread if the window is still there then.
void OnWindowThread(const std::shared_ptr<WindowLink>& link, std::function<void(Window&)> work) {
  std::lock_guard lock(link->mutex);
  if (!link->window) return;
  link->window->Post([link, work = std::move(work)] {
    Window* w;
    {
      std::lock_guard check(link->mutex);
      w = link->window;
    }
    // On the window's thread the window is freed only after its modal loop returned, which
    // cannot happen while this message runs.
    if (w) work(*w);
  });
}

// Shows the last text for the closing delay (closing the window meanwhile ends the wait),
// then closes the window.
void CloseAfterDelay(Window& w, int delayMs) {
  PumpUntil([&] { return w.IsDestroyed(); }, delayMs);
  w.SetWidth(Texts().bar, 0);
  w.Destroy();
}

// The window as an observer of its job: events become today's texts, widths and sound.
class WindowView : public JobObserver {
 public:
  WindowView(Engine engine, std::shared_ptr<WindowLink> link, const WindowServices& services)
      : engine_(engine),
        link_(std::move(link)),
        sound_(services.playCompletionSound),
        closeDelayMs_(services.closeDelayMs) {}

  void OnProbed(std::int64_t fileSize, const std::string& name) override {
    if (engine_ != Engine::PartFiles) return;  // engine 1 shows no name
    // The label is a GBK text: a character GBK cannot hold shows as "?" there, not on disk.
    OnWindowThread(link_, [fileSize, name = platform::Utf8ToGbk(name)](Window& w) {
      w.SetText(Texts().nameLabel, Texts().namePrefix + name);
      w.SetText(Texts().sizeLabel, SegmentSizeLabel(fileSize));
    });
  }

  // The status says so: engine 0 on its progress label (no segments will move it), engine 1
  // in place of its name label's text.
  void OnSingleConnection() override {
    single_ = true;
    const Engine engine = engine_;
    OnWindowThread(link_, [engine](Window& w) {
      const WindowTexts& t = Texts();
      w.SetText(engine == Engine::PartFiles ? t.progressLabel : t.nameLabel, t.singleConnection);
    });
  }

  // Engine 1: calls come one at a time, in order of their counts.
  void OnBytes(std::int64_t done, std::int64_t total) override {
    if (engine_ != Engine::InPlace) return;
    // The controls already show exactly this percentage: nothing to make or set.
    if (InPlacePercentOf(total, done) == lastPercent_) return;
    InPlaceProgress p = InPlaceProgressOf(total, done);
    lastPercent_ = p.percent;
    OnWindowThread(link_, [p, single = single_.load()](Window& w) {
      const WindowTexts& t = Texts();
      w.SetText(t.nameLabel, single ? t.singleConnection : t.inPlaceName);
      w.SetText(t.sizeLabel, p.sizeText);
      w.SetWidth(t.bar, p.barWidth);
      w.SetText(t.progressLabel, p.percentText);
    });
  }

  // Engine 0: calls come one at a time, in order.
  void OnPieceDone(std::int64_t done, std::int64_t count, std::int64_t fileSize) override {
    if (engine_ != Engine::PartFiles) return;
    SegmentProgress p = SegmentProgressOf(done, count, fileSize);
    OnWindowThread(link_, [p](Window& w) {
      const WindowTexts& t = Texts();
      w.SetText(t.progressLabel, p.percentText);
      w.SetText(t.sizeLabel, p.sizeText);
      w.SetWidth(t.bar, p.barWidth);
    });
  }

  void OnFinished(const JobResult& result) override {
    if (result.outcome == Outcome::Stopped) return;  // the window is gone already
    const Engine engine = engine_;
    const int delay = closeDelayMs_;
    OnWindowThread(link_, [engine, delay, result, sound = sound_](Window& w) {
      const WindowTexts& t = Texts();
      if (result.outcome == Outcome::Complete) {
        w.SetText(t.progressLabel, t.completed);
        if (sound) sound();
        return CloseAfterDelay(w, delay);
      }
      if (engine == Engine::InPlace) {
        // Engine 1 leaves a failed window open for its user to read.
        w.SetText(t.nameLabel, t.probeFailed);
        return;
      }
      OutcomeLine line = OutcomeLineOf(result);
      w.SetText(line.onNameLabel ? t.nameLabel : t.progressLabel, line.text);
      CloseAfterDelay(w, delay);
    });
  }

 private:
  const Engine engine_;
  const std::shared_ptr<WindowLink> link_;
  const std::function<void()> sound_;
  const int closeDelayMs_;
  int lastPercent_ = -1;
  std::atomic<bool> single_{false};  // the job streams over one connection
};

// What the window's handlers share: the job once started, and the link its view uses.
struct WindowSession {
  std::mutex mutex;
  std::unique_ptr<DownloadJob> job;
  std::shared_ptr<WindowLink> link = std::make_shared<WindowLink>();
  JobSettings settings;
  WindowServices services;

  ~WindowSession() {
    std::unique_ptr<DownloadJob> ending;
    {
      std::lock_guard lock(mutex);
      ending = std::move(job);
    }
    ending.reset();  // stops the job and waits for its threads
  }
};

void Start(Engine engine, WindowSession& s, Window& w) {
  const WindowTexts& t = Texts();
  w.SetEnabled(t.startButton, false);
  w.SetText(t.startButton, t.downloading);
  if (s.services.onStart) s.services.onStart(w, s.settings.url);
  auto job = MakeJob(engine, s.settings, s.services.pool);
  job->AddObserver(std::make_shared<WindowView>(engine, s.link, s.services));
  for (auto& o : s.services.observers) job->AddObserver(o);
  std::lock_guard lock(s.mutex);
  if (w.IsDestroyed()) return;  // closed by the start hook: nothing to start
  s.job = std::move(job);
  s.job->Start();
}

}  // namespace

WindowDef DownloadWindowDef(Engine engine) {
  if (engine == Engine::InPlace)
    return BaseDef("CompatDownloadWindow", Gbk("兼容版不显示文件名称，请下完之后自行添加后缀名。"));
  return BaseDef("DownloadWindow", Gbk("已经检测到直链文件 - 点击下载体验吧"));
}

std::unique_ptr<Window> MakeDownloadWindow(Engine engine, JobSettings job,
                                           WindowServices services) {
  auto window = std::make_unique<Window>(DownloadWindowDef(engine));
  auto session = std::make_shared<WindowSession>();
  session->settings = std::move(job);
  session->services = std::move(services);
  session->link->window = window.get();

  // Closing the window cuts the link and stops the job, from whichever thread.
  std::weak_ptr<WindowSession> weak = session;
  window->AddListener([weak](std::string_view, platform::Property property) {
    if (property != platform::Property::Destroyed) return;
    auto s = weak.lock();
    if (!s) return;
    {
      std::lock_guard lock(s->link->mutex);
      s->link->window = nullptr;
    }
    std::lock_guard lock(s->mutex);
    if (s->job) s->job->Stop();
  });
  window->OnCreate([session](Window&) {
    if (session->services.readThreadCount)
      session->settings.threads = session->services.readThreadCount();
    session->settings.threads = UsableThreadCount(session->settings.threads);
  });
  const WindowTexts& t = Texts();
  window->OnClick(t.settingsButton, [session](Window&) {
    if (session->services.openSettings) session->services.openSettings();
  });
  window->OnClick(t.minimizeButton, [](Window& w) { w.Minimize(); });
  window->OnClick(t.closeButton, [](Window& w) { w.Destroy(); });
  window->OnClick(t.startButton, [engine, session](Window& w) { Start(engine, *session, w); });
  return window;
}

}  // namespace brisklet::download
