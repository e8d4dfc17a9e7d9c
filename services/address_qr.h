#pragma once
// ShowAddressQr: a QR code of the download address in a download window's picture box
// 图片框EX2, made by the QR-code service while the download runs.
//
// The routine runs on a thread of its own, started when a start button is pressed: it uploads
// the desktop's "1.png" as the logo, asks the service for a code of the address, reads the
// page that names the picture and fetches the picture. The window may close at any time: the
// thread never touches a destroyed window (it hears of the destruction through a listener
// and sets the picture only while the window is known to be alive).
#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/ui/window.h"

namespace brisklet::services {

struct QrService {
  std::string uploadOrigin;  // "https://host" (or http://127.0.0.1:port); empty: no upload
  std::string siteOrigin;    // the main site; empty: no code at all
  std::string kid;           // the upload's client identifier
};

// The upload's multipart body around the logo file's bytes (empty when there is no file).
Bytes QrUploadBody(const Bytes& logo);

// The reading of the service's three replies, each a text as received:
// the icon value of the generation request from the upload's JSON reply ("data.path" without
// any "http:", percent-encoded), the "info" of the generation reply, and the picture address
// ("http:" + the scheme-less address of the page's id="qrimage" element).
std::string IconOfUploadReply(std::string_view reply);
std::string InfoOfGenerationReply(std::string_view reply);
std::string PictureAddressOfPage(std::string_view page);

// The routine's requests, one after another on the calling thread: the picture's bytes, or
// nothing when the first picture reply was empty. `desktopFolder` is the folder (the file
// system's bytes, ending in "/") where "1.png" is looked for.
std::optional<Bytes> FetchAddressQr(const std::string& address, const QrService& service,
                                    const std::string& desktopFolder);

// Starts the routine for `window` on a thread of its own and returns at once. Any thread;
// `address` is the download address (GBK) as read when the button was pressed.
void ShowAddressQr(platform::Window& window, const std::string& address, const QrService& service);

}  // namespace brisklet::services
