/*
 * Builds and splits the configuration server's wire texts. `split_reply` walks the bytes, stepping
 * over whole GBK double-byte characters so that a trail byte is never read as "[" or "]". The text
 * builders join fixed GBK pieces with the caller's keys and messages, which go in unchanged.
 */
#include "config/reply.h"

#include "util/code_page.h"
#include "util/text.h"

namespace morwent {

std::vector<std::string> split_reply(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // A lead byte that has a byte after it takes both bytes. A lead byte that ends the text falls
    // through to the single-byte branches. Example: "x[][]y" cuts "x" at i=1, then "" at i=3, and
    // the tail gives "y".
    if (gbk_lead_byte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) {
      i += 2;
    } else if (text[i] == '[' && i + 1 < text.size() && text[i + 1] == ']') {
      fields.emplace_back(text.substr(start, i - start));
      i += 2;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) fields.emplace_back(text.substr(start));
  return fields;
}

std::string request_text(std::string_view access_key) { return "lianjie[]" + std::string(access_key); }

std::string backup_request_text(std::string_view access_key) { return "beiyonguc[]" + std::string(access_key); }

std::string report_text(ShareLine line, std::string_view access_key, std::string_view resolver_message,
                        std::string_view start_key) {
  std::string text = "riji[]";
  text += access_key;
  text += gbk(line == ShareLine::one ? "[]线路1： " : "[]线路2： ");
  text += resolver_message;
  text += gbk(" 启动钥匙：");
  text += start_key;
  return text;
}

std::string both_lines_failed_text(std::string_view line1_error, std::string_view line2_error) {
  // Both texts being empty is the only case that selects the advice text.
  if (line1_error.empty() && line2_error.empty()) {
    return gbk(
        "数据请求被本地电脑拦截： \r\nwindows10和windows11系统请关闭自带杀毒软件和防火墙\r\n"
        "其他系统关闭防火墙，不懂关闭百度搜索");
  }
  return gbk("两条线路均已失效，请联系客服，错误为：\r\n线路1： ") + std::string(line1_error) +
         gbk("\r\n线路2： ") + std::string(line2_error);
}

}  // namespace morwent
