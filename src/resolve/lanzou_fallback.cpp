/*
 * Builds the second parser's request URL from a lanzouU share line and publishes it as the direct
 * link in one locked step. When that succeeds, it then shows the link as resolved in the window.
 */
#include "resolve/lanzou_fallback.h"

#include "resolve/share_line.h"
#include "util/code_page.h"

namespace morwent {

bool lanzou_fallback(AppContext& ctx, const StillCurrent& current) {
  const std::string parser_host = gbk(ctx.settings.second_parser_host);
  bool used = ctx.state.with([&](StateFields& f) {
    // A superseded record returns false here, so nothing is written and nothing is shown.
    if (!current()) return false;
    std::string* link = nullptr;
    std::string* code = nullptr;
    if (f.line1_kind == "lanzouU") {
      link = &f.line1_link;
      code = &f.line1_code;
    } else if (f.line2_kind == "lanzouU") {
      link = &f.line2_link;
      code = &f.line2_code;
    } else {
      return false;
    }
    // The "0" is cleared in the stored share line itself, not only in the URL built from it.
    if (*code == "0") code->clear();
    // Put in as they are: the second parser reads them unencoded.
    f.direct_url = "https://" + parser_host + "/parser?url=" + *link + "&pwd=" + *code;
    f.request_header = kFixedUserAgentLine;
    f.status_text = "OK";
    return true;
  });
  if (used) show_resolved(ctx, current);
  return used;
}

}  // namespace morwent
