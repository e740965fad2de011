/*
 * Asks the backup UC share service for a direct link and builds the header block a UC download
 * needs. resolve_uc_backup posts the link and code, cuts the reply at its first zero byte, and
 * reads the link and the cookie out of it as plain text. The cookie then goes through
 * uc_backup_header_block.
 */
#include "resolve/uc_backup.h"

#include "http/http_client.h"
#include "util/code_page.h"
#include "util/text.h"

namespace morwent {

std::string uc_backup_header_block(std::string_view cookie, std::string_view uc_drive_host) {
  HeaderMap map;
  map.add("Connection", "keep-alive");
  map.add("accept", "*/*");
  map.add("accept-encoding", "gzip, deflate, br");
  map.add("cache-control", "no-store, no-cache, must-revalidate, proxy-revalidate, max-age=0");
  // Two user-agent entries go in: node-fetch here, and the UC drive agent after the referer.
  map.add("user-agent", "node-fetch");
  map.add("cookie", cookie);
  map.add("referer", "https://" + std::string(uc_drive_host) + "/");
  // Version 1.1.2 here, unlike the link-parse service's UC agent.
  map.add("user-agent",
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) uc-cloud-drive/1.1.2 "
          "Chrome/100.0.4896.160 Electron/18.3.5.6-ff79f81fe4 Safari/537.36 Channel/ucpan_other_ch");
  return map.to_header_block(false);
}

UcBackupOutcome resolve_uc_backup(AppContext& ctx, const std::string& address, const std::string& link,
                                  const std::string& code) {
  const std::string url = "http://" + address + "/ucdrive_share";
  // Not JSON: the service takes link and code between braces, unquoted.
  const std::string body = to_utf8("{" + link + "+" + code + "}");
  std::string reply = convert_charset(HttpClient::post(url, kFixedUserAgentLine, body, ctx.settings.ca_file));
  // Any text after the first zero byte is ignored when reading the link and the cookie.
  if (auto nul = reply.find('\0'); nul != std::string::npos) reply.resize(nul);

  UcBackupOutcome out;
  out.direct_url = text_between(reply, "link: \"", "\"");
  // Built even for an empty reply, so uc_header always carries a block, with an empty cookie value
  // in that case.
  out.uc_header = uc_backup_header_block(text_between(reply, "cookie: \"", "\""), gbk(ctx.settings.uc_drive_host));
  return out;
}

}  // namespace morwent
