/*
 * Tests ReadAnnouncementFile, which takes the text between 【 and 】 after the announcement and
 * version markers anywhere in a GBK body. The cases cover either order, kept line breaks, empty
 * fields, a missing closing mark, a repeated marker and a stray closing mark before a field.
 */
#include "services/announcement_file.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace brisklet::services {
namespace {

using platform::Gbk;

TEST(AnnouncementFile, ReadsBothFieldsWhereverTheyStand) {
  struct Case {
    std::string body, announcement, version;
  } cases[] = {
      {Gbk("公告栏【hello】版本号【V1.8】"), "hello", "V1.8"},
      {Gbk("x\r\n版本号【V1.9】\r\n公告栏【多 行\r\n公告】tail"), Gbk("多 行\r\n公告"), "V1.9"},
      {Gbk("公告栏【】版本号【】"), "", ""},
      {Gbk("公告栏【no end 版本号【V1.8"), "", ""},  // no closing mark after either
      {Gbk("公告栏【a】公告栏【b】"), "a", ""},      // the first field counts
      {"", "", ""},
      {Gbk("】版本号【V1.8】"), "", "V1.8"},
  };
  // The bodies are GBK, so failure messages show them converted to UTF-8.
  for (const auto& c : cases) {
    const AnnouncementFields fields = ReadAnnouncementFile(c.body);
    EXPECT_EQ(fields.announcement, c.announcement) << platform::GbkToUtf8(c.body);
    EXPECT_EQ(fields.version, c.version) << platform::GbkToUtf8(c.body);
  }
}

}  // namespace
}  // namespace brisklet::services
