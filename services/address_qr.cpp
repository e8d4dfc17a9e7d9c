#include "services/address_qr.h"

#include <memory>
#include <mutex>
#include <thread>

#include "json/script_json.h"
#include "net/page_fetch.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/whole_file.h"
#include "text/percent_coding.h"
#include "text/text_cut.h"

namespace brisklet::services {
namespace {

constexpr std::string_view kBoundary = "----WebKitFormBoundaryDKB5z4Bt3OiNAdXd";

std::string RemoveAll(std::string text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at))
    text.erase(at, what.size());
  return text;
}

// The window as seen from the QR thread: null once the window is destroyed. The window's
// destruction waits on `mutex` while the thread sets the picture, so the pointer is only used
// while the window lives.
struct QrTarget {
  std::mutex mutex;
  platform::Window* window = nullptr;
  int listener = 0;
};

const std::string& PictureBox() {
  static const std::string name = platform::Gbk("图片框EX2");
  return name;
}

}  // namespace

// Each reply is read in an object of its own: a reply cannot leave anything behind for the
// next (a failed parse leaves the root null, and the next parse starts a fresh engine anyway).
std::string IconOfUploadReply(std::string_view reply) {
  json::ScriptJson json;
  if (!json.Parse(reply)) return {};
  return text::PercentEncodeText(RemoveAll(json.GetText("data.path"), "http:"));
}

std::string InfoOfGenerationReply(std::string_view reply) {
  json::ScriptJson json;
  if (!json.Parse(reply)) return {};
  return json.GetText("info");
}

std::string PictureAddressOfPage(std::string_view page) {
  return "http:" + text::TextBetween(page, "id=\"qrimage\" src=\"", "\"");
}

Bytes QrUploadBody(const Bytes& logo) {
  Bytes body = ToBytes("--" + std::string(kBoundary) +
                       "\r\nContent-Disposition: form-data; name=\"Filedata\"; "
                       "filename=\"1.png\"\r\nContent-Type: image/png\r\n\r\n");
  body.insert(body.end(), logo.begin(), logo.end());
  const Bytes close = ToBytes("\r\n--" + std::string(kBoundary) + "--");
  body.insert(body.end(), close.begin(), close.end());
  return body;
}

std::optional<Bytes> FetchAddressQr(const std::string& address, const QrService& service,
                                    const std::string& desktopFolder) {
  if (service.siteOrigin.empty()) return std::nullopt;

  std::string icon;
  if (!service.uploadOrigin.empty()) {
    const auto logo = platform::ReadWholeFile(desktopFolder + "1.png");
    net::PageFetchArgs upload;
    upload.url = service.uploadOrigin + "/upload.php?kid=" + service.kid;
    upload.method = 1;
    upload.headers = "Origin: " + service.siteOrigin +
                     "\r\nContent-Type: multipart/form-data; boundary=" + std::string(kBoundary);
    upload.postBytes = QrUploadBody(logo ? ToBytes(*logo) : Bytes());
    icon = IconOfUploadReply(ToText(net::PageFetch(upload)));
  }

  const std::string encoded = text::PercentEncodeText(address);
  net::PageFetchArgs generate;
  generate.url = service.siteOrigin + "/Apis/QrCode/saveStatic";
  generate.method = 1;
  generate.postText = "info=" + encoded + "&url=" + encoded +
                      "&level=H&size=280&fgcolor=%23000000&bggcolor=%23ffffff&transparent=false"
                      "&icon=" +
                      icon + "&type=url&codetype=";
  const std::string info = InfoOfGenerationReply(ToText(net::PageFetch(generate)));
  const std::string picture =
      PictureAddressOfPage(ToText(net::PageFetch(service.siteOrigin + "/url?" + info)));
  const Bytes first = net::PageFetch(picture);
  // Read as text, the reply ends at its first zero byte.
  if (first.empty() || first.front() == 0) return std::nullopt;
  return net::PageFetch(picture);
}

void ShowAddressQr(platform::Window& window, const std::string& address, const QrService& service) {
  auto target = std::make_shared<QrTarget>();
  {
    std::lock_guard lock(target->mutex);
    target->window = &window;
    target->listener = window.AddListener([target](std::string_view, platform::Property property) {
      if (property != platform::Property::Destroyed) return;
      std::lock_guard lock(target->mutex);
      target->window = nullptr;
    });
  }
  if (window.IsDestroyed()) {
    std::lock_guard lock(target->mutex);
    target->window = nullptr;
  }
  std::thread([target, address, service, desktop = platform::DesktopFolder()] {
    auto picture = FetchAddressQr(address, service, desktop);
    std::lock_guard lock(target->mutex);
    if (!target->window) return;
    if (picture) target->window->SetPicture(PictureBox(), std::move(*picture));
    target->window->RemoveListener(target->listener);
  }).detach();
}

}  // namespace brisklet::services
