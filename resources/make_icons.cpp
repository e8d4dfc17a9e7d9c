// Writes the program's icon into an icon theme folder at the usual sizes, at build time:
// make_icons OUT → OUT/<n>x<n>/apps/brisklet.png for n in 16 22 24 32 48 64 128 256.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "resources/tray_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons OUTPUT-FOLDER\n");
    return 2;
  }
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string n = std::to_string(size);
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / (n + "x" + n) / "apps";
    std::filesystem::create_directories(folder);
    const brisklet::Bytes png = brisklet::resources::IconPng(size);
    std::ofstream out(folder / "brisklet.png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "make_icons: cannot write %s\n", (folder / "brisklet.png").c_str());
      return 1;
    }
  }
  return 0;
}
