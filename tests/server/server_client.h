#pragma once
// A small client of the maker's server for its tests: curl's command line, raw bodies.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/curl_client.h"
#include "tests/support/sandbox.h"

namespace brisklet::test {

struct Answer {
  int status = 0;
  std::string body;
};

// method, url (sent as is: no path normalisation), optional content type and body.
inline Answer Ask(const std::filesystem::path& dir, const std::string& method,
                  const std::string& url, const std::string& contentType = {},
                  const std::string& body = {}) {
  const auto in = dir / "request.bin", out = dir / "answer.bin";
  std::filesystem::remove(out);
  std::vector<std::string> args = {"-s",         "--path-as-is", "-X",           method, "-o",
                                   out.string(), "-w",           "%{http_code}", url};
  if (!contentType.empty() || !body.empty()) {
    Sandbox::WriteFile(in, body);
    args.insert(args.end(), {"--data-binary", "@" + in.string()});
    if (!contentType.empty()) args.insert(args.end(), {"-H", "Content-Type: " + contentType});
  }
  const CurlResult result = RunCurl(args);
  return Answer{std::atoi(result.output.c_str()), Sandbox::ReadFile(out)};
}

// What zbarimg reads from a picture file: the code's text, or "" when it finds none.
inline std::string DecodeQr(const std::filesystem::path& picture) {
  const std::string command = "zbarimg --raw -q '" + picture.string() + "' 2>/dev/null";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace brisklet::test
