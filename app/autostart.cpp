/*
 * Puts the program into the desktop session's autostart under the entry name "AI", pointing at the
 * program's own full path.
 */
#include "app/autostart.h"

#include "platform/autostart.h"
#include "platform/codepage.h"
#include "platform/paths.h"

namespace brisklet::app {

void RegisterAutostart() {
  std::string program = platform::ProgramPath();
  // With no known program path there is nothing to point Exec at, so no entry is written.
  if (program.empty()) return;
  (void)platform::EnsureAutostartEntry("AI", program, platform::Gbk("青梧AI多线程下载"),
                                       platform::Gbk("监视剪贴板中的文件链接，多线程下载到桌面"),
                                       "brisklet");
}

}  // namespace brisklet::app
